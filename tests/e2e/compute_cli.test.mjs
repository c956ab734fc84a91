// Commands run on a remote computer (`-c NAME -R -- COMMAND…`) against the double's
// compute endpoint: what is sent, what reaches standard output and error, exit codes.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { randomBytes, createHash } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { useDouble } from './helpers/double.mjs';
import { kavroBin, kavroEnv, makeHome } from './helpers/kavro.mjs';

const double = await useDouble();
const TOKEN = 'ada-token';
const NOTICE = 'kavro: waiting for the computer connection...\n';

// Runs kavro with raw byte streams. `whileRunning(child)` may act on the child once it
// started (signals, pausing its output); it is awaited before the result.
function run(args, { token = TOKEN, input = Buffer.alloc(0), whileRunning, keepStdinOpen = false } = {}) {
  const home = makeHome();
  return new Promise((resolve, reject) => {
    const child = spawn(kavroBin(), args, { cwd: home.home, env: kavroEnv({ home, double, token }) });
    const out = [];
    const err = [];
    child.stdout.on('data', (c) => out.push(c));
    child.stderr.on('data', (c) => err.push(c));
    child.stdin.on('error', () => {});
    child.on('error', reject);
    const acting = whileRunning ? whileRunning(child) : Promise.resolve();
    child.on('close', async (code, signal) => {
      await acting;
      const errBytes = Buffer.concat(err);
      resolve({ code, signal, stdout: Buffer.concat(out), stderrBytes: errBytes, stderr: errBytes.toString() });
    });
    if (keepStdinOpen) child.stdin.write(input);
    else child.stdin.end(input);
  });
}

const remote = (command, options) => run(['-c', 'box', '-u', 'ada', '-R', '--', ...command], options);
const sessions = () => double.state.computers.sessions;

// Polls the double's state (bounded) until `ready()` holds.
async function until(ready, what) {
  for (let i = 0; i < 2000; i++) {
    if (ready()) return;
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
  throw new Error(`timed out waiting for ${what}`);
}

describe('remote runs', () => {
  test('sends one exec open request with the upgrade headers and prints the output', async () => {
    const r = await remote(['echo', 'hello', 'wörld']);
    assert.equal(r.stderr, '');
    assert.equal(r.code, 0);
    assert.equal(r.stdout.toString(), 'hello wörld\n');
    assert.equal(sessions().length, 1);
    const [session] = sessions();
    assert.equal(session.headers['sec-websocket-protocol'], 'kavro.compute.v1');
    assert.equal(session.headers.authorization, 'Bearer ada-token');
    assert.equal(session.headers['user-agent'], 'KavroCli/1.0.1 Rust');
    const [open] = session.opens;
    assert.match(open.request_id, /^kq-[0-9a-f]{16}$/);
    assert.deepEqual(Object.keys(open), ['type', 'request_id', 'target', 'kind', 'mode', 'command', 'args', 'cwd', 'timeout_seconds']);
    assert.deepEqual({ ...open, request_id: 'x' }, {
      type: 'open', request_id: 'x', target: '/v1/users/ada/code/computers/box', kind: 'exec', mode: 'argv',
      command: 'echo', args: ['hello', 'wörld'], cwd: '', timeout_seconds: 600,
    });
  });

  test('exit statuses become exit codes', async () => {
    const cases = [
      [['exit', '0'], 0],
      [['exit', '7'], 7],
      [['exit', '256'], 0],
      [['kill', 'KILL'], 137],
      [['kill', 'TERM'], 143],
      [['kill', 'HUP'], 129],
      [['kill', 'USR1'], 255],
      [['closed'], 0],
    ];
    for (const [command, code] of cases) {
      const r = await remote(command);
      assert.equal(r.code, code, `${command.join(' ')}: ${r.stderr}`);
      assert.equal(r.stderr, '', command.join(' '));
    }
  });

  test('a reader that goes away ends the run quietly with 0, as for every other command', async () => {
    const r = await remote(['bytes', '200000000', '65536'], {
      whileRunning: (child) => new Promise((resolve) => {
        child.stdout.once('data', () => {
          child.stdout.destroy();
          resolve();
        });
      }),
    });
    assert.equal(r.code, 0, r.stderr);
    assert.doesNotMatch(r.stderr, /could not write/);
  });

  test('output bytes reach stdout and stderr exactly as sent', async () => {
    const r = await remote(['binary']);
    assert.equal(r.code, 0, r.stderr);
    const all = Buffer.from([...Array(256).keys()]);
    assert.deepEqual(r.stdout, all);
    assert.deepEqual(r.stderrBytes, Buffer.from(all).reverse());
  });

  test('standard input is relayed, its end included', async () => {
    const input = randomBytes(300_000);
    const r = await remote(['cat'], { input });
    assert.equal(r.code, 0, r.stderr);
    assert.equal(r.stdout.length, input.length);
    assert.ok(r.stdout.equals(input));
    const received = sessions()[0].received;
    const frames = received.filter((m) => m.stdin !== undefined);
    assert.ok(frames.every((f) => f.stdin >= 18 && f.stdin <= 65_536 + 17), JSON.stringify(frames));
    assert.equal(received.filter((m) => m.type === 'stdin_eof').length, 1);
  });

  test('empty standard input sends only its end', async () => {
    const r = await remote(['stdin-count']);
    assert.equal(r.code, 0, r.stderr);
    assert.equal(r.stdout.toString(), '0\n');
    const received = sessions()[0].received.filter((m) => m.type !== 'open');
    assert.deepEqual(received, [{ type: 'stdin_eof', channel: received[0].channel }]);
  });

  test('a slow reader holds the remote output back and loses nothing', async () => {
    const total = 16 << 20;
    const r = await remote(['bytes', String(total)], {
      whileRunning: async (child) => {
        child.stdout.pause();
        await until(() => sessions()[0]?.stalls > 0, 'the double to see its socket backed up');
        child.stdout.resume();
      },
    });
    assert.equal(r.code, 0, r.stderr);
    assert.equal(r.stdout.length, total);
    const expected = Buffer.alloc(total);
    const pattern = Buffer.alloc(1 << 20);
    for (let i = 0; i < pattern.length; i++) pattern[i] = (i * 7 + 3) & 0xff;
    for (let off = 0; off < total; off += pattern.length) pattern.copy(expected, off);
    assert.equal(createHash('sha256').update(r.stdout).digest('hex'), createHash('sha256').update(expected).digest('hex'));
  });

  test('output into files and memory devices is complete, and a write that fails ends the run', async () => {
    // Streams that never wait for a reader are written without the pool: these runs take
    // that path, while the others above write to pipes.
    const home = makeHome();
    const runTo = (command, stdoutPath, stderrPath) => new Promise((resolve, reject) => {
      const out = fs.openSync(stdoutPath, 'w');
      const err = fs.openSync(stderrPath, 'w');
      const child = spawn(kavroBin(), ['-c', 'box', '-u', 'ada', '-R', '--', ...command],
        { cwd: home.home, env: kavroEnv({ home, double, token: TOKEN }), stdio: ['ignore', out, err] });
      fs.closeSync(out);
      fs.closeSync(err);
      child.on('error', reject);
      child.on('close', (code) => resolve(code));
    });
    const outFile = path.join(home.home, 'out.bin');
    const errFile = path.join(home.home, 'err.bin');
    const total = 3 << 20;
    const code = await runTo(['bytes', String(total), ';', 'binary'], outFile, errFile);
    const pattern = Buffer.alloc(1 << 20);
    for (let i = 0; i < pattern.length; i++) pattern[i] = (i * 7 + 3) & 0xff;
    const all = Buffer.from([...Array(256).keys()]);
    assert.equal(code, 0, fs.readFileSync(errFile, 'latin1'));
    assert.ok(fs.readFileSync(outFile).equals(Buffer.concat([pattern, pattern, pattern, all])));
    assert.ok(fs.readFileSync(errFile).equals(Buffer.from(all).reverse()));

    const failed = await runTo(['bytes', '100000'], '/dev/full', errFile);
    // Worded and ended as every other command's failed write.
    assert.equal(fs.readFileSync(errFile, 'utf8'), 'Could not write to standard output: No space left on device (os error 28)\n');
    assert.equal(failed, 1);
  });

  test('Ctrl-C closes the channel and exits with 130', async () => {
    // The end of the (empty) input is relayed only once the session watches for Ctrl-C.
    const r = await remote(['hang'], {
      whileRunning: async (child) => {
        await until(() => sessions()[0]?.received.some((m) => m.type === 'stdin_eof'), 'the data phase to start');
        child.kill('SIGINT');
      },
    });
    assert.equal(r.code, 130);
    assert.equal(r.stderr, 'kavro: interrupted\n');
    await until(() => sessions()[0].closedByClient, 'the close message');
    assert.equal(sessions()[0].received.filter((m) => m.type === 'close').length, 1);
  });

  test('failures of the session are printed with their exit codes', async () => {
    const cases = [
      { command: ['drop'], code: 255, stderr: 'kavro: The connection to the computer was lost.\n' },
      { command: ['close', '1001'], code: 255, stderr: 'kavro: The compute session ended. (WebSocket close code 1001)\n' },
      { command: ['close', '4000'], code: 255, stderr: 'kavro: The connection to the computer was lost. (WebSocket close code 4000)\n' },
      { command: ['fail', 'backpressure_timeout', 'stream', 'stalled'], code: 1,
        stderr: 'kavro: stream stalled\nThe data stream stalled. Wait briefly and try again.\n' },
      { command: ['raw-frame', '01', '00'.repeat(16)], code: 255, stderr: 'kavro: binary frame is too short\n' },
      { command: ['raw-frame', '00'.repeat(17)], code: 255, stderr: 'kavro: binary frame is too short\n' },
      { command: ['raw-text', '{oops'], code: 255,
        stderr: 'kavro: compute connection failed: a text message was not JSON (key must be a string at line 1 column 2)\n' },
      { command: ['ready-again'], code: 255, stderr: 'kavro: compute connection sent an unexpected ready message\n' },
      { command: ['nosuchcommand'], code: 1, stderr: 'kavro: nosuchcommand: command not found\nThe command could not be started.\n' },
    ];
    // Standard input stays open: the end of input sent as the connection goes down would
    // fail with a send error of its own.
    for (const c of cases) {
      const r = await remote(c.command, { keepStdinOpen: true });
      assert.equal(r.stderr, c.stderr, c.command.join(' '));
      assert.equal(r.code, c.code, c.command.join(' '));
    }
  });

  test('a close frame decides the outcome even when the end of input is sent as it arrives', async () => {
    // Standard input ends at once: its end-of-input message meets a connection the server
    // has just closed, and the failed send must not hide the close code's own text.
    const cases = [
      ['1000', 'kavro: The connection to the computer was lost. (WebSocket close code 1000)\n'],
      ['1001', 'kavro: The compute session ended. (WebSocket close code 1001)\n'],
      ['1008', 'kavro: The compute protocol was rejected. Upgrade the CLI and try again. (WebSocket close code 1008)\n'],
      ['1011', 'kavro: The compute service ended the session. (WebSocket close code 1011)\n'],
      ['4000', 'kavro: The connection to the computer was lost. (WebSocket close code 4000)\n'],
    ];
    // The race is lost only some of the time: each code is tried a few times.
    for (let round = 0; round < 4; round++) {
      for (const [code, stderr] of cases) {
        const r = await remote(['close', code]);
        assert.equal(r.stderr, stderr, `close ${code}, round ${round}`);
        assert.equal(r.code, 255, `close ${code}, round ${round}`);
      }
    }
  });

  test('a frame over the incoming limit ends the session without a crash', async () => {
    double.state.computers.options = { hello: { max_data_bytes: 131055 } };
    const r = await remote(['bytes', '131056', '131056']);
    assert.equal(r.code, 255);
    assert.equal(r.stderr, 'kavro: compute connection failed\n');
  });

  test('a frame over the negotiated payload limit ends the session', async () => {
    double.state.computers.options = { hello: { max_data_bytes: 100 } };
    const r = await remote(['bytes', '101', '101']);
    assert.equal(r.code, 255);
    assert.equal(r.stderr, 'kavro: binary frame exceeds the negotiated payload limit\n');
  });
});

describe('handshake', () => {
  test('a computer that is not running yet is waited for with one notice', async () => {
    const r = await run(['-c', 'sleepy', '-u', 'ada', '-R', '--', 'echo', 'up']);
    assert.equal(r.code, 0, r.stderr);
    assert.equal(r.stderr, NOTICE);
    assert.equal(r.stdout.toString(), 'up\n');
    const [session] = sessions();
    assert.equal(sessions().length, 1);
    assert.equal(session.opens.length, 3);
    assert.equal(new Set(session.opens.map((o) => o.request_id)).size, 3);
  });

  test('a busy service is tried again after its retry-after delay', async () => {
    double.inject({ path: '/ws-cu', status: 429, headers: { 'retry-after': '1' }, times: 1 });
    const r = await remote(['echo', 'ok']);
    assert.equal(r.code, 0, r.stderr);
    assert.equal(r.stderr, NOTICE);
    assert.equal(double.log.entries({ path: '/ws-cu' }).length, 2);
  });

  test('a retry-after longer than the connect timeout fails at once', async () => {
    double.inject({ path: '/ws-cu', status: 429, headers: { 'retry-after': '120' } });
    const r = await run(['-c', 'box', '-u', 'ada', '--connect-timeout', '10', '-R', '--', 'echo']);
    assert.equal(r.code, 255);
    assert.equal(r.stderr, 'kavro: compute connection is temporarily at capacity\nThe service requested a retry delay longer '
      + 'than --connect-timeout allows. Increase --connect-timeout and try again.\n');
    assert.equal(double.log.entries({ path: '/ws-cu' }).length, 1);
  });

  test('a connect timeout of 0 makes one attempt', async () => {
    double.inject({ path: '/ws-cu', status: 503 });
    const r = await run(['-c', 'box', '-u', 'ada', '--connect-timeout', '0', '-R', '--', 'echo']);
    assert.equal(r.code, 255);
    assert.equal(r.stderr, 'kavro: compute service is temporarily unavailable\nThe compute service is temporarily unavailable.\n');
    assert.equal(double.log.entries({ path: '/ws-cu' }).length, 1);
  });

  test('refusals and broken handshakes are reported', async () => {
    const cases = [
      { options: { omitProtocol: true }, stderr: 'kavro: compute connection did not negotiate the expected protocol\n' },
      { options: { hello: { max_data_bytes: 131056 } }, stderr: 'kavro: compute connection sent an invalid payload limit\n' },
      { options: { hello: { protocol: 'v0', max_channels: 0 } }, stderr: 'kavro: unexpected compute protocol v0\n' },
      { options: { hello: { heartbeat_seconds: null } }, stderr: 'kavro: compute connection sent an invalid heartbeat interval\n' },
      { options: { helloText: 'nope' }, stderr: 'kavro: compute connection sent invalid hello\n' },
      { inject: { path: '/ws-cu', status: 404 }, stderr: 'kavro: compute connection could not be established (HTTP 404)\n' },
      { token: 'wrong', stderr: 'kavro:  ! Your kavro token is invalid or has expired.\n   Re-authenticate with:  kavro --init\n' },
    ];
    for (const c of cases) {
      double.reset();
      double.state.computers.options = c.options ?? {};
      if (c.inject) double.inject(c.inject);
      const r = await remote(['echo'], { token: c.token ?? TOKEN });
      assert.equal(r.stderr, c.stderr, JSON.stringify(c));
      assert.equal(r.code, 255, JSON.stringify(c));
    }
  });

  test('a silent connection ends after twice the heartbeat, and pings keep it alive', async () => {
    double.state.computers.options = { hello: { heartbeat_seconds: 1 } };
    const silent = await remote(['silent']);
    assert.equal(silent.code, 255);
    assert.equal(silent.stderr, 'kavro: The connection to the computer stopped responding.\n');

    double.reset();
    double.state.computers.options = { hello: { heartbeat_seconds: 1 }, heartbeatPings: 200 };
    const kept = await remote(['sleep', '2500', ';', 'exit', '4']);
    assert.equal(kept.stderr, '');
    assert.equal(kept.code, 4);
  });

  test('a stopped computer is named in the hint that starts it', async () => {
    double.state.computers.catalogue = [{ id: 'dozy', author: { username: 'ada' }, running: false }];
    const r = await run(['-c', 'dozy', '-u', 'ada', '-R', '--', 'ls']);
    assert.equal(r.code, 1);
    assert.equal(r.stdout.length, 0);
    assert.ok(r.stderr.endsWith('\nStart it with: kavro -c dozy -w status online\n'), r.stderr);
  });

  test('unknown computers and refused commands end with 1', async () => {
    const missing = await run(['-c', 'nothere', '-u', 'ada', '-R', '--', 'ls']);
    assert.equal(missing.code, 1);
    assert.equal(missing.stderr, 'kavro: computer not found\nThe computer was not found, or you do not have access to it.\n');

    double.reset();
    const relative = await remote(['./run.sh']);
    assert.equal(relative.code, 1);
    assert.equal(relative.stderr, "kavro: an executable path must be absolute (or use a command name without '/')\n"
      + 'The compute request was rejected. Check the options and upgrade the CLI if it persists.\n');
    assert.equal(double.log.entries({ path: '/ws-cu' }).length, 0);
  });
});

describe('command line', () => {
  test('the owner is the signed-in user unless -u names one', async () => {
    const r = await run(['-c', 'devbox', '-R', '--', 'echo', 'hi'], { token: 'demo-token' });
    assert.equal(r.code, 0, r.stderr);
    assert.equal(sessions()[0].opens[0].target, '/v1/users/demo/code/computers/devbox');
    assert.equal(double.log.entries({ path: '/v1/whoami' }).length, 1);

    double.reset();
    const named = await remote(['echo']);
    assert.equal(named.code, 0, named.stderr);
    assert.equal(double.log.entries({ path: '/v1/whoami' }).length, 0);
  });

  test('options that cannot make a run are refused before anything is sent', async () => {
    const cases = [
      { args: ['-c', 'box', '-A'], stderr: 'An interactive shell is not supported yet.\n' },
      { args: ['-c', 'box', '-A', '-R', '--', 'ls'], stderr: '-A and -R cannot be combined; attach or run one command\n' },
      { args: ['-c', 'box', '-R'], stderr: '-R on a computer needs a command to run, e.g.\n  kavro -c box -R -- ls -la\n' },
      // A command given to -R itself is shown after "--", where it has to go.
      { args: ['-c', 'box', '-R', 'ls'], stderr: '-R on a computer takes its command after --, e.g.\n  kavro -c box -R -- ls\n' },
      { args: ['-c', 'devbox', '-R', 'echo', 'hi'], stderr: '-R on a computer takes its command after --, e.g.\n  kavro -c devbox -R -- echo hi\n' },
      { args: ['-c', 'devbox', '-R', "it's", 'a b'], stderr: "-R on a computer takes its command after --, e.g.\n  kavro -c devbox -R -- 'it'\\''s' 'a b'\n" },
    ];
    for (const c of cases) {
      const r = await run(c.args);
      assert.equal(r.stderr, c.stderr, c.args.join(' '));
      assert.equal(r.code, 1, c.args.join(' '));
    }
    assert.equal(double.log.entries({ path: '/ws-cu' }).length, 0);
  });
});
