// `kavro --events`: the live event feed over Socket.IO on Engine.IO 4, against the
// double's hand-written feed on "/ws/" (which can misbehave on demand) and against
// the socket.io package's own server.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import http from 'node:http';
import { after, describe, test } from 'node:test';
import { Server as SocketIoServer } from 'socket.io';
import { useDouble } from './helpers/double.mjs';
import { kavroBin, kavroEnv, makeHome, runKavro } from './helpers/kavro.mjs';

const double = await useDouble();
const TOKEN = 'demo-token';
// A run that a failed assertion left behind must not keep the file from ending.
const running = new Set();
after(() => { for (const child of running) child.kill('SIGKILL'); });

// A running `kavro --events`, its output gathered as it comes.
function startEvents(args, { apiRoot = double.url, token = TOKEN, env = {} } = {}) {
  const home = makeHome();
  const child = spawn(kavroBin(), ['--events', ...args], {
    cwd: home.home,
    env: kavroEnv({ home, token, env: { KAVRO_API_ROOT: apiRoot, ...env } }),
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const run = { child, stdout: '', stderr: '' };
  running.add(child);
  child.on('close', () => running.delete(child));
  const waiters = [];
  const check = () => {
    for (const w of [...waiters]) {
      if (w.predicate(run)) {
        waiters.splice(waiters.indexOf(w), 1);
        w.resolve(run);
      }
    }
  };
  child.stdout.on('data', (c) => { run.stdout += c.toString('utf8'); check(); });
  child.stderr.on('data', (c) => { run.stderr += c.toString('utf8'); check(); });
  run.exited = new Promise((resolve) => child.on('close', (code, signal) => resolve({ code, signal })));
  // Resolves once the output satisfies the predicate (checked on every chunk).
  run.until = (predicate) => new Promise((resolve, reject) => {
    if (predicate(run)) return resolve(run);
    waiters.push({ predicate, resolve });
    run.exited.then(() => {
      if (!predicate(run)) reject(new Error(`kavro exited first\nstdout: ${run.stdout}\nstderr: ${run.stderr}`));
    });
  });
  run.interrupt = async () => {
    child.kill('SIGINT');

    return run.exited;
  };
  return run;
}

const sessionsNow = () => double.events.sessions.length;
// The next session to open from now on.
const nextSession = () => double.events.next('session').then((e) => e.session);
// Resolves once `count` subscriptions arrived on the session.
const subscribed = (session, count) => (session.subscriptions.length >= count
  ? Promise.resolve()
  : double.events.next('subscribed', (e) => e.session === session && session.subscriptions.length >= count));

describe('refusals before connecting', () => {
  test('no pattern, too many patterns and no token end with status 1 and no connection', async () => {
    const distinct = Array.from({ length: 65 }, (_, i) => `u/demo/p/r${i}`);
    const cases = [
      { args: ['--events', '   '], token: TOKEN, stderr: 'Error: No event patterns provided.\n' },
      { args: ['--events', ...distinct], token: TOKEN,
        stderr: 'Error: event connections accept at most 64 distinct patterns (found 65).\n' },
      { args: ['--events', 'u/demo'], token: undefined,
        stderr: 'Error: No authentication token found. Run kavro --init first.\n' },
    ];
    for (const c of cases) {
      const r = await runKavro(c.args, { double, token: c.token });
      assert.equal(r.code, 1, r.stderr);
      assert.equal(r.stderr, c.stderr);
      assert.equal(r.stdout, '');
    }
    assert.equal(double.log.entries({ path: '/ws/' }).length, 0);
  });

  test('64 distinct patterns are accepted, each value sent as typed', async () => {
    const values = [...Array.from({ length: 63 }, (_, i) => `u/demo/p/r${i}`), 'u/demo/p/x', '/u/demo/p/x/'];
    const opened = nextSession();
    const run = startEvents(values);
    const session = await opened;
    await subscribed(session, values.length);
    assert.deepEqual(session.subscriptions, values);
    assert.deepEqual(await run.interrupt(), { code: 0, signal: null });
  });
});

describe('the feed', () => {
  test('subscribes with every pattern, prints events as exact JSON lines and closes cleanly on Ctrl-C', async () => {
    const opened = nextSession();
    const run = startEvents([' u/demo/p/x ', 'u/demo/p/x', '/u/demo/p/x/', '--json', '--debug']);
    const session = await opened;
    await subscribed(session, 3);
    assert.deepEqual(session.subscriptions, ['u/demo/p/x', 'u/demo/p/x', '/u/demo/p/x/']);
    const entry = double.log.entries({ path: '/ws/' }).at(-1);
    assert.equal(entry.rawQuery, 'EIO=4&transport=websocket');
    assert.equal(entry.headers.authorization, `Bearer ${TOKEN}`);
    assert.equal(entry.headers['user-agent'], 'KavroCli/1.0.1 Rust');

    const payloads = [
      { ts: '2026-01-02T03:04:05Z', event_type: 'resource.updated', actor: 'demo', target_fqnp: 'u.demo.p.x', n: 1 },
      { event_type: 'evil\u001b]0;title\u0007', big: 12345678901234567890n.toString(), f: 1.5, z: null },
    ];
    for (const p of payloads) double.events.emit(p);
    await run.until((r) => r.stdout.endsWith('"z":null}\n'));
    // Standard output holds the events alone: the --debug report goes to standard error.
    assert.ok(!run.stdout.includes('System information'), run.stdout);
    assert.deepEqual(run.stdout.trimEnd().split('\n').slice(-payloads.length).map((l) => JSON.parse(l)), payloads);
    assert.ok(run.stdout.includes('"evil\\u001b]0;title\\u0007"'), run.stdout);

    const closed = double.events.next('closed', (e) => e.session === session);
    assert.deepEqual(await run.interrupt(), { code: 0, signal: null });
    await closed;
    // The close frame carried no status code.
    assert.equal(session.closeCode, 1005);
    const origin = double.origin;
    assert.ok(run.stderr.startsWith('System information\n'), run.stderr);
    assert.ok(run.stderr.includes(`Connecting to ${origin}/ws\nPatterns: ["u/demo/p/x", "u/demo/p/x", "/u/demo/p/x/"]\n` +
      `Connected to ${origin}\nServer ack: {"user":"demo",`), run.stderr);
    assert.ok(run.stderr.includes('Subscribed: u/demo/p/x\nSubscribed: u/demo/p/x\nSubscribed: /u/demo/p/x/\n'), run.stderr);
  });

  test('text lines are stripped of terminal controls and coloured with --color', async () => {
    for (const [extra, line] of [
      [[], '2026-01-02 03:04:05 UTC  resource.updated  ada  →  u.ada.p.x\n'],
      [['--color'], '\u001b[2m2026-01-02 03:04:05 UTC\u001b[0m  \u001b[1m\u001b[33mresource.updated\u001b[0m\u001b[0m' +
        '  \u001b[32mada\u001b[0m  \u001b[2m→\u001b[0m  \u001b[36mu.ada.p.x\u001b[0m\n'],
    ]) {
      const opened = nextSession();
      const run = startEvents(['u/ada', ...extra]);
      const session = await opened;
      await subscribed(session, 1);
      double.events.emit({ ts: '2026-01-02T03:04:05Z', event_type: 'resource.updated\u001b[2J\u009b31m', actor: 'ada\u0007', target_fqnp: 'u.ada.p.x' });
      await run.until((r) => r.stdout.endsWith('\n'));
      assert.equal(run.stdout, line);
      assert.deepEqual(await run.interrupt(), { code: 0, signal: null });
    }
  });

  test('answers Engine.IO pings, and a connected event before the namespace answer sends nothing', async () => {
    double.state.events.connectedBeforeJoin = true;
    double.state.events.pingInterval = 20;
    const opened = nextSession();
    const run = startEvents(['u/demo']);
    const session = await opened;
    await double.events.next('frame', (e) => e.session === session && e.text === '3');
    await subscribed(session, 1);
    // An event after the subscription: everything the client sent before it is in.
    double.events.emit({ n: 1 });
    await run.until((r) => r.stdout.endsWith('\n'));
    assert.deepEqual(session.subscriptions, ['u/demo']);
    assert.deepEqual(await run.interrupt(), { code: 0, signal: null });
  });
});

describe('failures', () => {
  test('a 401 upgrade ends with the token hint, without retrying', async () => {
    const r = await runKavro(['--events', 'u/demo'], { double, token: 'wrong-token' });
    assert.equal(r.code, 1);
    assert.equal(r.stderr, ' ! Your kavro token is invalid or has expired.\n   Re-authenticate with:  kavro --init\n');
    assert.equal(double.log.entries({ path: '/ws/' }).length, 1);
  });

  test('429 and 503 upgrades and a dropped connection are retried', async () => {
    for (const rule of [{ status: 503 }, { status: 429 }, { drop: true }]) {
      double.clearInjections();
      double.inject({ path: '/ws/', times: 1, ...rule });
      const before = sessionsNow();
      const opened = nextSession();
      const run = startEvents(['u/demo']);
      await opened;
      assert.equal(sessionsNow(), before + 1);
      if (rule.status) {
        assert.match(run.stderr, new RegExp(`^Connection error: Event connection failed: HTTP error: ${rule.status}`), run.stderr);
      } else {
        assert.match(run.stderr, /^Connection error: Event connection failed: /, run.stderr);
      }
      assert.deepEqual(await run.interrupt(), { code: 0, signal: null });
    }
  });

  test('subscription rejections: transient ones are retried, others end the run', async () => {
    const cases = [
      { reason: 'Channel Unavailable', fatal: false, text: 'Connection error: Event subscription denied: Channel Unavailable\n' },
      { reason: 'forbidden', fatal: true, text: 'Connection error: Event subscription denied: forbidden\n' },
      { reason: 'not-authenticated', fatal: true,
        text: ' ! Your kavro token is invalid or has expired.\n   Re-authenticate with:  kavro --init\n' },
      { reason: 'no\u001b[2Jway', fatal: true, text: 'Connection error: Event subscription denied: noway\n' },
    ];
    for (const c of cases) {
      double.state.events.reject = { 'u/demo': c.reason };
      const run = startEvents(['u/demo']);
      if (c.fatal) {
        assert.deepEqual(await run.exited, { code: 1, signal: null });
        assert.equal(run.stderr, c.text);
      } else {
        await run.until((r) => r.stderr.includes(c.text));
        // Retried: a second connection comes after the wait.
        double.state.events.reject = {};
        const again = nextSession();
        await again;
        assert.deepEqual(await run.interrupt(), { code: 0, signal: null });
        assert.equal(run.stderr, c.text);
      }
    }
  });

  test('a malformed frame is reported and the feed reconnects', async () => {
    const opened = nextSession();
    const run = startEvents(['u/demo', '--json']);
    const session = await opened;
    await subscribed(session, 1);
    const again = nextSession();
    double.events.sendRaw('42');
    await run.until((r) => r.stderr.includes('Connection error: invalid Socket.IO event: '));
    const second = await again;
    await subscribed(second, 1);
    double.events.emit({ after: true });
    await run.until((r) => r.stdout.endsWith('\n'));
    assert.equal(run.stdout, '{"after":true}\n');
    assert.deepEqual(await run.interrupt(), { code: 0, signal: null });
  });

  test('a silent half-open connection is given up at the heartbeat deadline', async () => {
    Object.assign(double.state.events, { silentAfterOpen: true, pingInterval: 100, pingTimeout: 100 });
    const opened = nextSession();
    const run = startEvents(['u/demo']);
    await opened;
    const again = nextSession();
    await run.until((r) => r.stderr.includes('Connection error: event read failed: read timed out'));
    await again;
    assert.deepEqual(await run.interrupt(), { code: 0, signal: null });
  });

  test('Ctrl-C while waiting to reconnect ends with status 0', async () => {
    double.inject({ path: '/ws/', status: 503 });
    const run = startEvents(['u/demo']);
    await run.until((r) => r.stderr.includes('Connection error: '));
    assert.deepEqual(await run.interrupt(), { code: 0, signal: null });
  });
});

describe('against the socket.io server', () => {
  test('connects, subscribes and prints the events it emits', async () => {
    const server = http.createServer();
    const io = new SocketIoServer(server, { path: '/ws/', transports: ['websocket'] });
    const seen = [];
    io.on('connection', (socket) => {
      seen.push(socket.handshake.headers.authorization);
      socket.emit('connected', { user: 'demo' });
      socket.on('subscribe_events', (body) => {
        socket.emit('subscribe_ok', { subscription: body.subscription });
        socket.emit('event', { event_type: 'resource.created', subscription: body.subscription, n: [1, 2] });
      });
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    try {
      const { port } = server.address();
      const run = startEvents(['u/demo/p/x', '--json'], { apiRoot: `http://127.0.0.1:${port}/v1/` });
      await run.until((r) => r.stdout.endsWith('\n'));
      assert.equal(run.stdout, '{"event_type":"resource.created","subscription":"u/demo/p/x","n":[1,2]}\n');
      assert.deepEqual(seen, [`Bearer ${TOKEN}`]);
      assert.deepEqual(await run.interrupt(), { code: 0, signal: null });
      assert.equal(run.stderr, '');
    } finally {
      io.close();
      server.close();
    }
  });
});
