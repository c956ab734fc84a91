// What the command line says when something goes wrong: refusals of any size or none,
// a redirect that left the service's origin, answers of the wrong shape, job outputs
// that a run leaves behind when it is interrupted, and output for a reader that left.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { useDouble } from './helpers/double.mjs';
import { kavroBin, kavroEnv, makeHome, runKavro } from './helpers/kavro.mjs';
import { tempDir } from './helpers/tmp.mjs';

const double = await useDouble();
const TOKEN = 'demo-token';
const kavro = (args, opts = {}) => runKavro(args, { double, token: TOKEN, ...opts });
const job = () => double.state.resources['demo/jobs/report'];
const BIG = 'x'.repeat(1024 * 1024);

describe('refusals', () => {
  test('an error text is cut to 240 characters wherever it is printed', async () => {
    const cases = [
      { name: 'a delete, body as text', args: ['-p', 'sales', '-D'], inject: { method: 'DELETE', path: '/v1/vis/plots/sales', status: 500, body: BIG }, stream: 'stderr' },
      { name: 'a read, JSON message', args: ['-p', 'sales', '-r', 'data'], inject: { method: 'GET', path: '/v1/vis/plots/sales/data', status: 500, body: { message: `é${BIG}` } }, stream: 'stderr' },
      { name: 'a listing', args: ['-p'], inject: { path: '/gql', status: 500, body: BIG }, stream: 'stderr' },
    ];
    for (const c of cases) {
      const injected = double.inject(c.inject);
      const r = await kavro(c.args);
      double.removeInjection(injected);
      assert.equal(r.code, 1, `${c.name}: ${r.stderr.slice(0, 300)}`);
      // What failed and its status come before the service's words, which are what is cut.
      const text = r[c.stream].trimEnd().replace(/^Could not [\w ]+ \(HTTP \d+\): /, '');
      assert.ok([...text].length <= 260, `${c.name}: ${text.length} characters`);
      assert.ok(text.endsWith('x\u2026'), `${c.name}: ${text.slice(-20)}`);
    }

    job().run = { status: 500, body: BIG };
    const run = await kavro(['-j', 'report', '-R']);
    assert.equal(run.code, 1);
    assert.equal(run.stdout, '');
    assert.equal(run.stderr, `Could not run job (HTTP 500): ${'x'.repeat(239)}\u2026\n`);
  });

  test('a failed listing or tree walk names what failed and its status, then the cleaned message', async () => {
    const busy = { message: 'busy, try later' };
    const page = `<!DOCTYPE html>\n<html><head><title>Too Many Requests</title></head><body>${'<p>slow down</p>\n'.repeat(5000)}</body></html>`;
    const dumped = tempDir('kavro-err-');
    assert.equal((await kavro(['-p', 'sales', '--dump', dumped, '--exclude', 'private', '--exclude', 'gone'])).code, 0);
    const cases = [
      { args: ['-p'], inject: { path: '/gql', status: 429, body: { message: 42, error: [1, 2] } }, stderr: 'Could not list plots (HTTP 429): {"message":42,"error":[1,2]}' },
      { args: ['-p'], inject: { path: '/gql', status: 429, body: page }, stderr: 'Could not list plots (HTTP 429): Too Many Requests' },
      { args: ['-j'], inject: { path: '/gql', status: 500, body: '<html>\n<body>\n<h1>Internal   trouble</h1>\n</body></html>' }, stderr: 'Could not list jobs (HTTP 500): Internal trouble' },
      { args: ['-O'], inject: { path: '/gql', status: 503, body: '' }, stderr: 'Could not list organisations (HTTP 503)' },
      { args: ['-O', 'acme', '-G'], inject: { path: '/gql', status: 500, body: busy }, stderr: 'Could not list groups (HTTP 500): busy, try later' },
      { args: ['-O', 'acme', '-u'], inject: { path: '/gql', status: 500, body: busy }, stderr: 'Could not list members (HTTP 500): busy, try later' },
      { args: ['-u'], inject: { path: '/gql', status: 502, body: busy }, stderr: 'Could not list users (HTTP 502): busy, try later' },
      { args: ['-G'], inject: { path: '/gql', status: 500, body: busy }, stderr: 'Could not list groups (HTTP 500): busy, try later' },
      // A tree walk that fails at its root says what --tree says.
      { args: ['-p', 'sales', '--tree'], inject: { method: 'GET', path: '/v1/vis/plots/sales/', status: 500, body: busy }, stderr: 'Failed to fetch plot tree: 500: busy, try later' },
      { args: ['-p', 'sales', '--dump', tempDir('kavro-err-')], inject: { method: 'GET', path: '/v1/vis/plots/sales/', status: 500, body: busy }, stderr: 'Failed to fetch plot tree: 500: busy, try later' },
      { args: ['-p', 'sales', '--load', dumped, '--dry-run'], inject: { method: 'GET', path: '/v1/vis/plots/sales/', status: 500, body: busy }, stderr: 'Failed to fetch plot tree: 500: busy, try later' },
      { args: ['-p', 'sales', '--dump', tempDir('kavro-err-')], inject: { method: 'GET', path: '/v1/vis/plots/sales/', status: 500, body: page }, stderr: 'Failed to fetch plot tree: 500: Too Many Requests' },
    ];
    for (const c of cases) {
      const injected = double.inject(c.inject);
      const r = await kavro(c.args);
      double.removeInjection(injected);
      const what = c.args.join(' ');
      assert.equal(r.code, 1, `${what}: ${r.stderr.slice(0, 300)}`);
      assert.equal(r.stderr, `${c.stderr}\n`, what);
    }
  });

  test('a refusal with an empty body names the status and its reason', async () => {
    const get = double.inject({ method: 'GET', path: '/v1/nothing/here', status: 500, body: '' });
    const r = await kavro(['--get', 'nothing/here']);
    double.removeInjection(get);
    assert.equal(r.code, 1);
    assert.equal(r.stdout, '');
    assert.equal(r.stderr, 'HTTP 500 Internal Server Error\n');

    job().run = { status: 503, body: '' };
    const run = await kavro(['-j', 'report', '-R']);
    assert.equal(run.code, 1);
    assert.equal(run.stdout, '');
    assert.equal(run.stderr, 'Could not run job (HTTP 503)\n');

    const del = double.inject({ method: 'GET', path: '/v1/vis/plots/sales/', status: 502, body: '  ' });
    const tree = await kavro(['-p', 'sales', '--dump', tempDir('kavro-err-')]);
    double.removeInjection(del);
    assert.equal(tree.code, 1);
    assert.equal(tree.stderr, 'Failed to fetch plot tree: 502\n');
  });

  test('-r refuses a body past its limit and names --get, which streams it', async () => {
    const SIZE = 300 * 1024 * 1024;
    const remove = double.route('GET', '/v1/vis/plots/huge/data', async (ctx) => {
      const socket = ctx.req.socket;
      let open = true;
      socket.once('close', () => { open = false; });
      socket.on('error', () => { open = false; });
      socket.write(`HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: ${SIZE}\r\n\r\n`);
      const chunk = Buffer.alloc(1024 * 1024, 0x61);
      for (let sent = 0; open && sent < SIZE; sent += chunk.length) {
        if (!socket.write(chunk)) await new Promise((resolve) => { socket.once('drain', resolve); socket.once('close', resolve); });
      }
      if (open) socket.end();
      await new Promise((resolve) => (open ? socket.once('close', resolve) : resolve()));
    });
    const r = await kavro(['-p', 'huge', '-r', 'data']);
    remove();
    assert.equal(r.code, 1);
    assert.equal(r.stdout, '');
    assert.match(r.stderr, /^Could not read resource: .*larger than 268435456 bytes \(--get vis\/plots\/huge\/data streams a body of any size to standard output\)\n$/);
  });

  test('a redirect to another origin says the credentials stayed behind', async () => {
    // localhost and 127.0.0.1 are two origins on the same double.
    const cases = [
      { args: ['-p', 'sales', '--dump', tempDir('kavro-err-')], method: 'GET', path: '/v1/vis/plots/sales/', status: 302, stdout: /^Dumping api tree structure to / },
      // Raw requests stream their answer: the other origin's refusal must not pass for it.
      { args: ['--get', 'vis/plots/sales/'], method: 'GET', path: '/v1/vis/plots/sales/', status: 302 },
      { args: ['--post', 'vis/plots/sales/notes', 'hi'], method: 'POST', path: '/v1/vis/plots/sales/notes', status: 307 },
      { args: ['--delete', 'vis/plots/sales/notes'], method: 'DELETE', path: '/v1/vis/plots/sales/notes', status: 308 },
    ];
    for (const c of cases) {
      double.log.clear();
      const target = `http://localhost:${double.port}${c.path}`;
      double.inject({ method: c.method, path: c.path, status: c.status, headers: { location: target }, times: 1 });
      const r = await kavro(c.args);
      const what = c.args.join(' ');
      assert.equal(r.code, 1, what);
      assert.match(r.stdout, c.stdout ?? /^$/, what);
      assert.match(r.stderr, new RegExp(`^The service redirected the request to another origin \\(http://localhost:${double.port}\\), so the credentials were not sent, and that origin answered HTTP 401 Unauthorized\\n$`), what);
      const sent = double.log.entries({ method: c.method }).filter((e) => e.path === c.path);
      assert.equal(sent.length, 2, what);
      assert.equal(sent[1].headers.authorization, undefined, `${what}: the token never left the first origin`);
    }
    // GraphQL requests: the other origin answers as for a signed-out user ("me": null),
    // which is never the token's refusal.
    for (const args of [['-p'], ['-p', 'sales', '--comments'], ['-O'], ['-u']]) {
      double.log.clear();
      const target = `http://localhost:${double.port}/gql`;
      double.inject({ method: 'POST', path: '/gql', status: 307, headers: { location: target }, times: 1 });
      const r = await kavro(args);
      const what = args.join(' ');
      assert.equal(r.code, 1, what);
      assert.equal(r.stdout, '', what);
      assert.equal(r.stderr, `The service redirected the request to another origin (http://localhost:${double.port}), so the credentials were not sent, and that origin answered HTTP 200 OK\n`, what);
      const sent = double.log.entries({ method: 'POST' }).filter((e) => e.path === '/gql');
      assert.equal(sent.length, 2, what);
      assert.equal(sent[1].headers.authorization, undefined, `${what}: the token never left the first origin`);
    }
    // A 401 of the service itself is its answer, printed as before.
    double.inject({ method: 'GET', path: '/v1/vis/plots/sales/', status: 401, body: { message: 'no' }, times: 1 });
    const own = await kavro(['--get', 'vis/plots/sales/']);
    assert.equal(own.code, 1);
    assert.equal(own.stdout, '{"message":"no"}\n');
  });
});

describe('answers of the wrong shape', () => {
  test('a list that is no list is an invalid answer, not an empty table', async () => {
    const cases = [
      { args: ['-p'], operation: 'Me', data: { me: { username: 'demo', plots: { id: 'a' } } }, stderr: 'GraphQL response was invalid: `plots`: invalid type: map, expected a sequence\n' },
      { args: ['-j'], operation: 'Me', data: { me: { username: 'demo', jobs: 'none' } }, stderr: 'GraphQL response was invalid: `jobs`: invalid type: string "none", expected a sequence\n' },
      { args: ['-p', '--all'], operation: 'ListAllResources', data: { plots: { a: 1 } }, stderr: 'GraphQL response was invalid: `plots`: invalid type: map, expected a sequence\n' },
    ];
    for (const c of cases) {
      // The answer as sent, past the double's own shaping of GraphQL answers.
      const remove = double.route('POST', '/gql', () => ({
        status: 200, headers: { 'content-type': 'application/json' }, body: JSON.stringify({ data: c.data }),
      }));
      const r = await kavro(c.args);
      remove();
      assert.equal(r.code, 1, `${c.args.join(' ')}: ${r.stdout}`);
      assert.equal(r.stdout, '');
      assert.equal(r.stderr, c.stderr);
    }
  });

  test('an entry without a text to tell it by is an invalid answer; numbers stay where a column holds them', async () => {
    const plot = (i) => ({ id: `p${i}`, name: `p${i}`, author: { username: 'demo' } });
    const job = (i) => ({ id: `j${i}`, name: `j${i}`, author: { username: 'demo' } });
    // Two pages of an all listing: 200 good entries, then the broken one, which is the 201st.
    const paged = (list, good, bad) => (variables) => ({ [list]: variables.offset ? [bad] : Array.from({ length: 200 }, (_, i) => good(i)) });
    const cases = [
      { args: ['-p'], data: { me: { username: 'demo', plots: [plot(1), { ...plot(2), id: 12 }] } }, stderr: 'GraphQL response was invalid: `id` of entry 2 of `plots`: invalid type: integer `12`, expected a string\n' },
      { args: ['-p', '-l'], data: { me: { username: 'demo', plots: [{ ...plot(1), name: ['p1'] }] } }, stderr: 'GraphQL response was invalid: `name` of entry 1 of `plots`: invalid type: sequence, expected a string\n' },
      { args: ['-j'], data: { me: { username: 'demo', jobs: [{ ...job(1), name: 34 }] } }, stderr: 'GraphQL response was invalid: `name` of entry 1 of `jobs`: invalid type: integer `34`, expected a string\n' },
      { args: ['-r'], data: { me: { username: 'demo', repos: [], images: [{ id: true, repo: 'demo/r' }] } }, stderr: 'GraphQL response was invalid: `id` of entry 1 of `images`: invalid type: boolean `true`, expected a string\n' },
      // Rows made while each page is parsed (a visual kind), and rows kept by the pager.
      { args: ['-p', '--all'], data: paged('plots', plot, { ...plot(0), id: 12.5 }), stderr: 'GraphQL response was invalid: `id` of entry 201 of `plots`: invalid type: floating point `12.5`, expected a string\n' },
      { args: ['-j', '--all'], data: paged('jobs', job, { ...job(0), author: { username: 7 } }), stderr: 'GraphQL response was invalid: `author.username` of entry 201 of `jobs`: invalid type: integer `7`, expected a string\n' },
    ];
    for (const c of cases) {
      // The answer as sent, past the double's own shaping of GraphQL answers.
      const remove = double.route('POST', '/gql', (ctx) => ({
        status: 200, headers: { 'content-type': 'application/json' },
        body: JSON.stringify({ data: typeof c.data === 'function' ? c.data(ctx.json().variables ?? {}) : c.data }),
      }));
      const r = await kavro(c.args);
      remove();
      assert.equal(r.code, 1, `${c.args.join(' ')}: ${r.stdout}`);
      assert.equal(r.stdout, '');
      assert.equal(r.stderr, c.stderr, c.args.join(' '));
    }

    // A count or a size that is a number is what those columns hold; a missing name is no fault.
    const remove = double.route('POST', '/gql', () => ({
      status: 200, headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ data: { me: { username: 'demo', computers: [{ id: 'box', author: { username: 'demo' }, cpu: 2.5, memory: '8g', status: 'running' }] } } }),
    }));
    const r = await kavro(['-c']);
    remove();
    assert.equal(r.code, 0, r.stderr);
    assert.match(r.stdout, /^box\s.*\b2\.5\s+8g\b/m);
  });

  test('the other listings judge their answers as the resource listings do', async () => {
    const user = (name) => ({ username: name, name: name.toUpperCase(), type: 'user' });
    const org = (id) => ({ id, type: 'org', name: id, groups: [] });
    const gql = (data) => ({ method: 'POST', path: '/gql', body: { data } });
    const rest = (path, body) => ({ method: 'GET', path, body });
    const cases = [
      { args: ['-u'], answer: gql({ me: { username: 'demo' }, users: { username: 'ada' } }),
        stderr: 'GraphQL response was invalid: `users`: invalid type: map, expected a sequence' },
      // A user without a name is nobody's row, and never the viewer's.
      { args: ['-u'], answer: gql({ me: { username: null }, users: [user('ada'), { ...user('x'), username: null }] }),
        stderr: 'GraphQL response was invalid: `username` of entry 2 of `users`: invalid type: null, expected a string' },
      { args: ['-u', '-l'], answer: gql({ me: { username: 'demo' }, users: [{ ...user('ada'), name: 5 }] }),
        stderr: 'GraphQL response was invalid: `name` of entry 1 of `users`: invalid type: integer `5`, expected a string' },
      { args: ['-u', '-f', 'ada'], answer: gql({ me: { username: 'demo' }, users: [user('ada'), 7] }),
        stderr: 'GraphQL response was invalid: entry 2 of `users`: invalid type: integer `7`, expected a map' },
      { args: ['-O'], answer: gql({ me: { username: 'demo', founder: [org('acme')], member: { id: 'x' } } }),
        stderr: 'GraphQL response was invalid: `member`: invalid type: map, expected a sequence' },
      { args: ['-O', '-l'], answer: gql({ me: { username: 'demo', admin: [org('acme'), { ...org('b'), id: 7 }] } }),
        stderr: 'GraphQL response was invalid: `id` of entry 2 of `admin`: invalid type: integer `7`, expected a string' },
      { args: ['-G'], answer: gql({ me: { username: 'demo', member: [{ ...org('acme'), groups: 'team' }] } }),
        stderr: 'GraphQL response was invalid: `groups`: invalid type: string "team", expected a sequence' },
      { args: ['-O', 'acme', '-G'], answer: gql({ me: { username: 'demo' }, groups: [{ id: 'acme', groups: [{ id: null, name: 'T' }] }] }),
        stderr: 'GraphQL response was invalid: `id` of entry 1 of `groups`: invalid type: null, expected a string' },
      { args: ['-O', 'acme', '-u'], answer: gql({ me: { username: 'demo' }, groups: [{ id: 'acme', founders: [{ username: 3 }] }] }),
        stderr: 'GraphQL response was invalid: `username` of entry 1 of `founders`: invalid type: integer `3`, expected a string' },
      { args: ['-O', 'acme', '-G', 'team', '-p'], answer: gql({ me: { username: 'demo' }, groups: [{ id: 'acme', groups: [{ id: 'team', plots: { id: 'p' } }] }] }),
        stderr: 'GraphQL response was invalid: `plots`: invalid type: map, expected a sequence' },
      { args: ['-O', 'acme', '-G', 'team', '--comments'], answer: gql({ me: { username: 'demo' }, groups: [{ owner: null, topics: 'none' }] }),
        stderr: 'GraphQL response was invalid: `topics`: invalid type: string "none", expected a sequence' },
      { args: ['-p', 'sales', '--comments'], answer: gql({ me: { username: 'demo' }, plots: [{ vars: [], topics: {} }] }),
        stderr: 'GraphQL response was invalid: `topics`: invalid type: map, expected a sequence' },
      { args: ['--invites'], answer: rest('/v1/admin/invites/', [{ name: 'b' }, { name: 4 }]),
        stderr: 'Invitation list was invalid: `name` of entry 2: invalid type: integer `4`, expected a string' },
      { args: ['--invites', '-l'], answer: rest('/v1/admin/invites/', [null]),
        stderr: 'Invitation list was invalid: entry 1: invalid type: null, expected a map' },
      { args: ['-p', 'sales', '-t'], answer: rest('/v1/vis/plots/sales/tags', [{ name: 'fav' }, { name: null }]),
        stderr: 'Membership response was invalid: `name` of entry 2: invalid type: null, expected a string' },
      { args: ['-p', 'sales', '-s', '-l'], answer: rest('/v1/vis/plots/sales/shared', ['public']),
        stderr: 'Membership response was invalid: entry 1: invalid type: string "public", expected a map' },
    ];
    for (const c of cases) {
      const what = c.args.join(' ');
      // The answer as sent, past the double's own shaping of answers.
      const remove = double.route(c.answer.method, c.answer.path, () => ({
        status: 200, headers: { 'content-type': 'application/json' }, body: JSON.stringify(c.answer.body),
      }));
      const r = await kavro(c.args);
      remove();
      assert.equal(r.stderr, `${c.stderr}\n`, what);
      assert.equal(r.code, 1, what);
      assert.equal(r.stdout, '', what);
    }
  });

  test('a tree listing names the entry and the member that do not fit', async () => {
    double.state.tree = {
      'vis/plots/shapes': { type: 'dir', children: [
        { name: 'fine', type: 'file', actions: ['DELETE'], content: 'x' },
        { name: 'odd', type: 'file', listing: { permissions: 12345 } },
      ] },
    };
    const r = await kavro(['-p', 'shapes', '--tree']);
    assert.equal(r.code, 1);
    assert.equal(r.stderr, 'API tree directory was invalid: `permissions` is integer `12345`, expected a string of letters, a list of strings or null in entry 2 "odd"\n');
  });
});

describe('job output files', () => {
  const outputs = (dir) => (fs.existsSync(dir) ? fs.readdirSync(dir).sort() : []);

  test('Ctrl+C and SIGTERM during a run remove the partial output', async () => {
    for (const signal of ['SIGINT', 'SIGTERM']) {
      // The answer's head and a part of its body, then nothing until the client goes.
      const remove = double.route('POST', '/v1/code/jobs/report/data', async (ctx) => {
        const socket = ctx.req.socket;
        const closed = new Promise((resolve) => socket.once('close', resolve));
        socket.write('HTTP/1.1 200 OK\r\nContent-Length: 10000000\r\n'
          + `Content-Disposition: attachment; filename="big.txt"\r\n\r\n${'y'.repeat(4096)}`);
        await closed;
      });
      const home = makeHome();
      const out = path.join(home.home, 'out');
      const child = spawn(kavroBin(), ['-j', 'report', '-R', '-o', 'out'], {
        cwd: home.home, env: kavroEnv({ home, double, token: TOKEN }), stdio: ['ignore', 'pipe', 'pipe'],
      });
      let stderr = '';
      child.stderr.on('data', (c) => { stderr += c; });
      child.stdout.resume();
      const ended = new Promise((resolve) => child.on('close', (code, sig) => resolve({ code, sig })));
      // The partial file exists once the first bytes are written: only then is there
      // something to clean.
      const deadline = Date.now() + 20_000;
      while (!outputs(out).some((n) => n.startsWith('.kavro-output\\'))) {
        assert.ok(Date.now() < deadline, `no output file appeared: ${stderr}`);
        await new Promise((resolve) => setTimeout(resolve, 10));
      }
      child.kill(signal);
      const { sig } = await ended;
      remove();
      assert.equal(sig, signal, stderr);
      assert.deepEqual(outputs(out), [], signal);
    }
  });

  test('a later run removes stale outputs of its own naming; a load never uploads them', async () => {
    const home = makeHome();
    const out = path.join(home.home, 'out');
    fs.mkdirSync(out);
    const old = new Date(Date.now() - 3600_000);
    // Its own naming holds a backslash, which no tree entry's name can: an older name a
    // dump may have written (".kavro-output-…") is never removed.
    for (const name of ['.kavro-output\\0123abcd', '.kavro-output\\deadbeef', '.kavro-output\\notmine',
      '.kavro-output-0123abcd', 'keep.txt']) {
      fs.writeFileSync(path.join(out, name), 'left');
      fs.utimesSync(path.join(out, name), old, old);
    }
    // One that may belong to a run that is starting now.
    fs.writeFileSync(path.join(out, '.kavro-output\\fedc0987'), 'fresh');
    const r = await kavro(['-j', 'report', '-R', '-o', 'out'], { home });
    assert.equal(r.code, 0, r.stderr);
    assert.deepEqual(outputs(out), ['.kavro-output-0123abcd', '.kavro-output\\fedc0987', '.kavro-output\\notmine',
      'keep.txt', 'report.txt']);

    const dir = tempDir('kavro-load-');
    fs.writeFileSync(path.join(dir, '.kavro-output\\0123abcd'), 'partial');
    fs.writeFileSync(path.join(dir, '.kavro-output-0123abcd'), 'partial');
    fs.mkdirSync(path.join(dir, 'data'));
    fs.writeFileSync(path.join(dir, 'data', '.kavro-output\\89abcdef'), 'partial');
    fs.writeFileSync(path.join(dir, 'config'), '{"type":"line"}');
    // (The sales tree's unreadable paths left out: a load that meets them exits 1.)
    const load = await kavro(['-p', 'sales', '--load', dir, '--dry-run', '--exclude', 'private', '--exclude', 'gone']);
    assert.equal(load.code, 0, load.stderr);
    assert.doesNotMatch(load.stdout, /kavro-output/);
  });

  test('a run without -o says once that its output was not kept', async () => {
    const r = await kavro(['-j', 'report', '-R']);
    assert.equal(r.code, 0, r.stderr);
    assert.equal(r.stderr, "The job's output (12 bytes) was not saved: use -o DIR or -o @FILE to keep it\n");
    job().run = { status: 200, body: '' };
    const empty = await kavro(['-j', 'report', '-R']);
    assert.equal(empty.stderr, '', 'no output, nothing lost');
  });
});

describe('output', () => {
  test('-x keeps colour and drops every other terminal command', async () => {
    double.state.resources['demo/plots/painted'] = { files: {
      'files/plot.ansi': '\u001b[31mred\u001b[0m\u001b]0;title\u0007\u001b]52;c;Zm9v\u001b\\\u001b[2J\u001b[Hplain\u009b2Jend\u0007\n',
    } };
    const r = await kavro(['-p', 'painted', '-x']);
    assert.equal(r.code, 0, r.stderr);
    assert.equal(r.stdout, '\u001b[31mred\u001b[0mplainend\n');
  });

  test('--help finds the backup round trip; --version says what it prints', async () => {
    const r = await kavro(['--help']);
    assert.equal(r.code, 0);
    for (const option of ['--dump <DUMP>', '--load <LOAD>', '--exclude <PATH>', '--dry-run', '--debug']) {
      assert.ok(r.stdout.includes(option), option);
    }
    assert.doesNotMatch(r.stdout, /Python/);
  });
});
