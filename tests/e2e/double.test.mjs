// The service double itself: routes, GraphQL, failure injection, log,
// WebSocket dispatch, HTTPS and its command line.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import readline from 'node:readline';
import { describe, test } from 'node:test';
import WebSocket from 'ws';
import { startDouble, useDouble } from './helpers/double.mjs';
import { gql, request } from './helpers/http.mjs';
import { REPO_ROOT } from './helpers/kavro.mjs';
import { testCertificates } from './helpers/tls.mjs';

const double = await useDouble();
const at = (p) => `${double.origin}${p}`;
const TOKEN = 'demo-token';

describe('REST routes', () => {
  test('runs of slashes reach the same route', async () => {
    for (const p of ['/v1/whoami', '/v1//whoami', '//v1///whoami']) {
      const r = await request(at(p), { token: TOKEN });
      assert.equal(r.status, 200, p);
      assert.equal(r.body, 'demo', p);
    }
    const overview = await request(at('/v1//admin/profile/overview'), { token: TOKEN });
    assert.equal(overview.status, 200);
    assert.equal(overview.json().username, 'demo');
  });

  test('a missing or unknown bearer token gets 401 with a message', async () => {
    const cases = [
      { name: 'no header', headers: {} },
      { name: 'unknown token', headers: { authorization: 'Bearer nope' } },
      { name: 'empty token', headers: { authorization: 'Bearer ' } },
      { name: 'other scheme', headers: { authorization: `Basic ${TOKEN}` } },
    ];
    for (const c of cases) {
      for (const p of ['/v1/whoami', '/v1/token', '/v1/admin/profile/overview']) {
        const r = await request(at(p), { headers: c.headers });
        assert.equal(r.status, 401, `${c.name} ${p}`);
        assert.equal(typeof r.json().message, 'string');
      }
    }
  });

  test('GET token names the token the request carries', async () => {
    assert.deepEqual((await request(at('/v1/token'), { token: 'demo-token' })).json(), { token_name: 'demo-cli' });
    assert.deepEqual((await request(at('/v1/token'), { token: 'ada-token' })).json(), { token_name: 'ada-laptop' });
  });

  test('POST token signs in with a password and issues a working token', async () => {
    const r = await request(at('/v1/token'), {
      method: 'POST',
      body: { username: 'ada', password: 'ada-password', token_name: 'kavro-test', token_description: 'from a test' },
    });
    assert.equal(r.status, 200);
    const { token, token_name } = r.json();
    assert.equal(token_name, 'kavro-test');
    assert.match(token, /^kvr_[0-9a-f]{40}$/);
    assert.equal((await request(at('/v1/whoami'), { token })).body, 'ada');
    assert.deepEqual((await request(at('/v1/token'), { token })).json(), { token_name: 'kavro-test' });

    double.reset({ log: false, inject: false });
    assert.equal((await request(at('/v1/whoami'), { token })).status, 401, 'reset forgets issued tokens');
  });

  test('POST token refuses bad credentials and bad bodies', async () => {
    const cases = [
      { body: { username: 'ada', password: 'wrong', token_name: 't' }, status: 401 },
      { body: { username: 'nobody', password: 'ada-password', token_name: 't' }, status: 401 },
      { body: { username: 'ada', token_name: 't' }, status: 400 },
      { body: '{"username": ', status: 400 },
    ];
    for (const c of cases) {
      const r = await request(at('/v1/token'), { method: 'POST', body: c.body, headers: { 'content-type': 'application/json' } });
      assert.equal(r.status, c.status, JSON.stringify(c.body));
      assert.equal(typeof r.json().message, 'string');
      assert.equal(r.json().token, undefined);
    }
  });

  test('unknown paths get 404 and wrong methods 405, both as JSON', async () => {
    const missing = await request(at('/v1/no/such/thing'), { token: TOKEN });
    assert.equal(missing.status, 404);
    assert.equal(typeof missing.json().message, 'string');
    const wrong = await request(at('/v1/whoami'), { method: 'DELETE', token: TOKEN });
    assert.equal(wrong.status, 405);
    assert.equal(wrong.headers.allow, 'GET');
  });

  test('routes added by a test take precedence and can be removed', async () => {
    const remove = double.route('GET', '/v1/items/:name/*rest', (ctx) => ({
      status: 200, headers: {}, body: `${ctx.params.name}|${ctx.params.rest}|${ctx.rawPath}`,
    }));
    assert.equal((await request(at('/v1//items/a%20b/x//y'))).body, 'a b|x/y|/v1//items/a%20b/x//y');
    remove();
    assert.equal((await request(at('/v1/items/a/x'))).status, 404);
  });
});

describe('GraphQL', () => {
  const SESSION = 'query TuiSession { me { username feature_flags } }';
  const FLAGS = ['f_jobs', 'f_spaces', 'f_repos', 'f_images', 'f_veltrin'];

  test('TuiSession answers the signed-in user and flags', async () => {
    const r = await gql(double, SESSION, { token: TOKEN });
    assert.equal(r.status, 200);
    assert.deepEqual(r.json(), { data: { me: { username: 'demo', feature_flags: FLAGS } } });
    assert.deepEqual((await gql(double, SESSION, { token: 'ada-token' })).json().data.me.feature_flags, []);
  });

  test('without a valid token me is null', async () => {
    assert.deepEqual((await gql(double, SESSION)).json(), { data: { me: null } });
    assert.deepEqual((await gql(double, SESSION, { token: 'expired' })).json(), { data: { me: null } });
  });

  test('aliases are honoured, the session splice included', async () => {
    const docs = [
      'query Listing { kavroSession: me { username feature_flags } me { name } }',
      '{ kavroSession: me { username feature_flags } me { name } }',
    ];
    for (const doc of docs) {
      assert.deepEqual((await gql(double, doc, { token: TOKEN })).json(), {
        data: { kavroSession: { username: 'demo', feature_flags: FLAGS }, me: { name: 'Demo User' } },
      }, doc);
    }
    const r = await gql(double, '{ a: me { who: username, t: __typename } b: me { username } }', { token: TOKEN });
    assert.deepEqual(r.json().data, { a: { who: 'demo', t: 'User' }, b: { username: 'demo' } });
  });

  test('fields the data lacks are refused as a validating server does', async () => {
    const r = await gql(double, '{ me { username nope } }', { token: TOKEN });
    assert.deepEqual(r.json(), {
      errors: [{ message: 'Cannot query field "nope" on type "User".', locations: [{ line: 1, column: 17 }] }],
    });

    // An account record without flags plays a server that does not know the field.
    const noFlags = await startDouble({ fixtures: { users: [{ username: 'demo', password: 'x' }] } });
    try {
      const old = await gql(noFlags, SESSION, { token: TOKEN });
      assert.match(old.json().errors[0].message, /Cannot query field "feature_flags"/);
      assert.equal(old.json().data, undefined);
    } finally {
      await noFlags.close();
    }
  });

  test('documents that do not parse get GraphQL errors', async () => {
    const r = await gql(double, '{ me { username ', { token: TOKEN });
    assert.equal(r.status, 200);
    const body = r.json();
    assert.equal(body.data, undefined);
    assert.match(body.errors[0].message, /^Syntax Error/);

    const notJson = await request(double.gqlUrl, { method: 'POST', body: 'query', headers: { 'content-type': 'application/json' } });
    assert.equal(notJson.status, 400);
    assert.equal(typeof notJson.json().errors[0].message, 'string');
    const noQuery = await request(double.gqlUrl, { method: 'POST', body: { variables: {} } });
    assert.equal(noQuery.status, 400);
  });

  test('operations are chosen by name; several need operationName', async () => {
    const doc = 'query A { a: me { username } } query B { b: me { name } }';
    assert.deepEqual((await gql(double, doc, { token: TOKEN, operationName: 'B' })).json(), { data: { b: { name: 'Demo User' } } });
    assert.match((await gql(double, doc, { token: TOKEN })).json().errors[0].message, /operation name/);
    assert.match((await gql(double, doc, { token: TOKEN, operationName: 'C' })).json().errors[0].message, /Unknown operation/);
  });

  test('resolvers get arguments with variables; fragments and @skip/@include apply', async () => {
    const removeField = double.resolveField('echo', (args) => ({ __typename: 'Echo', args, n: args.limit ?? 0 }));
    const removeOp = double.resolveOperation('Special', () => ({ me: { __typename: 'User', username: 'special' } }));
    try {
      const doc = `query Page($limit: Int, $offset: Int, $more: Boolean!) {
        echo(limit: $limit, offset: $offset, tag: "x") { ...F n2: n @include(if: $more) hidden: n @skip(if: true) }
      }
      fragment F on Echo { args n }`;
      const r = await gql(double, doc, { variables: { limit: 200, offset: 400, more: true } });
      assert.deepEqual(r.json(), { data: { echo: { args: { limit: 200, offset: 400, tag: 'x' }, n: 200, n2: 200 } } });

      assert.deepEqual((await gql(double, 'query Special { me { username } }', { token: TOKEN })).json(),
        { data: { me: { username: 'special' } } });
    } finally {
      removeField();
      removeOp();
    }
    assert.match((await gql(double, '{ echo { n } }')).json().errors[0].message, /Cannot query field "echo" on type "Query"/);
  });

  test('fixture roots answer an operation by name', async () => {
    double.state.gql = { operations: { Canned: { items: [{ id: 1, name: 'one', extra: true }, { id: 2, name: 'two' }] } } };
    const r = await gql(double, 'query Canned { items { name } }');
    assert.deepEqual(r.json(), { data: { items: [{ name: 'one' }, { name: 'two' }] } });
  });

  test('values at hand, promised values and failures mix in one list, each failure at its own path', async () => {
    const later = (v) => new Promise((resolve) => setImmediate(() => resolve(v)));
    const entries = [
      { __typename: 'Row', id: 1, name: 'at hand', tags: [{ t: 'a' }, { t: 'b' }] },
      { __typename: 'Row', id: 2, name: () => later('promised'), tags: () => later([{ t: () => later('c') }]) },
      { __typename: 'Row', id: 3, name: () => { throw new Error('no name'); }, tags: [{ t: () => Promise.reject(new Error('no tag')) }] },
      { __typename: 'Row', id: 4, name: () => 'computed', tags: null },
    ];
    const removeField = double.resolveField('rows', () => entries);
    const removeLater = double.resolveField('later', () => later(entries.slice(0, 1)));
    try {
      const r = (await gql(double, '{ rows { id name tags { t } kind: __typename } later { name } }')).json();
      assert.deepEqual(r.data, {
        rows: [
          { id: 1, name: 'at hand', tags: [{ t: 'a' }, { t: 'b' }], kind: 'Row' },
          { id: 2, name: 'promised', tags: [{ t: 'c' }], kind: 'Row' },
          { id: 3, name: null, tags: [{ t: null }], kind: 'Row' },
          { id: 4, name: 'computed', tags: null, kind: 'Row' },
        ],
        later: [{ name: 'at hand' }],
      });
      assert.deepEqual(r.errors.map((e) => [e.message, e.path]).sort(), [
        ['no name', ['rows', 2, 'name']],
        ['no tag', ['rows', 2, 'tags', 0, 't']],
      ]);
      // A field missing from one entry of a list is refused like any other.
      const missing = (await gql(double, '{ rows { id tags { t u } } }')).json();
      assert.equal(missing.data, undefined);
      assert.match(missing.errors[0].message, /Cannot query field "u" on type "Tags"/);
    } finally {
      removeField();
      removeLater();
    }
  });
});

describe('kept answers', () => {
  test('a repeated read is answered as before; writes, resets and new resolvers forget it', async () => {
    const kept = await startDouble({ keepAnswers: true });
    try {
      let asked = 0;
      kept.resolveOperation('Count', () => ({ count: ++asked }));
      let served = 0;
      kept.route('GET', '/v1/counted', () => ({ status: 200, headers: {}, body: String(++served) }));
      const count = async (token = TOKEN) => (await gql(kept, 'query Count { count }', { token })).json().data.count;
      const counted = async (query = '') => Number((await request(`${kept.origin}/v1/counted${query}`, { token: TOKEN })).body);
      const forget = [
        ['a GraphQL mutation', () => gql(kept, 'mutation Nothing { nothing }', { token: TOKEN })],
        ['a REST write, even one refused', () => request(`${kept.origin}/v1/counted`, { method: 'POST', token: TOKEN, body: {} })],
        ['a reset over HTTP', () => request(`${kept.origin}/__double/reset`, { method: 'POST' })],
        ['a state change over HTTP', () => request(`${kept.origin}/__double/state/extra`, { method: 'PUT', body: {} })],
        ['a reset', () => kept.reset()],
        ['a resolver put in', () => kept.resolveField('unused', () => 1)],
      ];
      assert.equal(await count(), 1);
      assert.equal(await count(), 1, 'the same query is answered from the kept answer');
      assert.equal(await count('ada-token'), 2, 'another account asks another question');
      assert.equal(await counted(), 1);
      assert.equal(await counted(), 1, 'the same GET is answered from the kept answer');
      assert.equal(await counted('?page=2'), 2, 'another query string asks another question');
      // An injected failure comes first and leaves the kept answer as it was.
      kept.inject({ operation: 'Count', status: 503, times: 1 });
      assert.equal((await gql(kept, 'query Count { count }', { token: TOKEN })).status, 503);
      assert.equal(await count(), 1);
      assert.equal(kept.log.entries({ path: '/gql' }).filter((e) => e.operation === 'Count').length, 5,
        'kept answers are logged like any other');
      let expected = 2;
      for (const [what, act] of forget) {
        await act();
        expected += 1;
        assert.equal(await count(), expected, `${what} forgets the kept answers`);
        assert.equal(await count(), expected, `after ${what}, answers are kept again`);
      }
    } finally {
      await kept.close();
    }
  });
});

describe('failure injection', () => {
  test('status and body replace the answer for `times` requests', async () => {
    const cases = [
      { rule: { status: 500 }, status: 500, body: { message: 'injected failure' } },
      { rule: { status: 503, body: { error: 'busy' } }, status: 503, body: { error: 'busy' } },
      { rule: { status: 502, body: 'upstream gone' }, status: 502, text: 'upstream gone' },
      { rule: { body: 'not-demo\n' }, status: 200, text: 'not-demo\n' },
    ];
    for (const c of cases) {
      double.inject({ path: '/v1/whoami', times: 2, ...c.rule });
      for (let i = 0; i < 2; i++) {
        const r = await request(at('/v1//whoami'), { token: TOKEN });
        assert.equal(r.status, c.status, JSON.stringify(c.rule));
        if (c.body) assert.deepEqual(r.json(), c.body);
        else assert.equal(r.body, c.text);
      }
      assert.equal((await request(at('/v1/whoami'), { token: TOKEN })).body, 'demo', 'rule used up');
    }
  });

  test('rules match by method, exact path, prefix, regex and GraphQL operation', async () => {
    const cases = [
      { rule: { method: 'GET', path: '/v1/token' }, hit: ['GET', '/v1/token'], miss: ['POST', '/v1/token'] },
      { rule: { path: '/v1/admin/*' }, hit: ['GET', '/v1//admin/profile/overview'], miss: ['GET', '/v1/whoami'] },
      { rule: { prefix: '/v1/admin/' }, hit: ['GET', '/v1/admin/profile/overview'], miss: ['GET', '/v1/token'] },
      { rule: { regex: 'who(am)?i$' }, hit: ['GET', '/v1/whoami'], miss: ['GET', '/v1/token'] },
      { rule: { path: /^\/v1\/tok/ }, hit: ['GET', '/v1/token'], miss: ['GET', '/v1/whoami'] },
    ];
    for (const c of cases) {
      double.clearInjections();
      double.inject({ status: 418, ...c.rule });
      const [hm, hp] = c.hit;
      const [mm, mp] = c.miss;
      assert.equal((await request(at(hp), { method: hm, token: TOKEN })).status, 418, `${JSON.stringify(c.rule)} hits ${hp}`);
      assert.notEqual((await request(at(mp), { method: mm, token: TOKEN, body: mm === 'POST' ? {} : undefined })).status, 418,
        `${JSON.stringify(c.rule)} misses ${mm} ${mp}`);
    }

    double.clearInjections();
    double.inject({ operation: 'TuiSession', status: 200, body: { errors: [{ message: 'boom' }] } });
    assert.deepEqual((await gql(double, 'query TuiSession { me { username } }', { token: TOKEN })).json(), { errors: [{ message: 'boom' }] });
    assert.equal((await gql(double, 'query Other { me { username } }', { token: TOKEN })).json().data.me.username, 'demo');
    // Anonymous documents are named by their first field, past the session splice.
    double.inject({ operation: 'plots', status: 500 });
    assert.equal((await gql(double, '{ kavroSession: me { username } plots { id } }')).status, 500);
  });

  test('a delay alone still gives the normal answer', async () => {
    double.inject({ path: '/v1/whoami', delayMs: 50, times: 1 });
    const r = await request(at('/v1/whoami'), { token: TOKEN });
    assert.equal(r.status, 200);
    assert.equal(r.body, 'demo');
    assert.equal(double.log.entries({ path: '/v1/whoami' })[0].injected, true);
  });

  test('malformed sends JSON cut short; drop closes the connection', async () => {
    double.inject({ path: '/v1/token', malformed: true, times: 1 });
    const bad = await request(at('/v1/token'), { token: TOKEN });
    assert.equal(bad.status, 200);
    assert.equal(bad.headers['content-type'], 'application/json');
    assert.throws(() => bad.json(), SyntaxError);

    double.inject({ path: '/gql', malformed: true, status: 200, body: { data: { me: null } }, times: 1 });
    const badGql = await gql(double, '{ me { username } }');
    assert.equal(badGql.body, '{"data":{"me":null}');

    double.inject({ path: '/v1/whoami', drop: true, delayMs: 10, times: 1 });
    await assert.rejects(request(at('/v1/whoami'), { token: TOKEN }), (e) => ['ECONNRESET', 'ECONNREFUSED'].includes(e.code) || /socket hang up/.test(e.message));
    assert.equal((await request(at('/v1/whoami'), { token: TOKEN })).body, 'demo');
  });

  test('rules are managed over HTTP too', async () => {
    const added = await request(at('/__double/inject'), { method: 'POST', body: { method: 'get', path: '/v1//whoami', status: 429, times: 3 } });
    assert.equal(added.status, 200);
    const { id } = added.json();
    assert.equal((await request(at('/v1/whoami'), { token: TOKEN })).status, 429);
    const [listed] = (await request(at('/__double/inject'))).json();
    assert.equal(listed.id, id);
    assert.equal(listed.hits, 1);
    assert.equal(listed.remaining, 2);

    assert.equal((await request(at(`/__double/inject/${id}`), { method: 'DELETE' })).status, 204);
    assert.equal((await request(at('/v1/whoami'), { token: TOKEN })).status, 200);

    for (const rule of [{ status: 'x' }, { times: 0 }, { regex: '(' }, [1], { delay: 5 }]) {
      const r = await request(at('/__double/inject'), { method: 'POST', body: rule });
      assert.equal(r.status, 400, JSON.stringify(rule));
    }

    await request(at('/__double/inject'), { method: 'POST', body: { path: '/v1/whoami', status: 500 } });
    assert.equal((await request(at('/__double/reset'), { method: 'POST' })).status, 204);
    assert.equal((await request(at('/v1/whoami'), { token: TOKEN })).status, 200);
    assert.deepEqual((await request(at('/__double/inject'))).json(), []);
  });
});

describe('request log', () => {
  test('records method, raw and normalised path, query, headers and body', async () => {
    await request(at('/v1//admin/profile/overview?a=1&b=x%20y&a=2'), { token: TOKEN, headers: { 'user-agent': 'kavro/1.0.1' } });
    await request(at('/v1/token'), { method: 'POST', body: { username: 'demo', password: 'demo-password', token_name: 'n' } });
    await gql(double, 'query TuiSession { me { username } }', { token: TOKEN });

    const [get, post, q] = double.log.entries();
    assert.equal(get.method, 'GET');
    assert.equal(get.path, '/v1//admin/profile/overview');
    assert.equal(get.normalizedPath, '/v1/admin/profile/overview');
    assert.deepEqual(get.query, { a: ['1', '2'], b: 'x y' });
    assert.equal(get.headers.authorization, 'Bearer demo-token');
    assert.equal(get.headers['user-agent'], 'kavro/1.0.1');
    assert.equal(get.body, '');
    assert.deepEqual(JSON.parse(post.body), { username: 'demo', password: 'demo-password', token_name: 'n' });
    assert.equal(q.operation, 'TuiSession');
    assert.deepEqual(double.log.entries({ operation: 'TuiSession' }), [q]);
    assert.deepEqual(double.log.entries({ method: 'post', path: '/v1//token' }), [post]);
  });

  test('is readable and clearable over HTTP, without its own requests', async () => {
    await request(at('/v1/whoami'), { token: TOKEN });
    const viaHttp = (await request(at('/__double/log'))).json();
    assert.deepEqual(viaHttp.map((e) => e.path), ['/v1/whoami']);
    assert.equal((await request(at('/__double/log'), { method: 'DELETE' })).status, 204);
    assert.deepEqual((await request(at('/__double/log'))).json(), []);
    assert.deepEqual(double.log.entries(), []);
  });

  test('keeps binary bodies exactly', async () => {
    const bytes = Buffer.from([0xff, 0x00, 0x80, 0x41]);
    await request(at('/v1/anything'), { method: 'POST', body: bytes });
    assert.deepEqual(Buffer.from(double.log.entries()[0].bodyBase64, 'base64'), bytes);
  });
});

describe('WebSocket upgrades', () => {
  const wsUrl = (p) => `${double.origin.replace(/^http/, 'ws')}${p}`;

  // -> {status} of a refused upgrade, or {ws} once open.
  function connect(p, protocols, headers = {}) {
    return new Promise((resolve, reject) => {
      const ws = new WebSocket(wsUrl(p), protocols, { headers });
      ws.on('unexpected-response', (_req, res) => {
        resolve({ status: res.statusCode });
        ws.terminate();
      });
      ws.on('open', () => resolve({ ws }));
      ws.on('error', reject);
    });
  }

  test('unknown paths are refused with 404', async () => {
    for (const p of ['/ws-events/?EIO=4&transport=websocket', '/ws-cu/other', '/nothing']) {
      assert.equal((await connect(p)).status, 404, p);
    }
  });

  test('a registered path accepts, with its subprotocol, and sees the request', async () => {
    const remove = double.websocket('/ws-test', async (ctx) => {
      const ws = await ctx.accept({ protocol: 'test.v1' });
      ws.on('message', (m) => ws.send(`${ctx.auth?.user.username}:${m}`));
    });
    try {
      const { ws } = await connect('//ws-test?x=1', ['other', 'test.v1'], { authorization: `Bearer ${TOKEN}` });
      assert.equal(ws.protocol, 'test.v1');
      ws.send('hi');
      const [reply] = await once(ws, 'message');
      assert.equal(reply.toString(), 'demo:hi');
      ws.close();
      const [entry] = double.log.entries({ path: '/ws-test' });
      assert.equal(entry.upgrade, 'websocket');
      assert.deepEqual(entry.query, { x: '1' });
      assert.equal(entry.headers.authorization, `Bearer ${TOKEN}`);
    } finally {
      remove();
    }
  });

  test('injection refuses or drops upgrades', async () => {
    const remove = double.websocket('/ws-test', (ctx) => ctx.accept());
    try {
      double.inject({ path: '/ws-test', status: 401, times: 1 });
      assert.equal((await connect('/ws-test')).status, 401);
      double.inject({ path: '/ws-test', drop: true, times: 1 });
      await assert.rejects(connect('/ws-test'));
      const { ws } = await connect('/ws-test');
      ws.close();
    } finally {
      remove();
    }
  });
});

describe('HTTPS', () => {

  test('serves with the test CA\'s certificate', async (t) => {
    const certs = await testCertificates();
    const d = await startDouble({ tls: certs.server });
    t.after(() => d.close());
    assert.match(d.url, /^https:\/\/127\.0\.0\.1:\d+\/v1\/$/);
    const r = await request(`${d.url}whoami`, { token: TOKEN, ca: await readFile(certs.caCert) });
    assert.equal(r.body, 'demo');
    await assert.rejects(request(`${d.url}whoami`, { token: TOKEN }), /self.signed|unable to (get|verify)/i);
  });

  test('the expired and wrong-host certificates are refused for their reason', async (t) => {
    const certs = await testCertificates();
    const ca = await readFile(certs.caCert);
    const cases = [
      { pair: certs.expired, code: 'CERT_HAS_EXPIRED' },
      { pair: certs.wrongHost, code: 'ERR_TLS_CERT_ALTNAME_INVALID' },
    ];
    for (const c of cases) {
      const d = await startDouble({ tls: c.pair });
      t.after(() => d.close());
      await assert.rejects(request(`${d.url}whoami`, { token: TOKEN, ca }), (e) => e.code === c.code);
    }
  });
});

describe('command line', () => {
  const SERVER = path.join(REPO_ROOT, 'tests', 'service', 'server.mjs');

  test('prints its address as one JSON line and stops on SIGTERM', async () => {
    const child = spawn(process.execPath, [SERVER, '--port', '0', '--demo'], { stdio: ['ignore', 'pipe', 'inherit'] });
    try {
      const [line] = await once(readline.createInterface({ input: child.stdout }), 'line');
      const info = JSON.parse(line);
      assert.match(info.url, /^http:\/\/127\.0\.0\.1:\d+\/v1\/$/);
      assert.equal(info.token, 'demo-token');
      assert.equal((await request(`${info.url}whoami`, { token: info.token })).body, 'demo');
      const profile = (await request(`${info.url}/admin/profile/overview`, { token: info.token })).json();
      assert.match(profile.about, /demo/, 'demo data is loaded');
    } finally {
      child.kill('SIGTERM');
    }
    const [code] = await once(child, 'exit');
    assert.equal(code, 0);
  });

  test('refuses unknown arguments with exit code 2', async () => {
    const child = spawn(process.execPath, [SERVER, '--bogus'], { stdio: ['ignore', 'ignore', 'pipe'] });
    let err = '';
    child.stderr.on('data', (c) => { err += c; });
    const [code] = await once(child, 'exit');
    assert.equal(code, 2);
    assert.match(err, /unknown argument: --bogus/);
  });
});

