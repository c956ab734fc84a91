// Every write a newcomer makes in the demo, against the demo exactly as scripts/demo serves
// it, each read back afterwards: from the command line (a table of writes, one world, so
// each row starts where the row before left it) and from the view that shows it (the
// computers, jobs and organisations views under tmux). A write the demo answers with
// success must have its effect; one it must not serve is refused with the service's 403.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { useDemo } from './helpers/demo.mjs';
import { runKavro } from './helpers/kavro.mjs';
import { startTmux } from './helpers/tmux.mjs';

const demo = useDemo();

async function kavro(args, { input, code = 0 } = {}) {
  const r = await runKavro(args, { home: demo.home(), input });
  assert.equal(r.code, code, `kavro ${args.join(' ')} ended with ${r.code}:\n${r.stderr}${r.stdout}`);
  return r;
}
const out = async (args) => (await kavro(args)).stdout;

// The names of one listing's rows (its first column).
const names = async (args) => (await out([...args, '-l'])).split('\n').filter(Boolean);

function tempDir(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kavro-demo-writes-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

// Each row: the write (or a function doing it), then what the command line reads back.
const ROWS = [
  {
    what: 'a plot created',
    write: ['-p', 'fresh', '-C'],
    check: async () => assert.ok((await names(['-p'])).includes('fresh')),
  },
  {
    what: "a plot's file written",
    write: ['-p', 'fresh', '-w', 'data', 'month,total\napr,170\n'],
    check: async () => assert.equal(await out(['-p', 'fresh', '-r', 'data']), 'month,total\napr,170\n'),
  },
  {
    what: 'a plot tagged',
    write: ['-p', 'fresh', '-t', 'fav', '-C'],
    check: async () => assert.deepEqual(await names(['-p', 'fresh', '-t']), ['fav']),
  },
  {
    what: 'a plot shared with a group',
    write: ['-p', 'fresh', '-s', 'analysts', '-C'],
    check: async () => assert.deepEqual(await names(['-p', 'fresh', '-s']), ['analysts']),
  },
  {
    what: 'a plot deleted',
    write: ['-p', 'fresh', '-D'],
    check: async () => {
      assert.ok(!(await names(['-p'])).includes('fresh'));
      const gone = await kavro(['-p', 'fresh', '-D'], { code: 1 });
      assert.equal(gone.stdout, 'Plot fresh did not exist\n');
    },
  },
  {
    what: 'a job created with its type',
    write: ['-j', 'fresh-job', '-C'],
    check: async () => {
      assert.match(await out(['-j', 'fresh-job', '-r', 'config/type']), /^chains\n?$/);
      assert.match(await out(['-j']), /^fresh-job\b.*\bchains\b/m);
    },
  },
  {
    what: "a space's file written from standard input (short path)",
    write: ['--space', 'notebooks', '-w', 'content/hello.txt'],
    input: 'hi\n',
    check: async () => assert.equal(await out(['--space', 'notebooks', '-r', 'content/hello.txt']), 'hi\n'),
  },
  {
    what: 'a space loaded from a folder (short path)',
    write: async (t) => {
      const dir = tempDir(t);
      await kavro(['--space', 'datasets', '--dump', dir]);
      fs.mkdirSync(path.join(dir, 'content', 'loaded'), { recursive: true });
      fs.writeFileSync(path.join(dir, 'content', 'loaded', 'april.csv'), 'month,total\napr,170\n');
      fs.writeFileSync(path.join(dir, 'content', 'regions.csv'), 'region,manager\nnorth,ada\n');
      const loaded = await out(['--space', 'datasets', '--load', dir]);
      assert.doesNotMatch(loaded, /FAILED/, loaded);
      assert.match(loaded, /^create: +\/content\/loaded\/april\.csv \(20 bytes\)$/m, loaded);
      assert.match(loaded, /^overwrite: \/content\/regions\.csv /m, loaded);
    },
    check: async () => {
      assert.equal(await out(['--space', 'datasets', '-r', 'content/loaded/april.csv']), 'month,total\napr,170\n');
      assert.equal(await out(['--space', 'datasets', '-r', 'content/regions.csv']), 'region,manager\nnorth,ada\n');
    },
  },
  {
    what: "a computer's setting written (short path)",
    write: ['-c', 'devbox', '-w', 'config/idle', '45m'],
    check: async () => assert.match(await out(['-c', 'devbox', '-r', 'config/idle']), /^45m\n?$/),
  },
  {
    what: 'a computer tagged (short path)',
    write: ['-c', 'devbox', '-t', '+gpu', '-C'],
    check: async () => assert.ok((await names(['-u', 'demo', '-c', 'devbox', '-t'])).includes('+gpu')),
  },
  {
    what: 'a stopped computer started by its status file, as the offline hint says',
    write: ['-c', 'scratch', '-w', 'status', 'online'],
    check: async () => assert.equal(await out(['-c', 'scratch', '-R', '--', 'echo', 'hi']), 'hi\n'),
  },
  {
    what: 'a running computer stopped by its status file',
    write: ['-c', 'scratch', '-w', 'status', 'offline'],
    check: async () => {
      const stopped = await kavro(['-c', 'scratch', '-R', '--', 'echo', 'hi'], { code: 1 });
      assert.match(stopped.stderr, /offline/);
    },
  },
  {
    what: "an image's name written (short path)",
    write: ['--image', 'analysis-img', '-w', 'name', 'Analysis image'],
    check: async () => assert.match(await out(['--image-select', 'analysis-img', '-r', 'name']), /^Analysis image\n?$/),
  },
  {
    what: 'an organisation group created',
    write: ['-O', 'acme', '-G', 'newog', '-C'],
    check: async () => assert.ok((await names(['-O', 'acme', '-G'])).some((n) => /newog/.test(n))),
  },
  {
    what: 'a member invited to the new group',
    write: ['-O', 'acme', '-G', 'newog', '--invite', 'grace'],
    check: async () => assert.match(await out(['-O', 'acme', '-G', 'newog', '-u']), /^ +grace\b.*\bmember\?/m),
  },
  {
    what: 'an organisation group created and deleted',
    write: async () => {
      await kavro(['-O', 'acme', '-G', 'oldog', '-C']);
      assert.ok((await names(['-O', 'acme', '-G'])).some((n) => /oldog/.test(n)));
      await kavro(['-O', 'acme', '-G', 'oldog', '-D']);
    },
    check: async () => assert.ok(!(await names(['-O', 'acme', '-G'])).some((n) => /oldog/.test(n))),
  },
];

test('every write of the command line is read back from the command line', async (t) => {
  for (const row of ROWS) {
    await t.test(row.what, async (t) => {
      if (typeof row.write === 'function') await row.write(t);
      else await kavro(row.write, { input: row.input });
      await row.check();
    });
  }
});

test("another user's resources are refused with the service's message and stay as they were", async () => {
  for (const args of [['-u', 'ada', '-p', 'weather', '-D'], ['-u', 'ada', '-p', 'weather', '-t', 'fav', '-C'],
    ['-u', 'ada', '-p', 'weather', '-s', 'analysts', '-C']]) {
    const r = await kavro(args, { code: 1 });
    assert.match(r.stderr, /Permission denied: plots ada\/weather belongs to ada/, `${args.join(' ')}:\n${r.stderr}${r.stdout}`);
  }
  // A write with a user scope is the program's own refusal; nothing is sent.
  const write = await runKavro(['-u', 'ada', '-p', 'weather', '-w', 'data', 'x'], { home: demo.home() });
  assert.equal(write.stdout, "You cannot modify another user's plots\n");
  assert.equal(await out(['-u', 'ada', '-p', 'weather', '-r', 'data']), 'day,temp\nmon,12\ntue,14\nwed,11\n');
  assert.deepEqual(await names(['-u', 'ada', '-p', 'weather', '-t']), []);
  assert.deepEqual(await names(['-u', 'ada', '-p', 'weather', '-s']), []);
  assert.ok((await names(['-u', 'ada', '-p'])).includes('weather'));
});

// The full-screen program on the demo; `fn` runs once its first frame is up.
async function withTui(fn, { width = 140, height = 40 } = {}) {
  const t = await startTmux({ home: demo.home(), width, height });
  try {
    await t.run(['--tui']);
    await t.waitForText('FPS:');
    await fn(t);
  } finally {
    await t.close();
  }
}

// Opens a view from the launcher by typing its name; the view shows `rows`.
async function launch(t, name, rows) {
  await t.press('C-o', (s) => s.includes('Launch Application'), { what: 'the launcher' });
  await t.type(name);
  const row = new RegExp(`│ ${name}\\w* — `, 'i');
  await t.waitFor((s) => s.includes(`> ${name}_`) && row.test(s), { what: `the launcher narrowed to ${name}` });
  return t.press('Enter', (s) => !s.includes('Launch Application') && rows.every((r) => s.includes(r)), { what: `the ${name} view with its rows` });
}

// The list row of one computer.
const computerRow = (s, key) => s.split('\n').find((line) => line.includes(`@${key} `)) ?? '';

// Narrows a list to the rows matching `text` through its search field; Enter submits it
// (the key after it reaches the list, as keys are read in order).
async function search(t, text, shown) {
  // The field keeps the last search: erased first.
  await t.keys('/', ...Array(16).fill('BSpace'));
  await t.type(text);
  await t.waitFor(shown, { what: `the list narrowed to ${text}` });
  await t.keys('Enter');
}

// Applies the power dialog's first action to the selected computer: Choose, Review, Applying.
async function power(t, label) {
  await t.press('R', (s) => s.includes('COMPUTER POWER') && s.includes(label), { what: 'the power dialog' });
  await t.keys('Enter');
  await t.press('Enter', (s) => s.includes('1 succeeded') && s.includes('0 failed'), { what: `${label} applied` });
  await t.press('Enter', (s) => !s.includes('COMPUTER POWER'), { what: 'the power dialog to close' });
}

test('computers view: a shut down and a start follow in the list and on the command line; a created computer edits', async () => {
  await withTui(async (t) => {
    await launch(t, 'computers', ['@demo/devbox', '@demo/gpu-box', '@demo/scratch']);

    await search(t, 'gpu-box', (s) => !computerRow(s, 'demo/devbox') && computerRow(s, 'demo/gpu-box'));
    await power(t, 'SHUT DOWN');
    await t.waitFor((s) => /offline/.test(computerRow(s, 'demo/gpu-box')), { what: 'gpu-box offline in the list' });
    const stopped = await kavro(['-c', 'gpu-box', '-R', '--', 'echo', 'hi'], { code: 1 });
    assert.match(stopped.stderr, /offline/);

    await search(t, 'scratch', (s) => !computerRow(s, 'demo/gpu-box') && computerRow(s, 'demo/scratch'));
    await power(t, 'START');
    await t.waitFor((s) => /online/.test(computerRow(s, 'demo/scratch')), { what: 'scratch online in the list' });
    assert.equal(await out(['-c', 'scratch', '-R', '--', 'echo', 'hi']), 'hi\n');

    await t.press('C', (s) => s.includes('CREATE COMPUTER') && s.includes('New machine in @demo'), { what: 'the create form' });
    await t.type('view-box');
    await t.waitForText('@demo/view-box');
    await t.keys('Tab', 'Tab');
    await t.type('analysis');
    await t.press('Enter', (s) => s.includes('Ready · Dravik will apply config in dependency order and then boot'),
      { what: 'the chosen image' });
    await t.keys(...Array(9).fill('Tab'));
    // Created and started: one more computer, and online.
    await t.press('Enter', (s) => s.includes('4 computers │ 3 online') && !s.includes('CREATE COMPUTER'),
      { what: 'the created computer' });
    await search(t, 'view-box', (s) => computerRow(s, 'demo/view-box') && !computerRow(s, 'demo/scratch'));
    await t.press('E', (s) => s.includes('EDIT COMPUTER') && s.includes('No unsaved changes'), { what: 'the loaded config' });
    await t.press('Escape', (s) => !s.includes('EDIT COMPUTER'), { what: 'the list again' });
  });
  assert.match(await out(['-c', 'view-box', '-r', 'config/type']), /^permanent\n?$/);
  assert.match(await out(['-c']), /^view-box\b.*\bonline\b/m);
  await kavro(['-c', 'view-box', '-w', 'config/idle', '10m']);
  assert.match(await out(['-c', 'view-box', '-r', 'config/idle']), /^10m\n?$/);
});

test('jobs view: a job created there is a chains job on the command line too', async () => {
  await withTui(async (t) => {
    await launch(t, 'jobs', ['nightly-etl']);
    await t.press('C', (s) => s.includes(' CREATE JOB '), { what: 'the job dialog' });
    await t.type('view-job');
    // The chains pane (its example grammar goes once it is edited), then schedule, enabled,
    // visibility and [CREATE].
    await t.keys('Tab', 'Tab', 'Tab', 'Tab', 'Tab');
    await t.press('Enter', (s) => s.includes('Enter newline · Esc close') && !s.includes('A <- @kavro/extract'),
      { what: 'the chains editor, empty' });
    await t.type('A <- @demo/step');
    await t.press('Escape', (s) => s.includes('Tab / Ctrl-j,k fields'), { what: 'the form again' });
    await t.keys('Tab', 'Tab', 'Tab', 'Tab');
    await t.press('Enter', (s) => s.includes('Created @demo/view-job'), { what: 'the created notice' });
    await t.waitFor((s) => s.split('\n').some((line) => line.includes('view-job') && line.includes('chains')), { what: 'the new row with its type' });
  });
  assert.match(await out(['-j']), /^view-job\b.*\bchains\b/m);
  assert.match(await out(['-j', 'view-job', '-r', 'config/type']), /^chains\n?$/);
});

test("the views show what the command line wrote: a space's new file, the organisation's new group", async () => {
  await withTui(async (t) => {
    await launch(t, 'spaces', ['notebooks', 'datasets']);
    await t.press('S-Enter', (s) => s.includes(' SPACE @demo/notebooks/') && s.includes('hello.txt'), { what: 'the written file' });
  });
  await withTui(async (t) => {
    await launch(t, 'orgs', ['Acme Analytics']);
    await t.press('S-Enter', (s) => s.includes('+analysts') && s.includes('+newog') && !s.includes('+oldog'), { what: 'the groups' });
  });
});
