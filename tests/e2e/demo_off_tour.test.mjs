// The demo off its tour, as a new user goes on after it: one resource of every kind the
// command line lists read, walked and dumped; a visual's rendering; a stopped computer
// and the command the demo suggests; shell completion of organisations, groups and the
// paths inside a plot; the explorer walked into a listed plot (its rendering, a file's
// history, the plot's log); and the full screen opened on a named plot ten times in a
// row. Against the demo exactly as scripts/demo serves it.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { plain, useDemo } from './helpers/demo.mjs';
import { runKavro } from './helpers/kavro.mjs';
import { quit } from './helpers/shell.mjs';
import { startTmux } from './helpers/tmux.mjs';

const demo = useDemo();
const { kavro } = demo;
const demoHome = () => demo.home();

test('the tour saves a run in a folder of its own', () => {
  const saved = /-j nightly-etl -R -o (\S+)/.exec(demo.conf.tour)?.[1];
  assert.ok(saved, demo.conf.tour);
  assert.equal(path.dirname(saved), path.dirname(demo.conf.path), 'beside the demo configuration, gone with it');
  assert.ok(fs.statSync(saved).isDirectory());
});

test('one resource of every kind the command line lists is read, walked and dumped', async () => {
  const kinds = [
    { sel: ['-p', 'sales-q1'], file: 'data', text: /^month,total\njan,120/ },
    { sel: ['-g', 'kpi-board'], file: 'layout', text: /"@demo\/sales-q1"/ },
    { sel: ['-d', 'handbook'], file: 'content', text: /^# Team handbook/ },
    { sel: ['-m', 'weekly-digest'], file: 'content', text: /^Hello team/ },
    { sel: ['-j', 'nightly-etl'], file: 'config/chains', text: /^extract \| clean \| load/ },
    { sel: ['--space', 'notebooks'], file: 'content/readme.md', text: /^# Notebooks/ },
    { sel: ['--repo', 'analysis'], file: 'summary', text: /^Notebooks and scripts/ },
    { sel: ['-c', 'devbox'], file: 'config/cpu', text: /^4$/m },
    { sel: ['--image-select', 'analysis-img'], file: 'config/repo', text: /^@demo\/analysis$/m },
  ];
  const listed = await Promise.all(kinds.map(({ sel }) => kavro([sel[0]])));
  for (const [i, { sel, file, text }] of kinds.entries()) {
    const what = sel.join(' ');
    assert.match(listed[i], new RegExp(`\\b${sel[1]}\\b`), `${sel[0]} lists ${sel[1]}`);
    assert.match(await kavro([...sel, '-r', file]), text, `${what} -r ${file}`);
    const tree = plain(await kavro([...sel, '--tree']));
    assert.match(tree, new RegExp(`\\b${path.basename(file).replace('.', '\\.')}\\b`), `${what} --tree:\n${tree}`);
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kavro-demo-dump-'));
    try {
      await kavro([...sel, '--dump', dir]);
      const dumped = path.join(dir, file);
      assert.ok(fs.existsSync(dumped), `${what} --dump wrote ${file}: ${fs.readdirSync(dir, { recursive: true })}`);
      assert.match(fs.readFileSync(dumped, 'utf8'), text, `${what} --dump`);
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  }
});

test("an own plot's rendering; a stopped computer is called so; the suggested command runs", async () => {
  assert.match(await kavro(['-p', 'sales-q1', '-x']), /mar +\x1b\[36m█+\x1b\[0m 160/);
  const stopped = await runKavro(['-c', 'scratch', '-R', '--', 'echo', 'hi'], { home: demoHome() });
  assert.notEqual(stopped.code, 0);
  assert.match(stopped.stderr, /offline/, stopped.stderr);
  assert.doesNotMatch(stopped.stderr, /not found/);
  assert.match(await kavro(['-c', 'devbox', '-R', '--', 'ls', '-la']), /^-rw-r--r-- .* readme\.md$/m);
});

// Completion answers from its cache and leaves the lookup to a worker in the background:
// the first answer starts it, the second (once the worker is done) is the service's.
const cacheDir = (home) => path.join(home.cacheHome, 'kavro', 'completion-v1');
const cacheFiles = (home) => (fs.existsSync(cacheDir(home)) ? fs.readdirSync(cacheDir(home)) : []);

function workersOf(home) {
  const found = [];
  for (const pid of fs.readdirSync('/proc').filter((n) => /^\d+$/.test(n))) {
    try {
      const environ = fs.readFileSync(`/proc/${pid}/environ`, 'latin1');
      if (environ.includes(`XDG_CACHE_HOME=${home.cacheHome}\0`) && environ.includes('KAVRO_COMPLETION_REFRESH_WORKER=1\0')) {
        found.push(pid);
      }
    } catch {
      // The process ended while it was looked at.
    }
  }
  return found;
}

// The worker has written what it found (a record, or a failed lookup) and is gone:
// bounded polling, as nothing else can make the worker finish.
const FEATURE_TAG = 'f1a6509387154a298fca437f586f244c';
const written = (home) => cacheFiles(home).some((f) => f.endsWith('.retry.json') ||
  (/^[0-9a-f]{32}-[0-9a-f]{32}\.json$/.test(f) && !f.includes(FEATURE_TAG)));

async function workerDone(home) {
  const deadline = Date.now() + 30_000;
  while (!written(home) || workersOf(home).length) {
    if (Date.now() > deadline) throw new Error(`the completion worker did not finish: ${cacheFiles(home)}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

async function completeTwice(words) {
  const home = demoHome();
  const complete = () => runKavro(['__complete', '--', ...words], { home });
  const first = await complete();
  assert.equal(first.code, 0, first.stderr);
  await workerDone(home);
  const second = await complete();
  assert.equal(second.code, 0, second.stderr);
  return { values: second.stdout.split('\n').filter(Boolean), files: cacheFiles(home) };
}

test('completion offers the organisation, its groups and the paths inside a plot', async () => {
  const cases = [
    { words: ['-O', ''], values: ['acme'] },
    { words: ['-O', 'acme', '-G', ''], values: ['analysts', 'ops'] },
    { words: ['-p', 'sales-q1', '-r', ''], values: ['config/', 'data'] },
    { words: ['-p', 'sales-q1', '-r', 'config/'], values: ['config/title', 'config/type'] },
  ];
  for (const { words, values } of cases) {
    const got = await completeTwice(words);
    assert.deepEqual([...got.values].sort(), values, `kavro ${words.join(' ')}<Tab>`);
    assert.ok(!got.files.some((f) => f.endsWith('.retry.json')), `no failed lookup for ${words.join(' ')}: ${got.files}`);
  }
});

// The tree row holding the text; a selected row draws no folder symbol, its text starts
// right after the indent of its depth.
const treeRow = (s, text) => s.split('\n').find((row) => row.startsWith('│') && row.includes(text));
const selected = (s, depth, text) => s.split('\n').some((row) => row.startsWith(`│${' '.repeat(2 * depth)}${text}`));

test("the explorer walks into a listed plot: its rendering, a file's history and the log", async () => {
  const t = await startTmux({ home: demoHome(), width: 140, height: 40 });
  try {
    await t.run(['--explore', '--path', '/v1/users/demo/vis/plots/sales-q1']);
    await t.waitFor((s) => selected(s, 4, '[rwd] sales-q1/') && treeRow(s, '] data') && treeRow(s, '] config/'),
      { what: "the plot's children" });
    await t.press('x', (s) => /mar +█+ 160/.test(s), { what: 'the rendering' });
    // The rendering took the focus; the tree gets it back (seen only in colours, so
    // proved by the move after it).
    await t.keys('C-h');
    await t.press('j', (s) => selected(s, 5, '[rwd] config/'), { what: 'config selected' });
    await t.press('j', (s) => selected(s, 5, '[rwd] data'), { what: 'data selected' });
    await t.press('H', (s) => s.includes('History: data') && s.includes('2026-02-27 09:00:00Z (28 bytes)') && s.includes('feb,131'), { what: 'the history' });
    await t.press('Escape', (s) => !s.includes('History: data'), { what: 'the history to close' });
    await t.press('L', (s) => s.includes('log of demo/sales-q1'), { what: "the plot's log" });
  } finally {
    await t.close();
  }
});

test('--tui -p NAME opens the named plot ten times in a row', async () => {
  const t = await startTmux({ home: demoHome(), width: 120, height: 36 });
  try {
    for (let i = 1; i <= 10; i++) {
      if (i > 1) {
        await t.type('clear');
        await t.press('Enter', (s) => !s.includes('KAVRO_EXIT='), { what: `the screen cleared before start ${i}` });
      }
      await t.run(['--tui', '-p', 'sales-q1']);
      const screen = await t.waitFor((s) => s.includes('PLOT PAGE') || s.includes('is not available'), { what: `start ${i}` });
      assert.ok(screen.includes('PLOT PAGE') && screen.includes('Sales Q1'), `start ${i}:\n${screen}`);
      await quit(t);
    }
  } finally {
    await t.close();
  }
});
