// The demo answers as the service would, so that what one view or command does, another
// reads back: a share withdrawn by its grantee, the job dialog's repositories, the
// explorer's code kinds, an answer's tool call after a resynchronisation, a job's run count
// beyond its kept history, a new group's age and a started computer's uptime.

import assert from 'node:assert/strict';
import { test } from 'node:test';
import WebSocket from 'ws';
import { startFeed } from '../service/demo/feed.mjs';
import { useDouble } from './helpers/double.mjs';
import { gql, request } from './helpers/http.mjs';

const double = await useDouble({ demo: true });
const TOKEN = 'demo-token';

const rest = (method, path, body) => request(`${double.origin}/v1/${path}`, { method, body, token: TOKEN });

async function query(operationName, document) {
  const r = await gql(double, `query ${operationName} ${document}`, { operationName, token: TOKEN });
  const answer = r.json();
  assert.equal(answer.errors, undefined, JSON.stringify(answer.errors));
  return answer.data;
}

const sharesOf = async (path) => (await rest('GET', `${path}/shared`)).json().map((e) => e.name);

test('a share made with an access is withdrawn by its grantee, and replaced by another access', async () => {
  const holders = ['users/demo/vis/plots/revenue', 'users/demo/code/jobs/nightly-etl', 'users/demo/code/spaces/datasets'];
  for (const path of holders) {
    assert.equal((await rest('PUT', `${path}/shared/+acme~ops~r`)).status, 201, path);
    assert.equal((await rest('PUT', `${path}/shared/+acme~ops~rw`)).status, 201, `${path}: another access replaces the grant`);
    assert.deepEqual((await sharesOf(path)).filter((n) => n.startsWith('+acme~ops')), ['+acme~ops~rw'], path);
    assert.equal((await rest('PUT', `${path}/shared/+acme~ops~rw`)).status, 409, `${path}: the same grant twice`);
    assert.equal((await rest('DELETE', `${path}/shared/+acme~ops`)).status, 204, path);
    assert.deepEqual((await sharesOf(path)).filter((n) => n.startsWith('+acme~ops')), [], `${path}: withdrawn`);
  }
});

test("the job dialog's repository picker lists the demo's repositories", async () => {
  const { repos } = await query('AccessibleJobRepos', '{ repos(limit: 50, offset: 0) { id name author { username } } }');
  assert.deepEqual(repos.map((r) => `${r.author.username}/${r.id}`), ['demo/analysis']);
});

test("the explorer lists every kind of a user's code, and walks into each", async () => {
  const code = await rest('GET', 'users/demo/code');
  assert.equal(code.status, 200);
  assert.deepEqual(code.json().map((e) => e.name), ['jobs', 'repos', 'spaces', 'computers', 'images']);
  for (const [kind, record] of [['repos', 'analysis'], ['spaces', 'notebooks'], ['computers', 'devbox'], ['images', 'analysis-img']]) {
    const listing = await rest('GET', `users/demo/code/${kind}`);
    assert.ok(listing.json().some((e) => e.name === record), `${kind}: ${listing.body}`);
    assert.equal((await rest('GET', `users/demo/code/${kind}/${record}`)).status, 200, `${kind}/${record}`);
  }
});

// Frames of one assistant connection, read in order.
function converse() {
  const ws = new WebSocket(`${double.origin.replace(/^http/, 'ws')}/sulvane`, { headers: { authorization: `Bearer ${TOKEN}` } });
  const frames = [];
  let waiting = null;
  ws.on('message', (data) => {
    frames.push(JSON.parse(data.toString('utf8')));
    if (waiting && waiting.until(frames.at(-1))) {
      waiting.resolve(frames.at(-1));
      waiting = null;
    }
  });
  const opened = new Promise((resolve, reject) => { ws.once('open', resolve); ws.once('error', reject); });
  return {
    frames,
    send: async (message) => { await opened; ws.send(JSON.stringify(message)); },
    next: (until) => new Promise((resolve) => {
      const seen = frames.find(until);
      if (seen) resolve(seen);
      else waiting = { until, resolve };
    }),
    close: () => ws.close(),
  };
}

test("a resynchronised conversation keeps the tool call of the answer it streamed", async () => {
  const c = converse();
  await c.send({ type: 'conversation', action: 'new', context: { mode: 'analytics', resources: [{ kind: 'space', path: '/v1/users/demo/code/spaces/notebooks', selected_paths: [] }] } });
  const { cid } = await c.next((f) => f.type === 'conversation');
  await c.send({ type: 'question', action: 'new', rid: 'r1', cid, question: 'what is in it?' });
  await c.next((f) => f.type === 'message' && f.message?.some((m) => m.type === 'message_end'));
  const streamed = c.frames.filter((f) => f.type === 'message');
  await c.send({ type: 'sync' });
  const sync = await c.next((f) => f.type === 'sync');
  c.close();

  const call = (f) => f.message.some((m) => m.type === 'function_call');
  const answer = sync.items.find((item) => item.fragments.some((m) => m.type === 'function_call' && m.name === 'read_file'));
  assert.ok(answer, `the synced items hold the call: ${JSON.stringify(sync.items)}`);
  assert.ok(streamed.some(call), 'the call was streamed');
  assert.deepEqual([...new Set(streamed.map((f) => f.qid))], [answer.qid], 'streamed as the item the sync holds');
  assert.equal(streamed.at(-1).item_hash, answer.hash);
});

test("a job's run count goes on past the runs the demo keeps", async () => {
  const runs = () => double.state.jobs.runs['nightly-etl'].items;
  const stop = startFeed(double, { tickMs: 1 });
  try {
    await new Promise((resolve, reject) => {
      const started = Date.now();
      const check = setInterval(() => {
        if (Number(runs()[0].shortname) >= 30) { clearInterval(check); resolve(); }
        else if (Date.now() - started > 30_000) { clearInterval(check); reject(new Error('the feed started too few runs')); }
      }, 5);
    });
  } finally {
    stop();
  }
  const newest = Number(runs()[0].shortname);
  assert.ok(runs().length < newest, 'the kept history is shorter than the runs');
  const { jobs } = await query('AccessibleJobs', '{ jobs(limit: 50, offset: 0) { id run_stats { total success failed running } } }');
  const stats = jobs.find((j) => j.id === 'nightly-etl').run_stats;
  assert.equal(stats.total, newest);
  assert.equal(stats.success + stats.failed + stats.running, newest);
});

test('a group made now was created now', async () => {
  const cases = [
    { what: 'an organisation group', write: 'admin/orgs/acme/groups/newcomers/', read: async () => (await query('ListOrgGroups', '{ groups(id: "acme") { groups { id created } } }')).groups[0].groups.find((g) => g.id === 'newcomers') },
    { what: 'a user group', write: 'admin/groups/newcomers/', read: async () => (await query('ListAccessibleGroups', '{ me { founder { id type created } } }')).me.founder.find((g) => g.id === 'newcomers' && g.type === 'user_group') },
  ];
  for (const c of cases) {
    const before = Date.now() - 1000;
    assert.equal((await rest('PUT', c.write)).status, 201, c.what);
    const group = await c.read();
    assert.ok(group, c.what);
    const created = Date.parse(group.created);
    assert.ok(created >= before && created <= Date.now() + 1000, `${c.what}: created ${group.created}`);
  }
});

test('a computer started now has been up since now; one running since the demo began, since then', async () => {
  const uptimeOf = async (id) => {
    const info = (await rest('GET', `users/demo/code/computers/${id}/info`)).body;
    const m = /uptime (\d+) days? (\d\d):(\d\d):(\d\d)/.exec(info);
    assert.ok(m, info);
    return ((Number(m[1]) * 24 + Number(m[2])) * 60 + Number(m[3])) * 60 + Number(m[4]);
  };
  const bootedOf = async (id) => {
    const { computers } = await query('AccessibleComputers', '{ computers(limit: 50, offset: 0) { id booted_at } }');
    return computers.find((c) => c.id === id).booted_at;
  };
  assert.ok(await uptimeOf('devbox') > 2 * 86400, 'running since before the demo began');
  assert.equal((await rest('GET', 'users/demo/code/computers/scratch/info')).body, '', 'a stopped computer is not up');
  assert.equal(await bootedOf('scratch'), null);
  const before = Date.now() - 1000;
  assert.equal((await rest('POST', 'users/demo/code/computers/scratch/status', 'online')).status, 204);
  assert.ok(await uptimeOf('scratch') < 60);
  const booted = Date.parse(await bootedOf('scratch'));
  assert.ok(booted >= before && booted <= Date.now() + 1000, `booted at ${booted}`);
});
