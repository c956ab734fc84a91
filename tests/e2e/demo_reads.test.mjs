// What the demo shows of one resource is the same wherever it is read: its tags and
// shares on the command line and in the views and group tabs, its conversations, its
// rendering, the image its computers run, an organisation's people, what completion
// offers and which live events reach a session. Against the demo exactly as scripts/demo
// serves it.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import WebSocket from 'ws';
import { plain, useDemo } from './helpers/demo.mjs';
import { request } from './helpers/http.mjs';
import { runKavro } from './helpers/kavro.mjs';
import { startTmux } from './helpers/tmux.mjs';

const demo = useDemo();
const { kavro, service } = demo;
const demoHome = () => demo.home();

async function graphql(query, variables = {}) {
  const { origin, token } = service();
  const r = await request(`${origin}/gql`, { method: 'POST', body: { query, variables }, token });
  assert.equal(r.status, 200, r.body);
  const answer = r.json();
  assert.equal(answer.errors, undefined, JSON.stringify(answer.errors));
  return answer.data;
}

test('every command reads what the views and the groups show', async () => {
  const rows = [
    { what: "a computer's tags", args: ['-c', 'devbox', '-t'], shows: /^dev +custom /m },
    { what: "a space's tags", args: ['--space', 'notebooks', '-t'], shows: /^wip +system /m },
    { what: "the share of a plot the analysts' tab lists", args: ['-p', 'revenue', '-s'], shows: /^\+acme~analysts +org group /m },
    { what: "the share of a space the analysts' tab lists", args: ['--space', 'notebooks', '-s'], shows: /^\+acme~analysts +org group /m },
    { what: "the analysts' plots", args: ['-O', 'acme', '-G', 'analysts', '-p'], shows: /revenue[\s\S]*sales-q1|sales-q1[\s\S]*revenue/ },
    { what: "a grid's conversation", args: ['-g', 'kpi-board', '--comments'], shows: /Should revenue sit above sales\?/ },
    { what: "a plot's conversation", args: ['-p', 'sales-q1', '--comments'], shows: /Yes, through the 31st\./ },
    { what: 'a grid rendered', args: ['-g', 'kpi-board', '-x'], shows: /Sales Q1\n(?:.*\n)*mar +█+ 160\n(?:.*\n)*Revenue by region/, hides: /undefined/ },
    { what: 'a document rendered', args: ['-d', 'handbook', '-x'], shows: /We publish every Monday\./, hides: /undefined/ },
    { what: 'a mail rendered', args: ['-m', 'weekly-digest', '-x'], shows: /sales are up 18% this quarter\./, hides: /undefined/ },
    { what: 'the image the computers run', args: ['-c'], shows: /devbox .* demo\/analysis:latest /, hides: /analysis-img:latest/ },
    { what: "the image's repository", args: ['-i'], shows: /analysis-img .* @demo\/analysis .* latest/ },
    { what: 'the organisation, each person once', args: ['-O'], shows: /^acme +Acme Analytics +founder +2 +3 /m },
    { what: 'the user groups', args: ['-G'], shows: /^@demo~reviewers +user group /m },
    { what: 'no invitations', args: ['--invites'], hides: /No invitations|Error/ },
  ];
  const outputs = await Promise.all(rows.map(({ args }) => runKavro(args, { home: demoHome() })));
  for (const [i, { what, args, shows, hides }] of rows.entries()) {
    const r = outputs[i];
    const out = plain(r.stdout);
    assert.equal(r.code, 0, `${what}: kavro ${args.join(' ')}:\n${r.stderr}${r.stdout}`);
    if (shows) assert.match(out, shows, `${what}: kavro ${args.join(' ')}`);
    if (hides) assert.doesNotMatch(`${out}${r.stderr}`, hides, `${what}: kavro ${args.join(' ')}`);
  }
});

test('a computer shared with a group shows in its shares and in the group', async () => {
  const home = demoHome();
  await kavro(['-c', 'gpu-box', '-s', '+acme~analysts', '-C'], { home });
  assert.match(plain(await kavro(['-c', 'gpu-box', '-s'], { home })), /^\+acme~analysts +org group /m);
  assert.match(plain(await kavro(['-O', 'acme', '-G', 'analysts', '-c'], { home })), /gpu-box/);
  await kavro(['-c', 'gpu-box', '-s', '+acme~analysts', '-D'], { home });
  assert.doesNotMatch(plain(await kavro(['-O', 'acme', '-G', 'analysts', '-c'], { home })), /gpu-box/);
});

test("every listed visual's conversations are answered, as many comments as its row counts", async () => {
  const kinds = ['plots', 'grids', 'mails', 'docs'];
  const listed = await graphql(`query List { ${kinds.map((k) => `${k}(limit: 100) { id author { username } topics { num_comments } }`).join(' ')} }`);
  for (const kind of kinds) {
    assert.ok(listed[kind].length > 0, `the demo lists ${kind}`);
    for (const entry of listed[kind]) {
      const what = `${kind} @${entry.author.username}/${entry.id}`;
      const data = await graphql(`query GetTopics($id: ID!, $author: String) {
  me { username }
  ${kind}(id: $id, author: $author) { vars { id } topics { topic_id num_comments comments { comment_id } } }
}`, { author: entry.author.username, id: entry.id });
      assert.equal(data[kind].length, 1, `${what} is answered`);
      const topics = data[kind][0].topics;
      const counted = (list) => list.length + list.reduce((n, t) => n + t.num_comments, 0);
      assert.equal(counted(entry.topics), counted(topics), `${what}: the row counts its topics and their comments`);
      for (const t of topics) assert.equal(t.num_comments, t.comments.length, `${what}: topic ${t.topic_id}`);
    }
  }
});

// ---- Completion ---------------------------------------------------------------------------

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

test("completion offers another user's plots, the user groups and the (empty) invitations", async () => {
  const cases = [
    { words: ['-u', 'ada', '-p', ''], values: ['weather'] },
    { words: ['-G', ''], values: ['reviewers'] },
    { words: ['--invites', ''], values: [] },
  ];
  for (const { words, values } of cases) {
    const home = demoHome();
    const complete = () => runKavro(['__complete', '--', ...words], { home });
    const first = await complete();
    assert.equal(first.code, 0, first.stderr);
    await workerDone(home);
    const second = await complete();
    assert.equal(second.code, 0, second.stderr);
    const got = second.stdout.split('\n').filter(Boolean);
    assert.deepEqual(got.filter((v) => !v.startsWith(':')).sort(), values, `kavro ${words.join(' ')}<Tab>`);
    assert.ok(!cacheFiles(home).some((f) => f.endsWith('.retry.json')), `no failed lookup for ${words.join(' ')}: ${cacheFiles(home)}`);
  }
});

// ---- The live feed ------------------------------------------------------------------------

test('the live feed sends a session only the events of patterns it holds', async () => {
  const { origin, token } = service();
  const ws = new WebSocket(`${origin.replace(/^http/, 'ws')}/ws/?EIO=4&transport=websocket`, { headers: { authorization: `Bearer ${token}` } });
  const events = [];
  try {
    // A space's file grows every few seconds; computers send a sample every second.
    const spaceEvent = await new Promise((resolve, reject) => {
      ws.on('error', reject);
      ws.on('message', (data) => {
        const text = data.toString('utf8');
        if (text.startsWith('0')) ws.send('40');
        else if (text === '2') ws.send('3');
        else if (text.startsWith('40')) ws.send(`42${JSON.stringify(['subscribe_events', { subscription: '/u/*/s/*/e/*' }])}`);
        else if (text.startsWith('42')) {
          const [name, payload] = JSON.parse(text.slice(2));
          if (name !== 'event') return;
          events.push(payload);
          if (payload.event_class === 'space') resolve(payload);
        }
      });
    });
    assert.equal(spaceEvent.subscription, '/u/*/s/*/e/*');
    assert.deepEqual(events.filter((e) => e.event_class !== 'space').map((e) => `${e.event_class} ${e.target_fqnp}`), [],
      'no event of a pattern the session does not hold');
  } finally {
    ws.terminate();
  }
});

// ---- Full screen --------------------------------------------------------------------------

async function withTui(fn) {
  const t = await startTmux({ home: demoHome(), width: 140, height: 40 });
  try {
    await t.run(['--tui']);
    await t.waitForText('FPS:');
    await fn(t);
  } finally {
    await t.close();
  }
}

// Opens a view from the launcher by typing its name (see demo_walkthrough.test.mjs).
async function launch(t, name, rows) {
  await t.press('C-o', (s) => s.includes('Launch Application'), { what: 'the launcher' });
  await t.type(name);
  const row = new RegExp(`│ ${name}\\w* — `, 'i');
  await t.waitFor((s) => s.includes(`> ${name}_`) && row.test(s), { what: `the launcher narrowed to ${name}` });
  return t.press('Enter', (s) => !s.includes('Launch Application') && rows.every((r) => s.includes(r)), { what: `the ${name} view with its rows` });
}

const cursorPath = (screen) => / │ (\/[^ ]*) │ \d+ loaded/.exec(screen)?.[1];

test('a file handed over from a space: mounted in the panel, read by the answer, stamped today', async () => {
  await withTui(async (t) => {
    await launch(t, 'spaces', ['notebooks']);
    let s = await t.press('S-Enter', (x) => x.includes(' SPACE @demo/notebooks/') && x.includes('readme.md'), { what: 'the open space' });
    for (let i = 0; i < 8 && cursorPath(s) !== '/readme.md'; i++) {
      const from = cursorPath(s);
      s = await t.press('j', (x) => cursorPath(x) !== from, { what: `the cursor to move from ${from}` });
    }
    await t.press('Space', (x) => x.includes('1 SELECTED'), { what: 'readme.md marked' });
    await t.press('m', (x) => x.includes(' VELTRIN CHAT '), { what: 'the chat dialog' });
    await t.press('Enter', (x) => x.includes('VELTRIN  SPACE @demo/notebooks/readme.md'), { what: 'the assistant window' });
    s = await t.waitFor((x) => x.includes('veltrin ●') && x.includes('● 1 MOUNTED'), { what: 'the Space mounted in the panel' });
    assert.match(s, /\/mnt\/notebooks/);
    await t.type('What is in it?');
    s = await t.press('Enter', (x) => x.includes('beginning "# Notebooks".'), { what: 'the answer' });
    assert.match(s, /@notebooks\/readme\.md/);
    assert.doesNotMatch(s, /sales\.csv/, 'only the file handed over is read');
    assert.doesNotMatch(s, /2023/, 'the answer is stamped now');
  });
});

test('an invitation offers every group the user runs; the role change it announces is made', async () => {
  await withTui(async (t) => {
    await launch(t, 'users', ['@ada', '@grace']);
    await t.press('j', (s) => /›\s*@ada/.test(s), { what: 'the cursor on ada' });
    // The groups themselves are waited for: a screen read while the dialog is being drawn
    // holds its border before its rows.
    const offered = ['+acme ', '+acme~analysts', '+acme~ops', '@demo~reviewers'];
    await t.press('i', (x) => x.includes('INVITE USERS') && offered.every((group) => x.includes(group)),
      { what: `the invitation dialog offering ${offered.join(', ')}` });
    // ada runs acme as an admin: invited to it as a member, she is one.
    await t.type('+acme');
    await t.press('Enter', (x) => /\bMEMBER\b/.test(x) && /\bADMIN\b/.test(x), { what: 'the roles' });
    await t.press('Enter', (x) => x.includes('admin → member'), { what: 'the review announcing the change' });
    await t.press('Enter', (x) => x.includes('Batch complete') && x.includes('OUTCOME  1 succeeded'), { what: 'the invitation sent' });
  });
  assert.match(plain(await kavro(['-O', 'acme', '-u'])), /^ +ada +Ada Example +member /m);
});
