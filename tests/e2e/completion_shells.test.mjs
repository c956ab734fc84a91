// Shell completion in real shells: bash (with Debian's bash-completion), zsh and fish
// load the script that "kavro completion SHELL" prints and run under tmux; a partial
// command and Tab, then the offered candidates are read from the pane. Candidates come
// from the built-in tables, from caches seeded by a listing, and from a stale cache whose
// refresh the script hands to a background "__complete --refresh-stdin" call.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { useDouble } from './helpers/double.mjs';
import { kavroBin, makeHome, runKavro } from './helpers/kavro.mjs';
import { lastLine, startTmux } from './helpers/tmux.mjs';

const double = await useDouble();
const TOKEN = 'demo-token';

const have = (program) => {
  try {
    execFileSync('sh', ['-c', `command -v ${program}`], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
};

// How each shell is started with the script loaded, and the prompt it shows.
const SHELLS = {
  bash: {
    prompt: 'BASH$ ',
    rcName: 'bashrc',
    rc: "source /usr/share/bash-completion/bash_completion\neval \"$(kavro completion bash)\"\nPS1='BASH$ '\n",
    start: (dir) => `exec bash --noprofile --rcfile ${dir}/bashrc -i`,
    // Bash lists the candidates on the second Tab.
    listKeys: ['Tab', 'Tab'],
  },
  zsh: {
    prompt: 'ZSH$ ',
    rcName: '.zshrc',
    rc: "autoload -Uz compinit && compinit -u -D\nPROMPT='ZSH$ '\nsource <(kavro completion zsh)\n",
    start: (dir) => `exec env ZDOTDIR=${dir} zsh -i`,
    listKeys: ['Tab'],
  },
  fish: {
    prompt: 'FISH$ ',
    rcName: 'config.fish',
    rc: "set -g fish_greeting ''\nfunction fish_prompt; printf 'FISH$ '; end\nkavro completion fish | source\n",
    start: (dir) => `exec fish --no-config -C 'source ${dir}/config.fish'`,
    listKeys: ['Tab'],
  },
};

const cacheDir = (home) => path.join(home.cacheHome, 'kavro', 'completion-v1');

// The record of the plot listing, found by one of its values.
function plotRecord(home, id) {
  for (const name of fs.readdirSync(cacheDir(home))) {
    if (!/^[0-9a-f]{32}-[0-9a-f]{32}\.json$/.test(name)) continue;
    const file = path.join(cacheDir(home), name);
    const record = JSON.parse(fs.readFileSync(file, 'utf8'));
    // The feature cache file sits beside the records and holds no candidates.
    if (Array.isArray(record.candidates) && record.candidates.some((c) => c.value === id)) return { file, record };
  }
  throw new Error('no cache record holds the plot listing');
}

async function until(what, check, limitMs = 30_000) {
  const deadline = Date.now() + limitMs;
  for (;;) {
    const value = check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`gave up waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

async function openShell(name, home) {
  const shell = SHELLS[name];
  const bin = path.join(home.home, 'bin');
  fs.mkdirSync(bin, { recursive: true });
  fs.symlinkSync(kavroBin(), path.join(bin, 'kavro'));
  const rcDir = path.join(home.home, `${name}-rc`);
  fs.mkdirSync(rcDir, { recursive: true });
  fs.writeFileSync(path.join(rcDir, shell.rcName), shell.rc);
  const t = await startTmux({
    home,
    double,
    token: TOKEN,
    env: { PATH: `${bin}:${process.env.PATH}`, SHELL: `/bin/${name}` },
    width: 160,
  });
  await t.type(shell.start(rcDir));
  await t.keys('Enter');
  await t.waitFor((s) => lastLine(s).startsWith(shell.prompt.trim()), { what: `the ${name} prompt` });
  await t.keys('C-l');
  await t.waitFor((s) => s.trim() === shell.prompt.trim(), { what: 'a clear screen' });
  return t;
}

// Types a partial command and presses Tab; resolves once the line shows `expected`.
async function completeLine(t, typed, expected) {
  await t.type(typed);
  await t.waitFor((s) => lastLine(s).endsWith(typed.trimEnd()), { what: `the typed ${JSON.stringify(typed)}` });
  return t.press('Tab', (s) => lastLine(s).includes(expected), { what: JSON.stringify(expected) });
}

async function clearLine(t, prompt) {
  await t.keys('C-u');
  await t.keys('C-l');
  await t.waitFor((s) => s.trim() === prompt.trim(), { what: 'an empty line' });
}

for (const name of Object.keys(SHELLS)) {
  const skip = !fs.existsSync(kavroBin()) ? 'no kavro binary' : have(name) ? false : `${name} is not installed`;
  describe(`completion in ${name}`, { skip }, () => {
    test('built-in candidates, a seeded cache and a stale one refreshed in the background', async () => {
      const home = makeHome();
      const listed = await runKavro(['-p', '-l'], { double, home, token: TOKEN });
      assert.equal(listed.code, 0, listed.stderr);
      const ids = listed.stdout.trim().split('\n');
      const id = ids.find((i) => !ids.some((o) => o !== i && o.startsWith(i.slice(0, 3))));
      assert.ok(id, `a plot id with a prefix of its own among ${ids}`);

      const shell = SHELLS[name];
      const t = await openShell(name, home);
      try {
        await completeLine(t, 'kavro --tim', 'kavro --timeout');
        await clearLine(t, shell.prompt);

        await completeLine(t, `kavro -p ${id.slice(0, 3)}`, `kavro -p ${id}`);
        await clearLine(t, shell.prompt);

        await t.type('kavro completion ');
        await t.waitFor((s) => lastLine(s).endsWith('kavro completion'), { what: 'the typed command' });
        const listed = await t.press(shell.listKeys, (s) => s.includes('powershell') && s.includes('fish'), {
          what: 'the four shells',
        });
        assert.ok(listed.includes('zsh') && listed.includes('bash'), listed);
        await clearLine(t, shell.prompt);

        // A stale record is served and its refresh handed to a background call.
        const { file, record } = plotRecord(home, id);
        const stale = { ...record, written_at: Math.floor(Date.now() / 1000) - 100 };
        stale.candidates = [{ value: 'zzstale', description: 'old', kind: 'plot' }];
        fs.writeFileSync(file, JSON.stringify(stale), { mode: 0o600 });
        const before = double.log.entries({ path: '/gql' }).length;
        await completeLine(t, 'kavro -p zzs', 'kavro -p zzstale');
        await until('the refreshed record', () => {
          const now = JSON.parse(fs.readFileSync(file, 'utf8'));
          return now.candidates.some((c) => c.value === id) && !now.candidates.some((c) => c.value === 'zzstale');
        });
        assert.ok(double.log.entries({ path: '/gql' }).length > before, 'the refresh asked the service');
        await until('the refresh locks to go', () => !fs.readdirSync(cacheDir(home)).some((f) => f.endsWith('.lock')));
        const screen = await t.screen();
        assert.ok(!/Error|KAVRO_REFRESH/.test(screen), `nothing but candidates reaches the terminal:\n${screen}`);
      } finally {
        await t.close();
      }
    });
  });
}

// The account's feature record, as the session check leaves it beside the caches.
const FEATURE_TAG = 'f1a6509387154a298fca437f586f244c';
function writeFeatureRecord(home, writtenAt, flags) {
  const stem = crypto
    .createHash('sha256')
    .update(`prism-ledger-toggleset-k4\0${double.url.replace(/\/+$/, '')}\0${TOKEN}\0platform trust store`)
    .digest('hex')
    .slice(0, 32);
  fs.mkdirSync(cacheDir(home), { recursive: true, mode: 0o700 });
  const record = JSON.stringify({ version: 1, written_at: writtenAt, flags });
  fs.writeFileSync(path.join(cacheDir(home), `${stem}-${FEATURE_TAG}.json`), record, { mode: 0o600 });
}

// One Tab, nothing cached or a feature record past its 300 seconds: the answer is on the
// line at once, never left to a refresh that only a later Tab would show.
describe('the first Tab in bash', { skip: !fs.existsSync(kavroBin()) ? 'no kavro binary' : have('bash') ? false : 'bash is not installed' }, () => {
  const now = () => Math.floor(Date.now() / 1000);
  const cases = [
    { what: 'organisations with nothing cached', typed: 'kavro -O a', expected: 'kavro -O acme' },
    { what: "a group's name with nothing cached", typed: 'kavro -O acme -G te', expected: 'kavro -O acme -G team' },
    {
      what: "a computer's power with a lapsed feature record",
      feature: () => [now() - 400, ['f_images', 'f_jobs', 'f_spaces', 'f_repos']],
      typed: 'kavro -c devbox -w status r',
      expected: 'status reboot',
    },
    {
      what: "a computer's power with a lapsed record of no flags",
      feature: () => [now() - 301, []],
      typed: 'kavro -c devbox -w status on',
      expected: 'status online',
    },
    { what: "a computer's power with no feature record", typed: 'kavro -c devbox -w status of', expected: 'status offline' },
  ];
  for (const c of cases) {
    test(c.what, async () => {
      const home = makeHome();
      if (c.feature) writeFeatureRecord(home, ...c.feature());
      const t = await openShell('bash', home);
      try {
        await completeLine(t, c.typed, c.expected);
      } finally {
        await t.close();
      }
      // Workers a hand-over started (the feature record's refresh) must not outlast the test.
      await until('the refresh locks to go', () => !fs.existsSync(cacheDir(home)) || !fs.readdirSync(cacheDir(home)).some((f) => f.endsWith('.lock')));
    });
  }
});

describe('completion scripts', { skip: fs.existsSync(kavroBin()) ? false : 'no kavro binary' }, () => {
  test('each shell reads its own script without a syntax error', async () => {
    for (const [name, check] of [
      ['bash', ['bash', '-n']],
      ['zsh', ['zsh', '-n']],
      ['fish', ['fish', '--no-execute']],
    ]) {
      if (!have(name)) continue;
      const script = await runKavro(['completion', name]);
      assert.equal(script.code, 0, script.stderr);
      const file = path.join(makeHome().home, `kavro.${name}`);
      fs.writeFileSync(file, script.stdout);
      execFileSync(check[0], [...check.slice(1), file]);
    }
    const ps = await runKavro(['completion', 'PowerShell']);
    assert.equal(ps.code, 0, ps.stderr);
    assert.match(ps.stdout, /^# PowerShell completion for kavro/);
  });
});
