// Exit codes and output streams of the argument parse: help on standard output with 0,
// argument errors on standard error with 2, in the error-usage-hint layout.

import assert from 'node:assert/strict';
import { test } from 'node:test';
import { runKavro } from './helpers/kavro.mjs';

const HINT = "\n\nUsage: kavro [OPTIONS]\n\nFor more information, try '--help'.\n";

test('help and the empty command line print the help and exit 0', async () => {
  for (const args of [['--help'], ['-h'], [], ['-p', 'x', '--help'], ['--tui', '--help']]) {
    const r = await runKavro(args, { env: { COLUMNS: 100 } });
    assert.equal(r.code, 0, `${args.join(' ')}: ${r.stderr}`);
    assert.equal(r.stderr, '');
    assert.ok(r.stdout.startsWith('Kavro commandline interface.\n\nUsage: kavro [OPTIONS]\n\nOptions:\n'), r.stdout);
    assert.ok(r.stdout.includes('      --connect-timeout <SECONDS>'));
    assert.ok(r.stdout.includes('  -h, --help'));
    assert.ok(!r.stdout.includes('--image-select'));
    assert.ok(!r.stdout.includes('\x1b'), 'no styles on a pipe');
    assert.ok(r.stdout.endsWith('  kavro -c [COMPUTER] --tui      Open the native computers view\n'));
  }
});

test('help wraps to COLUMNS', async () => {
  const r = await runKavro(['--help'], { env: { COLUMNS: 72 } });
  assert.equal(r.code, 0);
  for (const line of r.stdout.split('\n')) {
    if (!line.startsWith('  kavro ')) assert.ok(line.length <= 72, line);
  }
});

test('--version prints without running a command; a bare --token defers to the command', async () => {
  const version = await runKavro(['--version', '-p']);
  assert.equal(version.code, 0);
  assert.equal(version.stdout, 'kavro 1.0.1\n');

  const bare = await runKavro(['--version', '--token']);
  assert.notEqual(bare.code, 0);
  assert.ok(!bare.stdout.includes('kavro 1.0.1'));
});

test('argument errors print the error layout on standard error and exit 2', async () => {
  const cases = [
    [['--bogus'], "error: unexpected argument '--bogus' found"],
    [['stray'], "error: unexpected argument 'stray' found"],
    [['--con'], 'error: ambiguous option: --con could match --config-path, --config, --connect-timeout'],
    [['--get'], "error: a value is required for '--get <PATH>' but none was supplied"],
    [['--json=yes'], "error: unexpected value 'yes' for '--json' found; no more were expected"],
    [['-w', 'a', 'b', 'c'], "error: unexpected argument 'c' found"],
    [['--connect-timeout', 'soon'], "error: invalid value 'soon' for '--connect-timeout <SECONDS>': invalid float value: 'soon'"],
    [['-c', '~/settings.conf'], 'error: -c "~/settings.conf" looks like a path - the config file is now --config / --config-path'],
    [['-p', '-g'], 'error: multiple primary resource selectors were supplied: plots (-p), grids (-g); choose exactly one'],
    [['--tui', '--explore'], 'error: --tui and --explore cannot be combined'],
    [['--explore', '-p'], 'error: --explore accepts only application startup options; use --tui for a native resource view'],
    [['--tui', '--profile'], 'error: argument --profile: expected one value'],
    [['--tui', '-p', '--timeout', '-5'], 'error: invalid --timeout value `-5`'],
    [['--tui', '-p', '--json', '-C'], 'error: --tui only accepts list/detail navigation; remove output/version option, -C/-D or omit --tui'],
    [['--tui', '-G', 'ops'], 'error: --tui does not yet have a standalone user-group view; include -O for an organisation group'],
    [['--tui', '-u='], 'error: --tui requires a resource selector'],
    // Options a command would pass over in silence.
    [['-G', 'reviewers', '-u'], 'error: -u lists the members of an organisation or of one of its groups, not of a user group: kavro -O ORG -G GROUP -u (or kavro -G +ORG~GROUP -u); kavro -G lists the groups you can reach'],
    [['-G', '@demo~reviewers', '-u'], 'error: -u lists the members of an organisation or of one of its groups, not of a user group: kavro -O ORG -G GROUP -u (or kavro -G +ORG~GROUP -u); kavro -G lists the groups you can reach'],
    [['-j', 'report', '--comments'], 'error: --comments is only available for plots, grids, mails, docs and groups (-G GROUP --comments), not jobs'],
    [['-c', 'devbox', '--comments'], 'error: --comments is only available for plots, grids, mails, docs and groups (-G GROUP --comments), not computers'],
    [['--image', 'analysis-img', '-O'], 'error: multiple primary resource selectors were supplied: images (--image), organisations (-O); choose exactly one'],
    [['completion'], 'error: completion requires bash, zsh, fish, or powershell'],
    [['completion', 'cmd'], 'error: unsupported completion shell `cmd`; the supported shells are bash, zsh, fish and powershell'],
    [['completion', 'tcsh'], 'error: unsupported completion shell `tcsh`; the supported shells are bash, zsh, fish and powershell'],
    [['completion', '--help'], 'error: completion requires bash, zsh, fish, or powershell'],
    [['__complete', '--add-auto-completion'], 'error: --add-auto-completion must be used on its own'],
    [['--profile', '--tui'], "error: a value is required for '--profile <PROFILE>' but none was supplied"],
  ];
  for (const [args, first] of cases) {
    const r = await runKavro(args);
    assert.equal(r.code, 2, `${args.join(' ')}: ${r.stderr}`);
    assert.equal(r.stdout, '', args.join(' '));
    assert.equal(r.stderr, first + '\n' + HINT.slice(1), args.join(' '));
  }
});

test('a close misspelling gets a tip', async () => {
  const r = await runKavro(['--forse']);
  assert.equal(r.code, 2);
  assert.equal(r.stderr, "error: unexpected argument '--forse' found\n\n  tip: a similar argument exists: '--force'\n" + HINT.slice(1));
});
