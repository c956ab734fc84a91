// Hostile answers and hostile surroundings through the binary: redirects of every
// kind (on the same origin and to another port), loops and endless chains, TLS
// handshakes that fail before any certificate is seen, standard streams that are
// closed or full.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import net from 'node:net';
import { after, describe, test } from 'node:test';
import { startDouble, useDouble } from './helpers/double.mjs';
import { kavroBin, kavroEnv, makeHome, runKavro } from './helpers/kavro.mjs';

const double = await useDouble();
// Another origin: the same host on another port.
const other = await startDouble();
after(() => other.close());

const TOKEN = 'demo-token';
const kavro = (args, opts = {}) => runKavro(args, { double, token: TOKEN, ...opts });

const redirect = (status, location) => ({ status, headers: { location }, body: 'moved elsewhere' });
const requests = (d) => d.log.entries().map((e) => ({
  method: e.method,
  path: `${e.path}${e.rawQuery ? `?${e.rawQuery}` : ''}`,
  auth: e.headers.authorization ?? null,
  body: e.body,
}));
const BEARER = `Bearer ${TOKEN}`;

describe('redirects', () => {
  test('each status keeps or changes the method, and the token stays on the API origin', async () => {
    const cases = [
      {
        name: '302 on the same origin is followed with the token',
        args: ['--get', '/files/old'],
        setup: () => double.inject({ method: 'GET', path: '/v1/files/old', ...redirect(302, '/v1/files/new') }),
        stdout: 'arrived\n',
        here: [
          { method: 'GET', path: '/v1/files/old', auth: BEARER, body: '' },
          { method: 'GET', path: '/v1/files/new', auth: BEARER, body: '' },
        ],
        there: [],
      },
      {
        // A write made a GET elsewhere would look done while nothing was written.
        name: '301 on a POST is an error naming the status and the place',
        args: ['--post', '/files/old', 'hello'],
        setup: () => double.inject({ method: 'POST', path: '/v1/files/old', ...redirect(301, '/v1/files/new') }),
        code: 1,
        stdout: '',
        stderr: `301 Moved Permanently to ${double.url}files/new: a POST is not repeated as a GET at the new place`,
        here: [{ method: 'POST', path: '/v1/files/old', auth: BEARER, body: 'hello' }],
        there: [],
      },
      {
        name: '303 on a PUT is an error',
        args: ['--put', '/files/old', 'hello'],
        setup: () => double.inject({ method: 'PUT', path: '/v1/files/old', ...redirect(303, '/v1/files/new') }),
        code: 1,
        stdout: '',
        stderr: `303 See Other to ${double.url}files/new: a PUT is not repeated as a GET at the new place`,
        here: [{ method: 'PUT', path: '/v1/files/old', auth: BEARER, body: 'hello' }],
        there: [],
      },
      {
        name: '302 on a DELETE is an error',
        args: ['--delete', '/files/old'],
        setup: () => double.inject({ method: 'DELETE', path: '/v1/files/old', ...redirect(302, '/v1/files/new') }),
        code: 1,
        stdout: '',
        stderr: `302 Found to ${double.url}files/new: a DELETE is not repeated as a GET at the new place`,
        here: [{ method: 'DELETE', path: '/v1/files/old', auth: BEARER, body: '' }],
        there: [],
      },
      {
        name: '307 keeps the method and the body',
        args: ['--put', '/files/old', 'hello'],
        setup: () => double.inject({ method: 'PUT', path: '/v1/files/old', ...redirect(307, '/v1/files/new') }),
        stdout: 'arrived by PUT: hello\n',
        here: [
          { method: 'PUT', path: '/v1/files/old', auth: BEARER, body: 'hello' },
          { method: 'PUT', path: '/v1/files/new', auth: BEARER, body: 'hello' },
        ],
        there: [],
      },
      {
        name: '302 to another port goes there without the token',
        args: ['--get', '/files/old'],
        setup: () => double.inject({ method: 'GET', path: '/v1/files/old', ...redirect(302, `${other.url}files/new`) }),
        stdout: 'arrived\n',
        here: [{ method: 'GET', path: '/v1/files/old', auth: BEARER, body: '' }],
        there: [{ method: 'GET', path: '/v1/files/new', auth: null, body: '' }],
      },
      {
        name: '308 to another port keeps the POST and its body, without the token',
        args: ['--post', '/files/old', 'hello'],
        setup: () => double.inject({ method: 'POST', path: '/v1/files/old', ...redirect(308, `${other.url}files/new`) }),
        stdout: 'arrived by POST: hello\n',
        here: [{ method: 'POST', path: '/v1/files/old', auth: BEARER, body: 'hello' }],
        there: [{ method: 'POST', path: '/v1/files/new', auth: null, body: 'hello' }],
      },
      {
        name: '301 to another port on a POST goes nowhere',
        args: ['--post', '/files/old', 'hello'],
        setup: () => double.inject({ method: 'POST', path: '/v1/files/old', ...redirect(301, `${other.url}files/new`) }),
        code: 1,
        stdout: '',
        stderr: `301 Moved Permanently to ${other.url}files/new: a POST is not repeated as a GET at the new place`,
        here: [{ method: 'POST', path: '/v1/files/old', auth: BEARER, body: 'hello' }],
        there: [],
      },
      {
        name: 'a chain that comes back from another port stays without the token',
        args: ['--get', '/files/old'],
        setup: () => {
          double.inject({ method: 'GET', path: '/v1/files/old', ...redirect(307, `${other.url}files/bounce`) });
          other.inject({ method: 'GET', path: '/v1/files/bounce', ...redirect(307, `${double.url}files/new`) });
        },
        stdout: 'arrived\n',
        here: [
          { method: 'GET', path: '/v1/files/old', auth: BEARER, body: '' },
          { method: 'GET', path: '/v1/files/new', auth: null, body: '' },
        ],
        there: [{ method: 'GET', path: '/v1/files/bounce', auth: null, body: '' }],
      },
    ];
    const arrive = (ctx) => ({
      status: 200,
      headers: { 'content-type': 'text/plain' },
      body: ctx.method === 'GET' ? 'arrived' : `arrived by ${ctx.method}: ${ctx.text()}`,
    });
    for (const d of [double, other]) {
      for (const method of ['GET', 'POST', 'PUT']) d.route(method, '/v1/files/new', arrive);
    }
    for (const c of cases) {
      double.reset({ state: false });
      other.reset({ state: false });
      c.setup();
      const r = await kavro(c.args);
      assert.equal(r.code, c.code ?? 0, `${c.name}: ${r.stderr}`);
      assert.equal(r.stdout, c.stdout, c.name);
      if (c.stderr) assert.ok(r.stderr.includes(c.stderr), `${c.name}: ${r.stderr}`);
      assert.deepEqual(requests(double), c.here, c.name);
      assert.deepEqual(requests(other), c.there, c.name);
    }
  });

  test('a listing follows its GraphQL endpoint as HTTP says', async () => {
    // 308 keeps the POST: the listing arrives.
    double.inject({ method: 'POST', path: '/gql', times: 1, ...redirect(308, '/gql?moved') });
    const moved = await kavro(['-p']);
    assert.equal(moved.code, 0, moved.stderr);
    const [first, second] = double.log.entries({ path: '/gql' });
    assert.equal(second.rawQuery, 'moved');
    assert.equal(second.method, 'POST');
    assert.equal(second.body, first.body);
    assert.equal(second.headers.authorization, BEARER);

    // 301 would make the POST a GET: the redirect is the error, and nothing follows it.
    double.reset({ state: false });
    double.inject({ method: 'POST', path: '/gql', times: 1, ...redirect(301, '/gql?moved') });
    const refused = await kavro(['-p']);
    assert.equal(refused.code, 1);
    assert.doesNotMatch(refused.stderr, /EOF while parsing/);
    assert.match(refused.stderr, /301 Moved Permanently to \S*\/gql\?moved: a POST is not repeated as a GET/);
    assert.equal(double.log.entries({ path: '/gql' }).length, 1);
  });

  test('loops, endless chains and unusable targets end with the status and the target', async () => {
    double.route('GET', '/v1/hop/:n', (ctx) => redirect(302, `/v1/hop/${Number(ctx.params.n) + 1}`));
    const cases = [
      {
        args: ['--get', '/loop'],
        setup: () => double.inject({ path: '/v1/loop', ...redirect(302, '/v1/loop') }),
        error: `Raw HTTP request failed: redirect loop: 302 Found to ${double.url}loop, which was already requested`,
        sent: 1,
      },
      {
        args: ['--get', '/hop/0'],
        setup: () => {},
        error: `Raw HTTP request failed: too many redirects (more than 10): 302 Found to ${double.url}hop/11`,
        sent: 11,
      },
      {
        args: ['--get', '/bare'],
        setup: () => double.inject({ path: '/v1/bare', status: 302, body: '' }),
        error: 'Raw HTTP request failed: 302 Found without a Location header',
        sent: 1,
      },
      {
        args: ['--get', '/ftp'],
        setup: () => double.inject({ path: '/v1/ftp', ...redirect(301, 'ftp://127.0.0.1/x') }),
        error: 'Raw HTTP request failed: 301 Moved Permanently to ftp://127.0.0.1/x: only http and https URLs are followed',
        sent: 1,
      },
      {
        args: ['--get', '/port'],
        setup: () => double.inject({ path: '/v1/port', ...redirect(302, 'http://127.0.0.1:99999/v1/') }),
        error: 'Raw HTTP request failed: 302 Found to `http://127.0.0.1:99999/v1/`, which is not a usable URL: ' +
          'Port number was not a decimal number between 0 and 65535',
        sent: 1,
      },
    ];
    for (const c of cases) {
      double.reset({ state: false });
      c.setup();
      const r = await kavro(c.args);
      assert.equal(r.code, 1, c.args.join(' '));
      assert.equal(r.stdout, '', c.args.join(' '));
      assert.equal(r.stderr, `${c.error}\n`);
      assert.equal(double.log.entries().length, c.sent, c.args.join(' '));
    }
  });
});

// A TCP server that reads the client's hello and then misbehaves.
async function handshakeServer(act) {
  const server = net.createServer((socket) => {
    socket.on('error', () => {});
    socket.once('data', () => act(socket));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { port: server.address().port, close: () => new Promise((resolve) => server.close(resolve)) };
}

describe('TLS handshakes that fail before the certificate', () => {
  test('are reported as the handshake failure, not as an unknown authority', async () => {
    const cases = [
      { name: 'a plain HTTP port', port: double.port, failure: 'wrong version number' },
      { name: 'a reset', act: (s) => s.resetAndDestroy(), failure: 'Connection reset by peer' },
      {
        name: 'a fatal alert',
        act: (s) => s.end(Buffer.from([0x15, 0x03, 0x03, 0x00, 0x02, 0x02, 0x28])),
        failure: 'alert handshake failure',
      },
    ];
    for (const c of cases) {
      const server = c.act ? await handshakeServer(c.act) : null;
      const port = server ? server.port : c.port;
      try {
        const r = await runKavro(['--get', 'whoami'], {
          token: TOKEN, env: { KAVRO_API_ROOT: `https://127.0.0.1:${port}/v1/` },
        });
        assert.equal(r.code, 1, c.name);
        assert.match(r.stderr, /^Raw HTTP request failed: TLS handshake with 127\.0\.0\.1 failed: /, c.name);
        assert.ok(r.stderr.includes(c.failure), `${c.name}: ${r.stderr}`);
        assert.doesNotMatch(r.stderr, /certificate|trust store|ca-bundle/, c.name);
      } finally {
        await server?.close();
      }
    }
  });
});

// A loopback HTTP server that answers every request at once and keeps every byte it
// received; `settled()` waits until each connection has been closed by the client,
// after which nothing more can arrive.
async function recordingServer({ status = 200, body = 'alice' } = {}) {
  const connections = [];
  const server = net.createServer((socket) => {
    const seen = { bytes: '', closed: null };
    seen.closed = new Promise((resolve) => socket.on('close', resolve));
    connections.push(seen);
    socket.on('error', () => {});
    socket.on('data', (chunk) => {
      seen.bytes += chunk.toString('latin1');
      if (seen.bytes.includes('\r\n\r\n') && !seen.answered) {
        seen.answered = true;
        socket.write(`HTTP/1.1 ${status} X\r\nContent-Type: text/plain\r\nContent-Length: ${body.length}\r\n\r\n${body}`);
      }
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}/v1/`,
    received: async () => {
      await Promise.all(connections.map((c) => c.closed));
      return connections.map((c) => c.bytes).join('');
    },
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

// Runs kavro through the shell, with a redirection applied to its descriptors. A run
// that has not ended after `timeoutMs` is killed and reported with timedOut: true.
function runRedirected(redirection, args, { env = {}, timeoutMs = 30_000 } = {}) {
  const home = makeHome();
  return new Promise((resolve, reject) => {
    const child = spawn('/bin/sh', ['-c', `exec "$0" "$@" ${redirection}`, kavroBin(), ...args], {
      cwd: home.home,
      env: kavroEnv({ home, token: TOKEN, env }),
      stdio: ['pipe', 'pipe', 'pipe'],
    });
    const out = [];
    const err = [];
    let timedOut = false;
    const guard = setTimeout(() => {
      timedOut = true;
      child.kill('SIGKILL');
    }, timeoutMs);
    child.stdout.on('data', (c) => out.push(c));
    child.stderr.on('data', (c) => err.push(c));
    child.on('error', reject);
    child.on('close', (code) => {
      clearTimeout(guard);
      resolve({ code, timedOut, stdout: Buffer.concat(out).toString(), stderr: Buffer.concat(err).toString() });
    });
    child.stdin.end();
  });
}

describe('standard streams', () => {
  // A closed descriptor would go to the first file or socket opened (libcurl's own
  // wake-up socket pair, which nobody reads): a large answer written there fills it
  // and the write fails ("Resource temporarily unavailable"), or a small one vanishes
  // into it. Opened on /dev/null, the output is dropped and the run ends as it would
  // have.
  test('a closed standard stream never becomes a file or socket of the program', async () => {
    const big = 'a'.repeat(1 << 20);
    const cases = [
      // A closed standard output is remembered: the first output write fails as coreutils' do.
      { redirection: '>&-', args: ['--get', 'whoami'], body: big, code: 1 },
      { redirection: '2>&-', args: ['--get', 'whoami'], status: 404, body: JSON.stringify({ message: big }), code: 1 },
      { redirection: '<&-', args: ['--post', 'files/a'], code: 0, sentBody: '' },
      { redirection: '<&- >&- 2>&-', args: ['--get', 'whoami'], body: big, code: 1 },
    ];
    for (const c of cases) {
      const server = await recordingServer({ status: c.status, body: c.body });
      try {
        const r = await runRedirected(c.redirection, c.args, { env: { KAVRO_API_ROOT: server.url } });
        assert.equal(r.timedOut, false, c.redirection);
        assert.equal(r.code, c.code, `${c.redirection}: ${r.stderr}`);
        const received = await server.received();
        // One request, and nothing of what kavro printed after it.
        assert.equal(received.match(/ HTTP\/1\.1\r\n/g)?.length, 1, `${c.redirection}: ${JSON.stringify(received)}`);
        const afterHead = received.slice(received.indexOf('\r\n\r\n') + 4);
        assert.equal(afterHead, c.sentBody ?? '', `${c.redirection}: ${JSON.stringify(received)}`);
      } finally {
        await server.close();
      }
    }
  });

  test('output into a full device fails with the write error', async () => {
    const full = 'No space left on device (os error 28)';
    const cases = [
      { args: ['--version'], error: `Error: Could not write to standard output: ${full}\n` },
      { args: ['--help'], error: `Error: Could not write to standard output: ${full}\n` },
      { args: ['-p'], error: `Could not write resource list: ${full}\n`, double: true },
    ];
    for (const c of cases) {
      const env = c.double ? { KAVRO_API_ROOT: double.url } : {};
      const r = await runRedirected('>/dev/full', c.args, { env });
      assert.equal(r.code, 1, c.args.join(' '));
      assert.equal(r.stderr, c.error, c.args.join(' '));
    }
  });
});
