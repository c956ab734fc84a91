// `kavro -P [NAME]`: the default profile of kavro.conf switched by name, by
// the inline picker under tmux, and refused without a terminal.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { makeHome, runKavro } from './helpers/kavro.mjs';
import { startTmux } from './helpers/tmux.mjs';

const CONF = [
  '[general]',
  'profile = work',
  'timeout = 30',
  '',
  '[profile:work]',
  'api_root = https://api.example.io/v1/',
  'token = t1',
  'username = ann',
  '',
  '[profile:bare]',
  'api_root = https://other.example.io/v1/',
  'token = t2',
  '',
  '[profile:staging]',
  'api_root = https://staging.example.io/v1/',
  'token = t3',
  'username = bob',
  '',
  '[app:tui.bindings.global]',
  '<C-x> = quit',
  '',
].join('\n');

function homeWithConf() {
  const home = makeHome();
  home.writeConfig(CONF);
  return home;
}

function defaultProfile(home) {
  return /\[general\]\nprofile = (\S+)/.exec(fs.readFileSync(home.configFile, 'utf8'))?.[1];
}

test('-P NAME sets the default and keeps every other section', async () => {
  const home = homeWithConf();
  const r = await runKavro(['-P', 'bare'], { home });
  assert.equal(r.stderr, '');
  assert.equal(r.stdout, 'Default profile is now bare (other.example.io)\n');
  assert.equal(r.code, 0);
  const text = fs.readFileSync(home.configFile, 'utf8');
  assert.equal(defaultProfile(home), 'bare');
  for (const kept of ['timeout = 30', 'username = ann', '[app:tui.bindings.global]\n<C-x> = quit', 'token = t3']) {
    assert.ok(text.includes(kept), `${kept} kept in:\n${text}`);
  }
  assert.equal(fs.statSync(home.configFile).mode & 0o777, 0o600);

  const again = await runKavro(['--profile=staging', '--config', home.configFile], { home });
  assert.equal(again.stdout, 'Default profile is now staging (bob @ staging.example.io)\n');
  assert.equal(defaultProfile(home), 'staging');
});

test('-P refuses what it cannot do, leaving the file alone', async () => {
  const cases = [
    {
      args: ['-P'],
      input: 'bare\n',  // a piped answer is no terminal
      stderr: 'kavro: -P without a profile name opens an interactive switcher, which needs a terminal; pass -P PROFILE instead\n',
    },
    {
      args: ['-P', 'nobody'],
      stderr: (home) => `kavro: no profile nobody in ${home.configFile}; \`kavro -P\` lists the ones there are\n`,
    },
  ];
  for (const c of cases) {
    const home = homeWithConf();
    const r = await runKavro(c.args, { home, input: c.input });
    assert.equal(r.code, 1, c.args.join(' '));
    assert.equal(r.stdout, '');
    assert.equal(r.stderr, typeof c.stderr === 'function' ? c.stderr(home) : c.stderr);
    assert.equal(fs.readFileSync(home.configFile, 'utf8'), CONF);
  }

  const empty = makeHome();
  const r = await runKavro(['-P', 'bare'], { home: empty });
  assert.equal(r.code, 1);
  assert.equal(r.stderr, `kavro: no configuration at ${empty.configFile}; run \`kavro --init\` to create one\n`);
});

test('-P alone picks the default with the inline selector', async () => {
  const home = homeWithConf();
  const t = await startTmux({ home, width: 100, height: 30 });
  try {
    // Ctrl+C leaves without a change and without a trace of the picker.
    await t.run(['-P']);
    await t.waitForText('Select Default Profile');
    await t.press('C-c', (s) => s.includes('KAVRO_EXIT=1'));
    const cleared = await t.screen();
    assert.ok(!cleared.includes('Select Default Profile'), cleared);
    assert.equal(defaultProfile(home), 'work');

    await t.run(['-P']);
    await t.waitFor((s) => s.includes('Select Default Profile') && s.includes('staging'));
    await t.type('ba');
    await t.waitFor((s) => !s.includes('staging') && s.includes('bare'), { what: 'the filtered list' });
    await t.press('Enter', (s) => s.includes('KAVRO_EXIT=0'));
    const done = await t.screen();
    assert.ok(done.includes('Default profile is now bare (other.example.io)'), done);
    assert.ok(!done.includes('Select Default Profile'), done);
    assert.equal(defaultProfile(home), 'bare');
  } finally {
    await t.close();
  }
});
