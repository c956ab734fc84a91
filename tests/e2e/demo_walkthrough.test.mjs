// A new user's first walk through the demo, against the demo exactly as scripts/demo
// serves it: the command line's families on the resources the demo lists, and every view
// opened from the launcher with rows, its live label reaching LIVE, and its main action.
// It keeps the demo's fixtures telling one story as they change.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import WebSocket from 'ws';
import { useDemo } from './helpers/demo.mjs';
import { runKavro } from './helpers/kavro.mjs';
import { startTmux } from './helpers/tmux.mjs';

const demo = useDemo();
const demoHome = () => demo.home();

async function kavro(args) {
  const r = await runKavro(args, { home: demoHome() });
  assert.equal(r.code, 0, `kavro ${args.join(' ')} failed:\n${r.stderr}${r.stdout}`);
  return r.stdout;
}

test('the tour names the commands and keys to try first, one a line', () => {
  for (const line of ['-p sales-q1 -r data', '-j nightly-etl -R', '-c devbox -R -- echo hello', 'Ctrl+O']) {
    assert.ok(demo.conf.tour.includes(line), `the tour shows ${line}`);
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

// A computer's connection stays alive while nothing is typed: the service pings well within
// the heartbeat its hello announces (a client gives up after twice that).
test('a computer connection is pinged as its hello announces', async () => {
  const root = /api_root = (\S+)/.exec(demo.conf.text)[1];
  const token = /token = (\S+)/.exec(demo.conf.text)[1];
  const ws = new WebSocket(new URL('/ws-cu', root.replace(/^http/, 'ws')), 'kavro.compute.v1', { headers: { authorization: `Bearer ${token}` } });
  try {
    const hello = await new Promise((resolve, reject) => {
      ws.once('message', (data) => resolve(JSON.parse(data.toString())));
      ws.once('error', reject);
    });
    assert.equal(hello.type, 'hello');
    const started = Date.now();
    await new Promise((resolve) => ws.once('ping', resolve));
    assert.ok(Date.now() - started < hello.heartbeat_seconds * 1000, 'a ping within the announced heartbeat');
  } finally {
    ws.terminate();
  }
});

test('the visual views list the demo resources; a plot previews its data', async () => {
  await withTui(async (t) => {
    for (const [name, row] of [['grids', 'kpi-board'], ['docs', 'handbook'], ['mails', 'weekly-digest'], ['plots', 'sales-q1']]) {
      await launch(t, name, [row]);
    }
    await t.press('x', (s) => s.includes('PLOT @demo/sales-q1') && /mar +█+ 160/.test(s), { what: 'the plot preview' });
  });
});

async function withTui(fn) {
  const home = demoHome();
  const t = await startTmux({ home, width: 140, height: 36 });
  try {
    await t.run(['--tui']);
    await t.waitForText('FPS:');
    await fn(t, home);
  } finally {
    await t.close();
  }
}

// Opens a view from the launcher by typing its name; the view shows `rows`. The
// launcher lists a view behind a feature flag once the session check has brought the
// account's flags, which may be a moment after the first frame: Enter waits for the row.
async function launch(t, name, rows) {
  await t.press('C-o', (s) => s.includes('Launch Application'), { what: 'the launcher' });
  await t.type(name);
  const row = new RegExp(`│ ${name}\\w* — `, 'i');
  await t.waitFor((s) => s.includes(`> ${name}_`) && row.test(s), { what: `the launcher narrowed to ${name}` });
  return t.press('Enter', (s) => !s.includes('Launch Application') && rows.every((r) => s.includes(r)), { what: `the ${name} view with its rows` });
}

// The views with a live label: it reaches LIVE, as the feed is on.
const live = (t, what) => t.waitFor((s) => s.split('\n')[0].includes('● LIVE'), { what: `${what}: the live label LIVE` });

// The path under an open space's cursor, as the status bar shows it.
const cursorPath = (screen) => / │ (\/[^ ]*) │ \d+ loaded/.exec(screen)?.[1];

test('jobs: rows, LIVE, and a run started from the view', async () => {
  await withTui(async (t, home) => {
    const input = path.join(home.home, 'sales.csv');
    fs.writeFileSync(input, 'month,total\napr,170\n');
    await launch(t, 'jobs', ['nightly-etl', 'report']);
    await live(t, 'jobs');
    await t.press('R', (s) => s.includes(' RUN JOB ') && s.includes('@demo/nightly-etl'), { what: 'the run dialog' });
    await t.type(input);
    await t.press('Enter', (s) => s.includes(`+ sales.csv  ${input}`), { what: 'the input listed' });
    await t.keys('Tab');
    await t.press(['Right', 'Right'], (s) => /DESTINATION +not used/.test(s), { what: 'output IGNORE' });
    await t.keys('Tab', 'Tab');
    await t.press('Enter', (s) => s.includes('Ran @demo/nightly-etl · output ignored'), { what: 'the run outcome' });
    await t.press('Enter', (s) => !s.includes(' RUN JOB '), { what: 'the dialog to close' });
    // The job's page: the run is running, then the live feed reports it finished.
    await t.press('S-Enter', (s) => s.includes('JOBS / @demo/nightly-etl') && /RUNS +\d+ total .* [1-9]\d* running/.test(s),
      { what: 'the job page with the run running' });
    await t.waitFor((s) => /RUNS +\d+ total .* 0 running/.test(s), { what: 'the run finished' });
  });
});

test('spaces: my spaces, and a file of one previewed', async () => {
  await withTui(async (t) => {
    const screen = await launch(t, 'spaces', ['notebooks', 'datasets']);
    assert.match(screen, /SPACES {2}MY {2}2 spaces/);
    assert.match(screen, /›\s+notebooks/, 'the newest space first');
    let s = await t.press('S-Enter', (x) => x.includes(' SPACE @demo/notebooks/') && x.includes('readme.md'), { what: 'the open space' });
    for (let i = 0; i < 8 && cursorPath(s) !== '/readme.md'; i++) {
      const from = cursorPath(s);
      s = await t.press('j', (x) => cursorPath(x) !== from, { what: `the cursor to move from ${from}` });
    }
    await t.press('Enter', (x) => x.includes('SPACE PREVIEW readme.md') && x.includes('Scratch space of the sales analysis'),
      { what: 'the preview' });
  });
});

test('computers: rows, LIVE with trends, and an echo in the terminal', async () => {
  await withTui(async (t) => {
    await launch(t, 'computers', ['@demo/devbox', '@demo/gpu-box']);
    await live(t, 'computers');
    await t.waitFor((s) => /@demo\/devbox .*%/.test(s), { what: 'a trend with a CPU share' });
    await t.press('o', (s) => s.includes('kavro double shell') && /^│\$ +│$/m.test(s), { what: 'the terminal with its prompt' });
    await t.type('echo hello demo');
    await t.press('Enter', (s) => /^│hello demo +│$/m.test(s), { what: 'the echo' });
    await t.type('ls');
    await t.press('Enter', (s) => s.includes('readme.md  report.py'), { what: 'the listing' });
    await t.type('lines 200');
    await t.press('Enter', (s) => /^│line 200 +│$/m.test(s), { what: 'a long output to its end' });
  });
});

test("computers: devbox's shell on the whole terminal ends with its status", async () => {
  await withTui(async (t) => {
    await launch(t, 'computers', ['@demo/devbox']);
    await t.press('O', (s) => s.includes('kavro double shell') && !s.includes('accessible'), { what: 'the remote shell' });
    await t.type('exit 3');
    await t.press('Enter', (s) => s.includes('Shell closed with status 3') && s.includes('@demo/devbox'), { what: 'the list with the outcome' });
  });
});

test('repositories: rows, LIVE, and a browse into the tree', async () => {
  await withTui(async (t) => {
    await launch(t, 'repos', ['analysis']);
    await live(t, 'repositories');
    await t.press('B', (s) => s.includes('REPOSITORY BROWSER @demo/analysis') && s.includes('README.md') &&
      s.includes('Add the quarterly report script'), { what: 'the browser at main' });
  });
});

test('veltrin: a question answered without files, as none were handed over', async () => {
  await withTui(async (t) => {
    await launch(t, 'veltrin', ['Send a message to start the conversation']);
    await t.waitFor((s) => s.includes('veltrin ●'), { what: 'the conversation connected' });
    await t.type('How did sales change?');
    const screen = await t.press('Enter', (s) => s.includes('to hand them over.'), { what: 'the streamed answer' });
    assert.match(screen, /No Space was handed over/);
    assert.doesNotMatch(screen, /read_file/);
  });
});

test('users: a profile with its resources', async () => {
  await withTui(async (t) => {
    await launch(t, 'users', ['@ada', '@grace']);
    await t.press('j', (s) => /›\s*@ada/.test(s), { what: 'the cursor on ada' });
    await t.press('S-Enter', (s) => s.includes('PROFILE · @ada') && s.includes('@ada/weather'), { what: "ada's profile" });
  });
});

test("organisations: a group's members", async () => {
  await withTui(async (t) => {
    await launch(t, 'orgs', ['Acme Analytics']);
    await t.press('S-Enter', (s) => s.includes('+analysts') && s.includes('+ops'), { what: 'the groups' });
    await t.press('S-Enter', (s) => s.includes('+acme~analysts') && /@grace +MEMBER/.test(s) && /@demo +FOUNDER/.test(s),
      { what: "the analysts' members" });
    await t.press('C-l', (s) => s.includes('PLOT ID') && s.includes('@demo/sales-q1') && s.includes('@demo/revenue'),
      { what: 'the plots shared with the analysts' });
  });
});

test("explorer: the demo's own tree", async () => {
  await withTui(async (t) => {
    await launch(t, 'explore', ['users/']);
    await t.press('l', (s) => s.includes('demo/') && s.includes('ada/'), { what: 'the owners under users/' });
  });
});
