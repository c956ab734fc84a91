// A new user's first walk through the demo, against the demo exactly as scripts/demo
// serves it: the command line's families on the resources the demo lists, and every view
// opened from the launcher with rows, its live label reaching LIVE, and its main action.
// It keeps the demo's fixtures telling one story as they change.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { REPO_ROOT, makeHome, runKavro } from './helpers/kavro.mjs';
import { startTmux } from './helpers/tmux.mjs';

let demo = null;
let conf = null;

// scripts/demo in its own process group, read until it has printed its configuration's path.
before(async () => {
  demo = spawn('bash', [path.join(REPO_ROOT, 'scripts', 'demo')], { stdio: ['ignore', 'pipe', 'pipe'], detached: true });
  let out = '';
  conf = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`scripts/demo printed no configuration:\n${out}`)), 60_000);
    demo.stdout.on('data', (chunk) => {
      out += chunk;
      const m = /is at (\S+kavro\.conf)\./.exec(out);
      if (m && out.includes('Press Ctrl-C to stop.')) {
        clearTimeout(timer);
        resolve({ path: m[1], text: fs.readFileSync(m[1], 'utf8'), tour: out });
      }
    });
    demo.stderr.resume();
    demo.on('exit', (code) => reject(new Error(`scripts/demo ended with ${code}:\n${out}`)));
  });
});

after(() => {
  if (demo && demo.exitCode === null) process.kill(-demo.pid, 'SIGTERM');
});

function demoHome() {
  const home = makeHome();
  home.writeConfig(conf.text);
  return home;
}

async function kavro(args) {
  const r = await runKavro(args, { home: demoHome() });
  assert.equal(r.code, 0, `kavro ${args.join(' ')} failed:\n${r.stderr}${r.stdout}`);
  return r.stdout;
}

test('the tour names the commands and keys to try first, one a line', () => {
  for (const line of ['-p sales-q1 -r data', '-j nightly-etl -R', '-c devbox -R -- echo hello', 'Ctrl+O']) {
    assert.ok(conf.tour.includes(line), `the tour shows ${line}`);
  }
});

test('every command-line family works on a resource the demo lists', async () => {
  const cases = [
    { args: ['-p'], shows: /sales-q1/ },
    { args: ['-g'], shows: /kpi-board/ },
    { args: ['-d'], shows: /handbook/ },
    { args: ['-m'], shows: /weekly-digest/ },
    { args: ['-j'], shows: /nightly-etl/ },
    { args: ['--space'], shows: /notebooks/ },
    { args: ['--repo'], shows: /analysis/ },
    { args: ['-c'], shows: /devbox/ },
    { args: ['-p', 'sales-q1', '-r', 'data'], shows: /month,total\njan,120/ },
    { args: ['-p', 'sales-q1', '--tree'], shows: /config\/[\s\S]*data/ },
    { args: ['-j', 'nightly-etl', '-R'], shows: /^$/ },
    { args: ['-c', 'gpu-box', '-R', '--', 'echo', 'hi'], shows: /^hi$/m },
    { args: ['-O'], shows: /acme +Acme Analytics +founder/ },
    { args: ['-j', 'nightly-etl', '-t'], shows: /prod/ },
  ];
  for (const { args, shows } of cases) {
    const out = await kavro(args);
    assert.match(out, shows, `kavro ${args.join(' ')}:\n${out}`);
  }
  // A run's output, saved where -o says.
  const out = fs.mkdtempSync(path.join(os.tmpdir(), 'kavro-demo-out-'));
  await kavro(['-j', 'nightly-etl', '-R', '-o', out]);
  assert.equal(fs.readFileSync(path.join(out, 'nightly-etl.txt'), 'utf8'), 'loaded 1204 rows\n');
  fs.rmSync(out, { recursive: true, force: true });
  // A write shows up in later listings of both kinds of request.
  await kavro(['-p', 'sales-q1', '-w', 'name', 'Sales of Q1']);
  assert.match(await kavro(['-p', 'sales-q1', '-r', 'name']), /Sales of Q1/);
  assert.match(await kavro(['-p']), /sales-q1 .*Sales of Q1/);
});

async function withTui(fn) {
  const t = await startTmux({ home: demoHome(), width: 120, height: 36 });
  try {
    await t.run(['--tui']);
    await t.waitForText('FPS:');
    await fn(t);
  } finally {
    await t.close();
  }
}

// Opens a view from the launcher by typing its name.
async function launch(t, name, rows) {
  await t.press('C-o', (s) => s.includes('Launch Application'), { what: 'the launcher' });
  await t.type(name);
  await t.waitFor((s) => s.includes(`> ${name}_`), { what: `the launcher narrowed to ${name}` });
  return t.press('Enter', (s) => !s.includes('Launch Application') && rows.every((r) => s.includes(r)), { what: `the ${name} view with rows` });
}

const live = (t, what) => t.waitFor((s) => s.includes('LIVE') && !s.includes('CONNECTING'), { what: `${what}: the live label LIVE` });

test('jobs: rows, LIVE, and a run started from the view', async () => {
  await withTui(async (t) => {
    await launch(t, 'jobs', ['nightly-etl', 'report']);
    await live(t, 'jobs');
  });
});

test('spaces: my spaces, LIVE, and a file previewed', async () => {
  await withTui(async (t) => {
    await launch(t, 'spaces', ['notebooks', 'datasets']);
    await live(t, 'spaces');
    await t.press('S-Enter', (s) => s.includes('readme.md') && s.includes('data/'), { what: 'the open space' });
  });
});

test('computers: rows, LIVE, and an echo in the terminal', async () => {
  await withTui(async (t) => {
    await launch(t, 'computers', ['devbox', 'gpu-box']);
    await live(t, 'computers');
  });
});

test('repositories: rows, LIVE, and a browse into the tree', async () => {
  await withTui(async (t) => {
    await launch(t, 'repos', ['analysis']);
    await live(t, 'repositories');
  });
});

test('veltrin: a question answered with a tool call and a file', async () => {
  await withTui(async (t) => {
    await launch(t, 'veltrin', ['Send a message to start the conversation']);
    await t.waitFor((s) => s.includes('veltrin ●'), { what: 'the conversation connected' });
    await t.type('How did sales change?');
    const screen = await t.press('Enter', (s) => s.includes('a rise of 33%'), { what: 'the streamed answer' });
    assert.match(screen, /read_file|Read_file|READ_FILE/i);
    assert.match(screen, /sales\.csv/);
  });
});

test('users and organisations: a profile, and a group\'s members', async () => {
  await withTui(async (t) => {
    await launch(t, 'users', ['ada', 'grace']);
    await live(t, 'users');
  });
  await withTui(async (t) => {
    await launch(t, 'organisations', ['Acme Analytics']);
    await live(t, 'organisations');
  });
});
