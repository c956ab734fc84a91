// The double's resource trees (routes/tree.mjs, fixtures/tree/): listings with their
// headers, doubled slashes, misbehaving paths, and the writes a load sends.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { useDouble } from './helpers/double.mjs';
import { request } from './helpers/http.mjs';

const double = await useDouble();
const TOKEN = 'demo-token';
const get = (p) => request(`${double.origin}/v1/${p}`, { token: TOKEN });
const send = (method, p, body) =>
  request(`${double.origin}/v1/${p}`, { method, token: TOKEN, body, headers: body ? { 'content-type': 'text/plain' } : {} });

describe('tree listings', () => {
  test('folders list their entries in fixture order with type and permission headers', async () => {
    for (const p of ['vis/plots/sales/', 'vis/plots/sales', 'vis/plots/sales//']) {
      const r = await get(p);
      assert.equal(r.status, 200, p);
      assert.equal(r.headers['x-kvr-type'], 'dir');
      assert.equal(r.headers['x-kvr-permissions'], 'rwd');
      assert.deepEqual(r.json().map((e) => e.name).slice(0, 4), ['tags', 'files', 'data', 'config']);
    }
    const files = (await get('vis/plots/sales///files')).json();
    assert.deepEqual(files, [{ name: 'a.txt', type: 'file', permissions: ['r'], actions: ['DELETE'] }]);
  });

  test('files answer with their text; markers and misbehaviour come from the fixture', async () => {
    const cases = [
      { p: 'vis/plots/sales//data/main.csv', status: 200, type: 'file', body: 'month,total\njan,10\nfeb,12\n' },
      { p: 'vis/plots/sales//layout', status: 200, type: 'file', isDefault: 'true' },
      { p: 'vis/plots/sales//private', status: 403 },
      { p: 'vis/plots/sales//gone', status: 500 },
      { p: 'vis/plots/sales//missing', status: 404 },
      { p: 'vis/plots/nothing/', status: 404 },
      { p: 'vis/docs/memo//odd', status: 200, type: 'file' },
      { p: 'vis/docs/memo//plain', status: 200, type: undefined, body: 'no type header' },
    ];
    for (const c of cases) {
      const r = await get(c.p);
      assert.equal(r.status, c.status, c.p);
      if (c.status !== 200) continue;
      assert.equal(r.headers['x-kvr-type'], c.type, c.p);
      if (c.body !== undefined) assert.equal(r.body, c.body, c.p);
      assert.equal(r.headers['x-kvr-default'], c.isDefault, c.p);
    }
    const legacy = await get('vis/docs/memo//body');
    assert.equal(legacy.headers['x-kx-type'], 'file');
    assert.equal(legacy.headers['x-kvr-type'], undefined);
  });

  test('a link to an ancestor is followed, so the tree has a cycle', async () => {
    const r = await get('vis/plots/loop//again/again/again');
    assert.deepEqual(r.json().map((e) => e.name), ['a.txt', 'again']);
  });

  test('PUT, POST and DELETE change the tree until the next reset', async () => {
    assert.equal((await send('PUT', 'vis/plots/sales/data/new/n.csv')).status, 201);
    assert.equal((await send('PUT', 'vis/plots/sales/data/new/n.csv')).status, 409);
    assert.equal((await send('POST', 'vis/plots/sales/data/new/n.csv', 'a,b\n')).status, 204);
    assert.equal((await get('vis/plots/sales//data/new/n.csv')).body, 'a,b\n');
    assert.equal((await send('POST', 'vis/plots/sales/readme', 'x')).status, 403);
    assert.equal((await send('POST', 'vis/plots/sales/nope', 'x')).status, 404);
    assert.equal((await send('DELETE', 'vis/plots/sales/data/old.csv')).status, 204);
    assert.equal((await send('DELETE', 'vis/plots/sales/data/old.csv')).status, 404);
    double.reset();
    assert.equal((await get('vis/plots/sales//data/old.csv')).status, 200);
    assert.equal((await get('vis/plots/sales//data/new/n.csv')).status, 404);
  });

  test('a resource without a tree is passed on to later routes, a missing path inside one is 404', async () => {
    const passed = await get('vis/plots/nothing/x');
    assert.equal(passed.status, 404);
    // The resource module answers next: it holds no such resource either.
    assert.deepEqual(passed.json(), { message: 'Resource demo/plots/nothing not found' });
    const missing = await get('vis/plots/sales//nope');
    assert.deepEqual(missing.json(), { message: 'Resource not found' });
  });

  test('a tree passed to the double replaces the fixtures', async () => {
    const own = await useDouble({ fixtures: { tree: { 'code/jobs/j': { type: 'dir', children: [] } } } });
    const r = await request(`${own.origin}/v1/code/jobs/j/`, { token: TOKEN });
    assert.deepEqual(r.json(), []);
    assert.equal((await request(`${own.origin}/v1/vis/plots/sales/`, { token: TOKEN })).status, 404);
  });
});
