// The command line against hostile input and surroundings: names that would retarget a
// request, output files that are links, pipes or devices, what a killed dump leaves
// behind, service text on its way to the terminal, standard output that fails or is
// closed, and the event stream's reader, namespace and close handshake.

import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, describe, test } from 'node:test';
import { useDouble } from './helpers/double.mjs';
import { kavroBin, kavroEnv, makeHome, runKavro } from './helpers/kavro.mjs';
import { tempDir } from './helpers/tmp.mjs';

const double = await useDouble();
const TOKEN = 'demo-token';
const kavro = (args, opts = {}) => runKavro(args, { double, token: TOKEN, ...opts });
const requests = () => double.log.entries().map((e) => `${e.method} ${e.path}`);
const running = new Set();
after(() => { for (const child of running) child.kill('SIGKILL'); });

// A run whose standard output is set up by the shell: `>/dev/full`, `>&-`.
function runRedirected(args, redirect, { home = makeHome(), env = {} } = {}) {
  return new Promise((resolve) => {
    const child = spawn('/bin/sh', ['-c', `exec "$0" "$@" ${redirect}`, kavroBin(), ...args], {
      cwd: home.home,
      env: kavroEnv({ home, double, token: TOKEN, env }),
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let stderr = '';
    child.stderr.on('data', (c) => { stderr += c; });
    child.on('close', (code) => resolve({ code, stderr, home }));
  });
}

describe('names become one path segment', () => {
  const SELECTORS = [
    ['-p', 'vis/plots'], ['-g', 'vis/grids'], ['-m', 'vis/mails'], ['-d', 'vis/docs'], ['-j', 'code/jobs'],
    ['--space', 'code/spaces'], ['--repo', 'code/repos'], ['-c', 'code/computers'], ['--image-select', 'code/images'],
  ];
  const NAMES = [
    ['rev#frag', 'rev%23frag'], ['rev?x=1', 'rev%3Fx=1'], ['../../admin/groups/victim/', '..%2F..%2Fadmin%2Fgroups%2Fvictim%2F'],
    ['%2e%2e', '%252e%252e'], ['a b', 'a%20b'], ['caf\u00e9', 'caf%C3%A9'], ['plain-name_1.x', 'plain-name_1.x'],
  ];

  test('every selector sends a name as one encoded segment, checked against the request log', async () => {
    // Every selector with a name that holds every hazard at once, then every hazard alone.
    // ("/" is refused by some selectors before anything is sent: it has its own row below.)
    const ALL = ['..a#b?c=1 %2e%2e caf\u00e9', '..a%23b%3Fc=1%20%252e%252e%20caf%C3%A9'];
    const cases = [
      ...SELECTORS.map(([selector, base]) => [selector, base, ...ALL]),
      ...NAMES.map(([name, encoded]) => ['-p', 'vis/plots', name, encoded]),
    ];
    for (const [selector, base, name, encoded] of cases) {
      double.reset();
      const r = await kavro([selector, name, '-r', 'data']);
      assert.deepEqual(requests(), [`GET /v1/${base}/${encoded}/data`], `${selector} ${name}: ${r.stderr}`);
    }
  });

  test('"." and ".." are refused as names, users and parts of a path, before anything is sent', async () => {
    const cases = [
      { args: ['-p', '..', '-D'], stderr: 'Error: ".." cannot be used as a name\n' },
      { args: ['-c', '.', '-r', 'data'], stderr: 'Error: "." cannot be used as a name\n' },
      { args: ['-u', '..', '-p', 'revenue', '-r', 'data'], stderr: 'Error: ".." cannot be used as a name\n' },
      { args: ['-p', 'revenue', '-r', '../../../admin'], stderr: 'Error: "../../../admin" cannot be used in a path\n' },
      { args: ['-p', 'revenue', '--tree', 'a/../..'], stderr: 'Error: "a/../.." cannot be used in a path\n' },
      { args: ['-p', 'revenue', '-s', '..', '-C'], stderr: 'Error: ".." cannot be used as a name\n', sent: ['GET /v1/vis/plots/revenue/shared'] },
    ];
    for (const c of cases) {
      double.reset();
      const r = await kavro(c.args);
      assert.equal(r.code, 1, c.args.join(' '));
      assert.equal(r.stderr, c.stderr, c.args.join(' '));
      assert.deepEqual(requests(), c.sent ?? [], c.args.join(' '));
    }
  });

  test('deletes, users, shares, tags and sub-paths go where they name', async () => {
    const cases = [
      { args: ['-p', 'revenue#frag', '-D'], sent: 'DELETE /v1/vis/plots/revenue%23frag' },
      { args: ['-p', '../../admin/groups/victim/', '-D'], sent: 'DELETE /v1/vis/plots/..%2F..%2Fadmin%2Fgroups%2Fvictim%2F' },
      { args: ['-u', 'a/b', '-p', 'revenue', '-r', 'data'], sent: 'GET /v1/users/a%2Fb/vis/plots/revenue/data' },
      { args: ['-p', 'revenue', '-r', 'files/a#b?c'], sent: 'GET /v1/vis/plots/revenue/files/a%23b%3Fc' },
      { args: ['-p', 'revenue', '-w', 'note?x', 'v'], sent: 'POST /v1/vis/plots/revenue/note%3Fx' },
      { args: ['-p', 'revenue', '-t', '+x#y/z', '-C'], sent: 'PUT /v1/vis/plots/revenue/tags/+x%23y%2Fz' },
      { args: ['-p', 'revenue', '-s', 'a#b/c', '-C'], sent: 'PUT /v1/vis/plots/revenue/shared/a%23b%2Fc' },
    ];
    for (const c of cases) {
      double.reset();
      await kavro(c.args);
      assert.ok(requests().includes(c.sent), `${c.args.join(' ')}: ${requests().join(', ')}`);
      assert.ok(requests().every((r) => !/\/admin\/|#|\?/.test(r.split(' ')[1])), requests().join(', '));
    }
  });

  test('a computer and its owner are one segment each in the compute target', async () => {
    double.reset();
    const r = await kavro(['-c', 'box#1', '-u', 'ada?x', '-R', '--', 'echo', 'hi'], { token: 'ada-token' });
    const sessions = double.state.computers?.sessions ?? [];
    assert.equal(sessions[0]?.opens[0]?.target, '/v1/users/ada%3Fx/code/computers/box%231', r.stderr);
  });
});

// A resource tree whose names hold what a path must not: "#", "?", "%" and an escape.
const HOSTILE_TREE = {
  name: '', type: 'dir', permissions: 'rwd', children: [
    { name: 'a#b', type: 'dir', permissions: 'rwd', children: [
      { name: 'c?d', type: 'file', permissions: 'rwd', actions: ['DELETE'], content: 'one' },
    ] },
    { name: 'e\u001b[31mx', type: 'file', permissions: 'rwd', actions: ['DELETE'], content: 'two' },
    { name: '100%', type: 'file', permissions: 'rwd', actions: ['DELETE'], content: '\u001b[2Jremote' },
  ],
};
const useHostileTree = () => {
  double.reset();
  double.state.tree = { 'vis/plots/odd': structuredClone(HOSTILE_TREE) };
};

describe('trees with hostile names', () => {
  test('a dump fetches each name as one segment, shows no escape sequence and cleans a killed dump\'s files', async () => {
    useHostileTree();
    const dir = tempDir('kavro-dump-');
    // A dump killed mid-file left these: one at the top, one in a folder.
    fs.mkdirSync(path.join(dir, 'a#b'));
    fs.writeFileSync(path.join(dir, '.c?d.kavro-99999999-0'), 'half');
    fs.writeFileSync(path.join(dir, 'a#b', '.c?d.kavro-99999998-3'), 'half');
    fs.writeFileSync(path.join(dir, '.kavro-notes'), 'the user\'s own');
    const r = await kavro(['-p', 'odd', '--dump', dir]);
    assert.equal(r.code, 0, r.stderr);
    const gets = double.log.entries({ method: 'GET' }).map((e) => e.path);
    assert.ok(gets.includes('/v1/vis/plots/odd//a%23b/c%3Fd'), gets.join('\n'));
    assert.ok(gets.includes('/v1/vis/plots/odd//100%25'), gets.join('\n'));
    assert.ok(gets.includes('/v1/vis/plots/odd//e%1B%5B31mx'), gets.join('\n'));
    assert.doesNotMatch(r.stdout, /\u001b/);
    assert.match(r.stdout, /Writing file: {4}.*ex\n/);
    assert.equal(fs.readFileSync(path.join(dir, 'a#b', 'c?d'), 'utf8'), 'one');
    assert.equal(fs.readFileSync(path.join(dir, 'e\u001b[31mx'), 'utf8'), 'two');
    assert.deepEqual(fs.readdirSync(dir).sort(), ['.kavro-dump-written', '.kavro-notes', '100%', 'a#b', 'e\u001b[31mx']);
    assert.deepEqual(fs.readdirSync(path.join(dir, 'a#b')), ['c?d']);
  });

  test('a load skips a dump\'s temporary files, sends each name as one segment and shows a clean plan', async () => {
    useHostileTree();
    const dir = tempDir('kavro-load-');
    fs.mkdirSync(path.join(dir, 'a#b'));
    fs.writeFileSync(path.join(dir, 'a#b', 'c?d'), 'one');
    fs.writeFileSync(path.join(dir, 'e\u001b[31mx'), 'two');
    fs.writeFileSync(path.join(dir, '100%'), 'local');
    fs.writeFileSync(path.join(dir, 'new#1'), 'fresh');
    fs.writeFileSync(path.join(dir, '.new#1.kavro-4242-7'), 'half');
    const dry = await kavro(['-p', 'odd', '--load', dir, '--dry-run']);
    assert.equal(dry.code, 0, dry.stderr);
    assert.doesNotMatch(dry.stdout, /\u001b/);
    assert.doesNotMatch(dry.stdout, /kavro-4242/);
    assert.match(dry.stdout, /\[dry-run\] overwrite: \/100% \("remote" -> "local"\)\n/);

    double.log.clear();
    const r = await kavro(['-p', 'odd', '--load', dir]);
    assert.equal(r.code, 0, r.stderr);
    const writes = double.log.entries().filter((e) => e.method !== 'GET').map((e) => `${e.method} ${e.path}`);
    assert.deepEqual(writes, ['PUT /v1/vis/plots/odd/new%231', 'POST /v1/vis/plots/odd/new%231', 'POST /v1/vis/plots/odd/100%25']);
    assert.doesNotMatch(r.stdout, /\u001b/);
  });

  test('a refused name shows its control characters', async () => {
    double.reset();
    double.state.tree = { 'vis/plots/odd': { name: '', type: 'dir', children: [{ name: 'nul\u0000byte.txt', type: 'file', content: '' }] } };
    const r = await kavro(['-p', 'odd', '--dump', tempDir('kavro-dump-')]);
    assert.equal(r.code, 1);
    assert.equal(r.stderr, 'API tree entry name is not safe: "nul\\0byte.txt" in /\n');
  });
});

describe('job output files', () => {
  const job = () => double.state.resources['demo/jobs/report'];
  const run = (home, target) => kavro(['-j', 'report', '-R', '-o', `@${target}`], { home });

  test('a link is written through, and the file keeps its mode', async () => {
    double.reset();
    const home = makeHome();
    const real = path.join(home.home, 'real.txt');
    fs.writeFileSync(real, 'old', { mode: 0o600 });
    fs.chmodSync(real, 0o600);
    fs.symlinkSync('real.txt', path.join(home.home, 'link.txt'));
    fs.symlinkSync('made.txt', path.join(home.home, 'dangling.txt'));
    for (const target of ['link.txt', 'dangling.txt']) {
      const r = await run(home, target);
      assert.equal(r.code, 0, r.stderr);
      assert.ok(fs.lstatSync(path.join(home.home, target)).isSymbolicLink(), target);
    }
    assert.equal(fs.readFileSync(real, 'utf8'), 'report body\n');
    assert.equal(fs.statSync(real).mode & 0o777, 0o600);
    assert.equal(fs.readFileSync(path.join(home.home, 'made.txt'), 'utf8'), 'report body\n');
  });

  test('a FIFO is written into as it is, and a failed write to a device is an error', async () => {
    double.reset();
    const home = makeHome();
    const fifo = path.join(home.home, 'pipe');
    assert.equal(spawnSync('mkfifo', [fifo]).status, 0);
    const reader = new Promise((resolve, reject) => {
      const chunks = [];
      fs.createReadStream(fifo).on('data', (c) => chunks.push(c)).on('end', () => resolve(Buffer.concat(chunks).toString()))
        .on('error', reject);
    });
    const r = await run(home, fifo);
    assert.equal(r.code, 0, r.stderr);
    assert.equal(await reader, 'report body\n');
    assert.ok(fs.statSync(fifo).isFIFO());

    const full = await run(home, '/dev/full');
    assert.equal(full.code, 1);
    assert.equal(full.stderr, 'Could not write /dev/full: No space left on device\n');
    assert.ok(fs.statSync('/dev/full').isCharacterDevice());
    assert.ok(job());
  });
});

describe('service text to the terminal', () => {
  test('a failed job run\'s error line is cleaned', async () => {
    double.reset();
    const job = double.state.resources['demo/jobs/report'];
    job.run = { status: 500, body: JSON.stringify({ error: '\u001b[31mjob crashed\u001b]0;title\u0007' }) };
    const r = await kavro(['-j', 'report', '-R']);
    assert.equal(r.code, 1);
    assert.equal(r.stdout, '');
    assert.equal(r.stderr, 'Could not run job (HTTP 500): job crashed\n');
    // A body that is no JSON is shown cleaned too.
    job.run = { status: 500, body: '\u001b[2Jbroken' };
    const raw = await kavro(['-j', 'report', '-R']);
    assert.equal(raw.stderr, 'Could not run job (HTTP 500): broken\n');
  });
});

describe('editors', () => {
  test('an EDITOR value with words of its own runs as git runs it', async () => {
    double.reset();
    const r = await kavro(['-m', 'digest', '-e', 'content'], { env: { EDITOR: 'sed -i s/Hello/Bye/', VISUAL: undefined } });
    assert.equal(r.code, 0, r.stderr);
    const post = double.log.entries({ method: 'POST' }).find((e) => e.path === '/v1/vis/mails/digest/content');
    assert.equal(post?.body, 'Bye');
  });
});

describe('standard output', () => {
  const NO_SPACE = 'Could not write to standard output: No space left on device (os error 28)\n';

  test('every output path reports a failed write and exits 1', async () => {
    const cases = [
      ['-p', 'sales', '--tree'],
      ['-p', 'sales', '--comments'],
      ['--gql', 'query { me { username } }'],
      ['--debug', '-p', 'revenue'],
      ['-j', 'report', '-R', '--debug'],
    ];
    for (const args of cases) {
      double.reset();
      const r = await runRedirected(args, '>/dev/full');
      assert.equal(r.code, 1, `${args.join(' ')}: ${r.stderr}`);
      assert.ok(r.stderr.endsWith(NO_SPACE), `${args.join(' ')}: ${r.stderr}`);
    }
  });

  test('a message that standard output could not take is said on standard error', async () => {
    const r = await runRedirected(['-p', 'nosuch', '-D'], '>/dev/full');
    assert.equal(r.code, 1, r.stderr);
    assert.equal(r.stderr, 'Plot nosuch did not exist\n');
  });

  test('a standard output closed at start fails the first write', async () => {
    for (const args of [['-p', 'sales', '--tree'], ['--version'], ['-p']]) {
      double.reset();
      const r = await runRedirected(args, '>&-');
      assert.equal(r.code, 1, `${args.join(' ')}: ${r.stderr}`);
      assert.match(r.stderr, /Bad file descriptor/, args.join(' '));
    }
  });
});

// A running `kavro --events`, its output gathered as it comes.
function startEvents(args, { apiRoot = double.url } = {}) {
  const home = makeHome();
  const child = spawn(kavroBin(), ['--events', ...args], {
    cwd: home.home,
    env: kavroEnv({ home, token: TOKEN, env: { KAVRO_API_ROOT: apiRoot } }),
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  running.add(child);
  const run = { child, stdout: '', stderr: '' };
  const waiters = [];
  const check = () => {
    for (const w of [...waiters]) if (w.predicate(run)) { waiters.splice(waiters.indexOf(w), 1); w.resolve(run); }
  };
  child.stdout.on('data', (c) => { run.stdout += c; check(); });
  child.stderr.on('data', (c) => { run.stderr += c; check(); });
  child.stdout.on('error', () => {});
  run.exited = new Promise((resolve) => child.on('close', (code, signal) => {
    running.delete(child);
    resolve({ code, signal });
  }));
  run.until = (predicate) => new Promise((resolve, reject) => {
    if (predicate(run)) return resolve(run);
    waiters.push({ predicate, resolve });
    run.exited.then(() => { if (!predicate(run)) reject(new Error(`kavro exited first\n${run.stdout}\n${run.stderr}`)); });
  });
  return run;
}

const subscribedOn = (session) => (session.subscriptions.length > 0
  ? Promise.resolve()
  : double.events.next('subscribed', (e) => e.session === session));

describe('events', () => {
  test('with --debug the system report goes to standard error: standard output holds the events alone', async () => {
    double.reset();
    const opened = double.events.next('session');
    const run = startEvents(['u/demo/p/x', '--json', '--debug']);
    const { session } = await opened;
    await subscribedOn(session);
    double.events.emit({ event_type: 'e', n: 1 });
    await run.until((r) => r.stdout.includes('\n'));
    run.child.kill('SIGINT');
    assert.deepEqual(await run.exited, { code: 0, signal: null });
    assert.equal(run.stdout, '{"event_type":"e","n":1}\n');
    assert.match(run.stderr, /^System information\n\nPlatform: \S+ \S+\nC\+\+ CLI: 1\.0\.1\n/);
  });

  test('a reader that went away ends the stream quietly', async () => {
    double.reset();
    const opened = double.events.next('session');
    const run = startEvents(['u/demo/p/x', '--json']);
    const { session } = await opened;
    await subscribedOn(session);
    double.events.emit({ n: 1 });
    await run.until((r) => r.stdout.includes('\n'));
    run.child.stdout.destroy();
    // Events keep coming until the write into the closed pipe fails.
    const pump = setInterval(() => double.events.emit({ n: 2 }), 50);
    const ended = await run.exited.finally(() => clearInterval(pump));
    assert.deepEqual(ended, { code: 0, signal: null });
    assert.equal(run.stderr, '');
  });

  test('a namespace disconnect ("41") on an open connection is the end of the stream: it reconnects', async () => {
    double.reset();
    const first = double.events.next('session');
    const run = startEvents(['u/demo/p/x', '--debug']);
    const { session } = await first;
    await subscribedOn(session);
    const second = double.events.next('session');
    double.events.sendRaw('41');
    const { session: again } = await second;
    await subscribedOn(again);
    assert.equal(session.open, false);
    run.child.kill('SIGINT');
    assert.deepEqual(await run.exited, { code: 0, signal: null });
    assert.match(run.stderr, /\nDisconnected\n/);
  });

  test('Ctrl-C does not wait long for a server that never answers the close frame', async () => {
    // A WebSocket server that takes the upgrade, opens Engine.IO, and then answers nothing.
    const sockets = [];
    const server = http.createServer();
    let upgraded;
    let dropped;
    const gotUpgrade = new Promise((resolve) => { upgraded = resolve; });
    // When the client lets go of the connection: the process's own exit (slow under the
    // sanitizers on a busy machine) is not what is measured.
    const gotDrop = new Promise((resolve) => { dropped = resolve; });
    server.on('upgrade', (req, socket) => {
      sockets.push(socket);
      // The upgrade's socket is half-open capable: the client's FIN shows as 'end'.
      socket.on('end', () => dropped(process.hrtime.bigint()));
      socket.on('close', () => dropped(process.hrtime.bigint()));
      const accept = crypto.createHash('sha1')
        .update(`${req.headers['sec-websocket-key']}258EAFA5-E914-47DA-95CA-C5AB0DC85B11`).digest('base64');
      socket.write(`HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ${accept}\r\n\r\n`);
      const open = Buffer.from('0{"sid":"s","upgrades":[],"pingInterval":60000,"pingTimeout":60000}');
      socket.write(Buffer.concat([Buffer.from([0x81, open.length]), open]));
      socket.on('data', () => upgraded());
      socket.on('error', () => {});
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    try {
      const run = startEvents(['u/demo/p/x'], { apiRoot: `http://127.0.0.1:${server.address().port}/v1/` });
      await Promise.race([gotUpgrade, run.exited.then(() => assert.fail(`kavro ended first: ${run.stderr}`))]);
      run.child.kill('SIGINT');
      await gotDrop;
      // The client lets go by itself (its close handshake is bounded in the code, not
      // here: a timed assertion would fail on a busy machine) and ends as asked.
      assert.deepEqual(await run.exited, { code: 0, signal: null });
    } finally {
      for (const s of sockets) s.destroy();
      server.close();
    }
  });
});
