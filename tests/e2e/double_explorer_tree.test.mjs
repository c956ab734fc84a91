// The double's explorer tree (routes/explorer_tree.mjs, fixtures/tree/explorer/):
// headers, the confirmation answer, history, OPTIONS, and the paths it leaves to
// the other route modules.

import assert from 'node:assert/strict';
import { test } from 'node:test';
import { useDouble } from './helpers/double.mjs';
import { request } from './helpers/http.mjs';

const double = await useDouble();
const TOKEN = 'demo-token';
const at = (p, options = {}) => request(`${double.origin}${p}`, { token: TOKEN, ...options });
const MAILS = '/v1/users/xann/vis/mails';

test('the API root lists the top level with uris and headers', async () => {
  const r = await at('/v1');
  assert.equal(r.status, 200);
  assert.equal(r.headers['x-kvr-type'], 'dir');
  assert.deepEqual(r.json().map((e) => e.uri), ['/v1/users', '/v1/system', '/v1/readme', '/v1/broken']);
  const readme = await at('/v1/readme');
  assert.equal(readme.headers['x-kx-type'], 'file');
  assert.equal(readme.headers['x-kvr-type'], undefined);
  const plot = await at('/v1/users/xann/vis/plots/xplot');
  assert.equal(plot.headers['x-kvr-permissions'], 'r,w,d');
  assert.equal(plot.headers.allow, 'GET, PATCH, DELETE');
  const link = await at('/v1/users/xann/vis/plots/xplot/shortcut');
  assert.equal(link.headers['x-kvr-target'], `${MAILS}/xmail`);
});

test('writes into a guarded folder ask for confirmation first', async () => {
  const first = await at(`${MAILS}/new`, { method: 'PUT' });
  assert.equal(first.status, 428);
  assert.deepEqual(first.json(), { error: 'confirmation_required', message: 'Creating a mail here notifies 3 subscribers' });
  const again = await at(`${MAILS}/new`, { method: 'PUT', headers: { 'x-kvr-confirm': 'true' } });
  assert.equal(again.status, 201);
  assert.equal((await at(`${MAILS}/new`)).status, 200);
});

test('history lists and revisions, OPTIONS', async () => {
  const config = '/v1/users/xann/vis/plots/xplot/config';
  const list = await at(config, { headers: { 'x-history': 'list' } });
  assert.deepEqual(list.json().revisions.map((r) => r.request_id), ['rev-2', 'rev-1']);
  assert.equal(list.json().revisions[0].content, undefined);
  assert.equal((await at(config, { headers: { 'x-history': 'rev-1' } })).body, '{"kind":"bar"}');
  const options = await at(config, { method: 'OPTIONS' });
  assert.equal(options.status, 204);
  assert.match(options.headers.allow, /OPTIONS/);
});

test('paths outside the tree reach the other modules', async () => {
  assert.equal((await at('/v1/whoami')).status, 200);
  const token = await request(`${double.origin}/v1/token`, {
    method: 'POST', body: JSON.stringify({ username: 'demo', password: 'demo-password' }),
    headers: { 'content-type': 'application/json' },
  });
  assert.equal(token.status, 200);
});
