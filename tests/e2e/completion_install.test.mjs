// `kavro --add-auto-completion` in a temporary home, answered through a pipe: the managed
// block lands in the shell's file once, a second run changes nothing, and a start-up file
// that cannot be written keeps every byte it had.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { kavroBin, kavroEnv, makeHome, runKavro } from './helpers/kavro.mjs';
import { tempDir } from './helpers/tmp.mjs';

const BASH_BLOCK =
  '# >>> kavro auto-completion >>>\n' +
  '# Managed by `kavro --add-auto-completion`.\n' +
  'if [ -n "${BASH_VERSION:-}" ] && command -v kavro >/dev/null 2>&1; then\n' +
  '    eval "$(kavro completion bash)"\n' +
  'fi\n' +
  '# <<< kavro auto-completion <<<\n';

// A PATH holding kavro and stand-ins for the three shells (the installer only checks
// that they exist), and nothing else.
function toolDir() {
  const dir = tempDir('kavro-e2e-bin-');
  fs.symlinkSync(kavroBin(), path.join(dir, 'kavro'));
  for (const shell of ['bash', 'zsh', 'fish']) fs.writeFileSync(path.join(dir, shell), '#!/bin/sh\n', { mode: 0o755 });
  return dir;
}

function install(home, bin, { input = '', env = {} } = {}) {
  return runKavro(['--add-auto-completion'], { home, input, env: { PATH: bin, SHELL: path.join(bin, 'bash'), ...env } });
}

test('bash: the block is appended after a yes, and a second run changes nothing', async () => {
  const home = makeHome();
  const bin = toolDir();
  const rc = path.join(home.home, '.bashrc');
  fs.writeFileSync(rc, 'export EDITOR=vi', { mode: 0o640 });

  const first = await install(home, bin, { input: 'yes\n' });
  assert.equal(first.code, 0, first.stderr);
  assert.equal(first.stderr, '');
  assert.equal(
    first.stdout,
    `Detected Bash on Linux.\nShell: ${bin}/bash\nkavro: ${bin}/kavro\n` +
      `This will add Bash autocompletion for kavro to:\n  ${rc}\n` +
      'Continue? [y/N] Enabled Bash autocompletion for kavro.\nOpen a new Bash shell to activate it.\n',
  );
  assert.equal(fs.readFileSync(rc, 'utf8'), `export EDITOR=vi\n\n${BASH_BLOCK}`);
  assert.equal(fs.statSync(rc).mode & 0o777, 0o640);
  assert.deepEqual(fs.readdirSync(home.home).filter((n) => n.includes('bashrc')), ['.bashrc']);

  const before = fs.statSync(rc);
  const second = await install(home, bin, { input: 'yes\n' });
  assert.equal(second.code, 0, second.stderr);
  assert.equal(second.stdout, `kavro autocompletion is already enabled for Bash in:\n  ${rc}\n`);
  const afterStat = fs.statSync(rc);
  assert.equal(afterStat.ino, before.ino, 'the file was not replaced');
  assert.equal(afterStat.mtimeMs, before.mtimeMs);
});

test('declining, or closing the input, leaves the files alone', async () => {
  for (const input of ['n\n', '\n', '', 'maybe\nno\n']) {
    const home = makeHome();
    const bin = toolDir();
    const r = await install(home, bin, { input, env: { SHELL: 'zsh', ZDOTDIR: path.join(home.home, 'zdot') } });
    assert.equal(r.code, 0, r.stderr);
    assert.ok(r.stdout.endsWith('No changes made.\n'), r.stdout);
    assert.equal(r.stdout.includes('Please answer yes or no.\n'), input.startsWith('maybe'));
    assert.ok(r.stdout.includes(`  ${path.join(home.home, 'zdot', '.zshrc')}\n`), r.stdout);
    assert.equal(fs.existsSync(path.join(home.home, 'zdot')), false);
  }
});

test('fish: the completions file and its folders are created under XDG_CONFIG_HOME', async () => {
  const home = makeHome();
  const bin = toolDir();
  const r = await install(home, bin, { input: 'y\n', env: { SHELL: '/nowhere/fish' } });
  assert.equal(r.code, 0, r.stderr);
  assert.ok(r.stdout.startsWith(`Detected Fish on Linux.\nShell: ${bin}/fish\n`), r.stdout);
  const file = path.join(home.configHome, 'fish', 'completions', 'kavro.fish');
  assert.equal(
    fs.readFileSync(file, 'utf8'),
    '# >>> kavro auto-completion >>>\n# Managed by `kavro --add-auto-completion`.\nif type -q kavro\n' +
      '    kavro completion fish | source\nend\n# <<< kavro auto-completion <<<\n',
  );
});

test('refusals end with one line on standard error and exit 1', async () => {
  const cases = [
    [{ SHELL: '/bin/tcsh' }, 'shell `tcsh` is not supported. Supported shells: Bash, Zsh, and Fish.'],
    [{ SHELL: undefined }, 'the current shell could not be detected. Supported shells: Bash, Zsh, and Fish.'],
    [{ SHELL: 'zsh', ZDOTDIR: '' }, 'ZDOTDIR is relative, so its startup file cannot be updated safely. Use an absolute ZDOTDIR and try again.'],
  ];
  for (const [env, text] of cases) {
    const home = makeHome();
    const r = await install(home, toolDir(), { env });
    assert.equal(r.code, 1, text);
    assert.equal(r.stdout, '');
    assert.equal(r.stderr, `Could not enable kavro autocompletion: ${text}\n`);
  }

  const home = makeHome();
  const bare = tempDir('kavro-e2e-bin-');
  fs.writeFileSync(path.join(bare, 'bash'), '#!/bin/sh\n', { mode: 0o755 });
  const missing = await install(home, bare);
  assert.equal(missing.code, 1);
  assert.equal(missing.stderr, 'Could not enable kavro autocompletion: kavro is not available on PATH. Install it or add its bin directory to PATH before enabling completion.\n');

  const used = await runKavro(['--add-auto-completion', '--json']);
  assert.equal(used.code, 2);
  assert.ok(used.stderr.includes('--add-auto-completion must be used on its own'), used.stderr);
});

test('a start-up file whose new content cannot be written keeps every byte', async () => {
  // A file-size limit below the new content makes the write fail part-way, as a full disk
  // would; the limit is in 512-byte blocks, and the ignored signal stays ignored in kavro.
  const home = makeHome();
  const bin = toolDir();
  const rc = path.join(home.home, '.bashrc');
  const original = Buffer.from(`# settings\n${'alias x=y\n'.repeat(45)}\u00e9\xff`, 'latin1');
  assert.ok(original.length > 400 && original.length < 512);
  fs.writeFileSync(rc, original, { mode: 0o600 });

  const r = await new Promise((resolve, reject) => {
    const child = spawn('/bin/sh', ['-c', 'trap "" XFSZ; ulimit -f 1; exec "$0" --add-auto-completion', kavroBin()], {
      cwd: home.home,
      env: kavroEnv({ home, env: { PATH: bin, SHELL: path.join(bin, 'bash') } }),
    });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (c) => { stdout += c; });
    child.stderr.on('data', (c) => { stderr += c; });
    child.on('error', reject);
    child.on('close', (code) => resolve({ code, stdout, stderr }));
    child.stdin.end('y\n');
  });
  assert.equal(r.code, 1, r.stderr);
  assert.equal(r.stderr, `Could not enable kavro autocompletion: could not update ${rc}: File too large (os error 27)\n`);
  assert.ok(fs.readFileSync(rc).equals(original), 'the start-up file is unchanged');
  assert.equal(fs.statSync(rc).mode & 0o777, 0o600);
  assert.deepEqual(fs.readdirSync(home.home).filter((n) => n.includes('bashrc')), ['.bashrc'], 'no temporary file left');
});
