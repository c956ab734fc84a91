// Raw requests (--get/--post/--put/--delete) and GraphQL documents (--gql) against the
// double: what is sent, what is printed and the exit codes.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { useDouble } from './helpers/double.mjs';
import { kavroBin, kavroEnv, makeHome, runKavro } from './helpers/kavro.mjs';

const double = await useDouble();
const TOKEN = 'demo-token';
const kavro = (args, opts = {}) => runKavro(args, { double, token: TOKEN, ...opts });

// The bytes of standard output exactly, for bodies that are not UTF-8.
function runBytes(args, { env = {}, input = '' } = {}) {
  const home = makeHome();
  return new Promise((resolve, reject) => {
    const child = spawn(kavroBin(), args, { cwd: home.home, env: kavroEnv({ home, double, token: TOKEN, env }) });
    const out = [];
    const err = [];
    child.stdout.on('data', (c) => out.push(c));
    child.stderr.on('data', (c) => err.push(c));
    child.on('error', reject);
    child.on('close', (code) => resolve({ code, stdout: Buffer.concat(out), stderr: Buffer.concat(err).toString() }));
    child.stdin.end(input);
  });
}

function only(entries) {
  assert.equal(entries.length, 1, JSON.stringify(entries.map((e) => `${e.method} ${e.path}`)));
  return entries[0];
}

describe('raw requests', () => {
  test('GET prints the body with a line end and sends the profile credentials', async () => {
    double.route('GET', '/v1/files/report', () => ({ status: 200, headers: { 'content-type': 'application/json' }, body: '{"a":1}' }));
    const r = await kavro(['--get', '/files/report']);
    assert.equal(r.code, 0, r.stderr);
    assert.equal(r.stdout, '{"a":1}\n');
    assert.equal(r.stderr, '');
    const sent = only(double.log.entries({ method: 'GET', path: '/v1/files/report' }));
    assert.equal(sent.headers.authorization, `Bearer ${TOKEN}`);
    assert.match(sent.headers['user-agent'], /^KavroCli\/1\.0\.1 Rust \(linux\/[a-z0-9_]+\)$/);
  });

  test('leading slashes of PATH do not change the URL', async () => {
    double.route('GET', '/v1/files/a', () => ({ status: 200, headers: {}, body: 'x\n' }));
    for (const p of ['files/a', '/files/a', '///files/a']) {
      double.log.clear();
      const r = await kavro(['--get', p]);
      assert.equal(r.code, 0, r.stderr);
      assert.equal(r.stdout, 'x\n', p);
      assert.equal(only(double.log.entries({ method: 'GET' })).path, '/v1/files/a', p);
    }
  });

  test('error statuses print the body as it came and exit 1', async () => {
    const missing = await kavro(['--get', '/no/such/thing']);
    assert.equal(missing.code, 1);
    assert.equal(missing.stdout, '{"message":"Not Found"}\n');
    assert.equal(missing.stderr, '');

    double.inject({ method: 'GET', path: '/v1/files/broken', status: 500, body: 'internal trouble' });
    const broken = await kavro(['--get', 'files/broken']);
    assert.equal(broken.code, 1);
    assert.equal(broken.stdout, 'internal trouble\n');
  });

  test('a body that is not UTF-8 reaches standard output byte for byte', async () => {
    const bytes = Buffer.from([0xff, 0xfe, 0x00, 0x41, 0xc3, 0x28, 0x0a]);
    double.route('GET', '/v1/files/blob', () => ({ status: 200, headers: { 'content-type': 'application/octet-stream' }, body: bytes }));
    const r = await runBytes(['--get', '/files/blob']);
    assert.equal(r.code, 0, r.stderr);
    assert.deepEqual(r.stdout, bytes);

    const noLineEnd = Buffer.from([0x80, 0x81]);
    double.route('GET', '/v1/files/blob2', () => ({ status: 200, headers: {}, body: noLineEnd }));
    const r2 = await runBytes(['--get', '/files/blob2']);
    assert.deepEqual(r2.stdout, Buffer.concat([noLineEnd, Buffer.from('\n')]));
  });

  test('an empty body prints nothing', async () => {
    double.route('DELETE', '/v1/files/gone', () => ({ status: 204, headers: {}, body: '' }));
    const r = await kavro(['--delete', '/files/gone']);
    assert.equal(r.code, 0, r.stderr);
    assert.equal(r.stdout, '');
    assert.equal(only(double.log.entries({ method: 'DELETE' })).path, '/v1/files/gone');
  });

  test('DATA from the argument, a file or standard input, with its content type', async () => {
    double.route('POST', '/v1/files/*rest', (ctx) => ({ status: 200, headers: {}, body: 'ok' }));
    double.route('PUT', '/v1/files/*rest', (ctx) => ({ status: 200, headers: {}, body: 'ok' }));
    const home = makeHome();
    fs.writeFileSync(path.join(home.home, 'data.json'), '{"x": [1, 2]}');
    fs.writeFileSync(path.join(home.home, 'table.CSV'), 'a,b\n1,2\n');

    const cases = [
      { args: ['--post', '/files/a', 'hello'], body: 'hello', type: 'text/plain' },
      { args: ['--post', '/files/a', '@data.json'], body: '{"x": [1, 2]}', type: 'application/json' },
      { args: ['--post', '/files/a', '@~/table.CSV'], body: 'a,b\n1,2\n', type: 'text/csv' },
      { args: ['--post', '/files/a', '@data.json', '--type', 'application/vnd.kavro+json'], body: '{"x": [1, 2]}', type: 'application/vnd.kavro+json' },
      { args: ['--post', '/files/a'], input: 'piped text', body: 'piped text', type: 'text/plain' },
      { args: ['--put', '/files/b', 'a@b'], body: 'a@b', type: 'text/plain' },
    ];
    for (const c of cases) {
      double.log.clear();
      const r = await kavro(c.args, { home, input: c.input ?? '' });
      assert.equal(r.code, 0, `${c.args.join(' ')}: ${r.stderr}`);
      assert.equal(r.stdout, 'ok\n');
      const sent = only(double.log.entries({ method: c.args[0].slice(2).toUpperCase() }));
      assert.equal(sent.body.toString(), c.body, c.args.join(' '));
      assert.equal(sent.headers['content-type'], c.type, c.args.join(' '));
    }
  });

  test('refusals before any request', async () => {
    const home = makeHome();
    const cases = [
      { args: ['--get', 'a', '--delete', 'b'], err: 'Error: --get, --delete cannot be combined; use only one at a time\n' },
      { args: ['--get', 'a', '-p'], err: 'Error: --get must be used in isolation (no other -p/-g/-m/-j/-d/-u/-O/-G/--gql/etc.)\n' },
      { args: ['--post', 'a', '-O', 'acme'], err: 'Error: --post must be used in isolation (no other -p/-g/-m/-j/-d/-u/-O/-G/--gql/etc.)\n' },
      { args: ['--post', 'a', '@missing.json'], err: 'The supplied input file "missing.json" does not exist.\n' },
      { args: ['--post', 'a', 'b', 'c'], err: 'Error: --post accepts 1 or 2 arguments (PATH [DATA])\n' },
    ];
    for (const c of cases) {
      const r = await kavro(c.args, { home });
      assert.equal(r.code, 1, c.args.join(' '));
      assert.equal(r.stderr, c.err, c.args.join(' '));
      assert.equal(r.stdout, '');
    }
    assert.equal(double.log.entries().length, 0);
  });

  test('without credentials nothing is sent', async () => {
    const r = await runKavro(['--get', '/files/a'], { double });
    assert.equal(r.code, 1);
    assert.match(r.stderr, /^No kavro credentials found\./);
    assert.equal(double.log.entries().length, 0);
  });

  test('a service that cannot be reached is a failure with the context', async () => {
    const r = await runKavro(['--get', '/files/a'], { token: TOKEN, env: { KAVRO_API_ROOT: 'http://127.0.0.1:9/v1/' } });
    assert.equal(r.code, 1);
    assert.match(r.stderr, /^Raw HTTP request failed: .+\n$/);
  });

  test('a reader that goes away ends the output quietly', async () => {
    const lines = Array.from({ length: 200000 }, (_, i) => `line ${i}`).join('\n');
    double.route('GET', '/v1/files/lines', () => ({ status: 200, headers: {}, body: lines }));
    const home = makeHome();
    const env = kavroEnv({ home, double, token: TOKEN });
    const r = await new Promise((resolve) => {
      const child = spawn('bash', ['-c', '"$0" --get /files/lines | head -1; echo "status=${PIPESTATUS[0]}" >&2', kavroBin()], { env, cwd: home.home });
      let out = '';
      let err = '';
      child.stdout.on('data', (c) => (out += c));
      child.stderr.on('data', (c) => (err += c));
      child.on('close', () => resolve({ out, err }));
    });
    assert.equal(r.out, 'line 0\n');
    assert.equal(r.err, 'status=0\n');
  });
});

describe('GraphQL documents', () => {
  test('the answer is printed with two-space indentation', async () => {
    const r = await kavro(['--gql', 'query { me { username } }']);
    assert.equal(r.code, 0, r.stderr);
    assert.equal(r.stdout, '{\n  "data": {\n    "me": {\n      "username": "demo"\n    }\n  }\n}\n');
    const sent = only(double.log.entries({ path: '/gql' }));
    assert.deepEqual(JSON.parse(sent.body.toString()), { query: 'query { me { username } }' });
  });

  test('an answer with errors is printed whole and exits 0', async () => {
    const r = await kavro(['--gql', '{ me { nosuchfield } }']);
    assert.equal(r.code, 0, r.stderr);
    const answer = JSON.parse(r.stdout);
    assert.ok(Array.isArray(answer.errors) && answer.errors.length > 0, r.stdout);
    assert.match(answer.errors[0].message, /nosuchfield/);
  });

  test('documents from a file and from standard input', async () => {
    const home = makeHome();
    fs.writeFileSync(path.join(home.home, 'me.graphql'), '{ me { username } }');
    const fromFile = await kavro(['--gql', '@me.graphql'], { home });
    assert.equal(fromFile.code, 0, fromFile.stderr);
    assert.equal(JSON.parse(fromFile.stdout).data.me.username, 'demo');

    const fromStdin = await kavro(['--gql'], { input: '{ me { username } }' });
    assert.equal(fromStdin.code, 0, fromStdin.stderr);
    assert.equal(JSON.parse(fromStdin.stdout).data.me.username, 'demo');

    fs.writeFileSync(path.join(home.home, 'bad.graphql'), Buffer.from([0x7b, 0x20, 0xff, 0x7d]));
    const bad = await kavro(['--gql', '@bad.graphql'], { home });
    assert.equal(bad.code, 1);
    assert.equal(bad.stderr, 'GraphQL query file was not UTF-8: invalid utf-8 sequence of 1 bytes from index 2\n');
  });

  test('a failed exchange is an error text', async () => {
    double.inject({ path: '/gql', status: 500, body: { message: 'gateway down' } });
    const r = await kavro(['--gql', '{ me { username } }']);
    assert.equal(r.code, 1);
    assert.equal(r.stdout, '');
    assert.match(r.stderr, /gateway down/);
  });
});
