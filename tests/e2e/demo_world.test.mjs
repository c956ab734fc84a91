// The demo's stores tell one story: a write through any route that takes it (either path
// form of a job, the spaces, repositories and computers routes) shows in the next
// listing of every kind of request that lists it, and what a group shares is what exists.

import assert from 'node:assert/strict';
import { test } from 'node:test';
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

const ids = (list) => list.map((e) => e.id);
const listed = async (plural) => ids((await query('List', `{ ${plural}(limit: 100, offset: 0) { id } }`))[plural]);
const mine = async (plural) => ids((await query('Me', `{ me { ${plural} { id } } }`)).me[plural]);

test('writes through one route show in every listing of the kind', async () => {
  const cases = [
    {
      what: 'a job created under the long path form',
      write: () => rest('PUT', 'users/demo/code/jobs/weekly'),
      check: async () => {
        assert.ok(ids((await query('AccessibleJobs', '{ jobs(limit: 50, offset: 0) { id } }')).jobs).includes('weekly'));
        assert.ok((await mine('jobs')).includes('weekly'));
        assert.equal((await rest('GET', 'code/jobs/weekly/tags')).status, 200, 'the short path form knows it too');
      },
    },
    {
      what: 'a job tagged under the long path form',
      write: () => rest('PUT', 'users/demo/code/jobs/nightly-etl/tags/hot'),
      check: async () => {
        const { jobs } = await query('AccessibleJobs', '{ jobs(limit: 50, offset: 0) { id tags { name } } }');
        assert.deepEqual(jobs.find((j) => j.id === 'nightly-etl').tags.map((t) => t.name), ['prod', 'hot']);
        assert.match((await rest('GET', 'code/jobs/nightly-etl/tags')).body, /"hot"/);
      },
    },
    {
      what: 'a job deleted under the short path form',
      write: () => rest('DELETE', 'code/jobs/report'),
      check: async () => {
        assert.ok(!ids((await query('AccessibleJobs', '{ jobs(limit: 50, offset: 0) { id } }')).jobs).includes('report'));
        assert.equal((await rest('GET', 'users/demo/code/jobs/report/config/type')).status, 404);
      },
    },
    {
      what: 'a plot deleted',
      write: () => rest('DELETE', 'vis/plots/revenue'),
      check: async () => {
        assert.deepEqual(await listed('plots'), ['sales-q1', 'weather']);
        const { groups } = await query('ListOrgGroups', '{ groups(id: "acme") { groups { id plots { id } } } }');
        const analysts = groups[0].groups.find((g) => g.id === 'analysts');
        assert.deepEqual(ids(analysts.plots), ['sales-q1'], 'the group shares only what exists');
      },
    },
    {
      what: 'a plot renamed by its name file',
      write: () => rest('POST', 'vis/plots/sales-q1/name', 'Sales, first quarter'),
      check: async () => {
        const { plots } = await query('AccessibleVisualResources', '{ plots(limit: 50, offset: 0) { id name } }');
        assert.equal(plots.find((p) => p.id === 'sales-q1').name, 'Sales, first quarter');
      },
    },
    {
      what: 'a repository created',
      write: () => rest('PUT', 'users/demo/code/repos/etl'),
      check: async () => {
        assert.ok(ids((await query('AccessibleRepos', '{ repos(limit: 50, offset: 0) { id } }')).repos).includes('etl'));
        assert.ok((await rest('GET', 'users/demo/code/repos')).json().some((r) => r.name === 'etl'));
        assert.ok((await listed('repos')).includes('etl'));
      },
    },
    {
      what: 'a space created and named',
      write: async () => {
        await rest('PUT', 'users/demo/code/spaces/scratchpad');
        return rest('POST', 'users/demo/code/spaces/scratchpad/name', 'Scratch pad');
      },
      check: async () => {
        const { spaces } = await query('AccessibleSpaces', '{ spaces(limit: 50, offset: 0) { id name } }');
        assert.equal(spaces.find((s) => s.id === 'scratchpad')?.name, 'Scratch pad');
        assert.ok((await mine('spaces')).includes('scratchpad'));
      },
    },
    {
      what: 'a computer created',
      write: () => rest('PUT', 'users/demo/code/computers/lab'),
      check: async () => {
        assert.ok(ids((await query('AccessibleComputers', '{ computers(limit: 50, offset: 0) { id } }')).computers).includes('lab'));
        assert.ok((await rest('GET', 'users/demo/code/computers')).json().some((c) => c.name === 'lab'));
        assert.ok((await listed('computers')).includes('lab'));
      },
    },
  ];
  for (const { what, write, check } of cases) {
    double.reset();
    const r = await write();
    assert.ok(r.status < 300, `${what}: ${r.status} ${r.body}`);
    await check().catch((e) => assert.fail(`${what}: ${e.message}`));
  }
});

test('every computer the demo lists as running opens a shell', async () => {
  const { computers } = await query('AccessibleComputers', '{ computers(limit: 50, offset: 0) { id running author { username } } }');
  const running = computers.filter((c) => c.running).map((c) => `${c.author.username}/${c.id}`);
  assert.deepEqual(running, ['demo/devbox', 'demo/gpu-box']);
  assert.deepEqual(double.state.computers.computers.map((c) => `${c.owner}/${c.name}`), running);
});

test("the explorer's tree lists the records, whose files both path forms read and write", async () => {
  const listing = await rest('GET', 'users/demo/vis/plots');
  assert.equal(listing.status, 200);
  assert.deepEqual(listing.json().map((e) => [e.name, e.uri]),
    [['sales-q1', '/v1/users/demo/vis/plots/sales-q1'], ['revenue', '/v1/users/demo/vis/plots/revenue']]);
  const inside = (await rest('GET', 'users/demo/vis/plots/sales-q1')).json();
  assert.ok(inside.some((e) => e.name === 'data' && e.type === 'file' && e.uri === '/v1/users/demo/vis/plots/sales-q1/data'));
  assert.equal((await rest('POST', 'users/demo/vis/plots/sales-q1/data', 'month,total\napr,170\n')).status, 204);
  assert.equal((await rest('GET', 'vis/plots/sales-q1/data')).body, 'month,total\napr,170\n');
  // A plot created from the explorer is listed everywhere; its rendering still comes from its own route.
  assert.equal((await rest('PUT', 'users/demo/vis/plots/churn')).status, 201);
  assert.ok((await listed('plots')).includes('churn'));
  assert.ok((await rest('GET', 'users/demo/vis/plots')).json().some((e) => e.name === 'churn'));
  assert.equal((await rest('GET', 'users/demo/vis/plots/sales-q1/log')).status, 200);
});
