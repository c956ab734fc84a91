// A dump streams each file to the folder as it arrives: a tree larger than the memory the
// process is allowed dumps whole, and a dump killed half-way leaves its mark, no file under
// its name, and a folder that loads safely.

import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { useDouble } from './helpers/double.mjs';
import { kavroBin, kavroEnv, makeHome, runKavro } from './helpers/kavro.mjs';
import { tempDir } from './helpers/tmp.mjs';

const double = await useDouble();
const TOKEN = 'demo-token';
const run = (args) => runKavro(args, { double, token: TOKEN });
const MARKER = '.kavro-dump-incomplete';
const WRITTEN = '.kavro-dump-written';
const MiB = 1024 * 1024;
const file = (name, content = '') => ({ name, type: 'file', actions: ['DELETE'], content });
const writes = () =>
  double.log.entries().filter((e) => e.path.startsWith('/v1/vis/') && e.method !== 'GET').map((e) => `${e.method} ${e.path}`);

// A file answer sent in 1 MiB pieces as the socket takes them, none of it held by the
// double: `head` bytes, then `size` bytes of `fill`, under a declared length (their sum
// unless given). `after` (optional) runs once the bytes are out, instead of ending the answer.
function serveFile(urlPath, { head = Buffer.alloc(0), size, fill = 0x78, declared, after }) {
  return double.route('GET', urlPath, async (ctx) => {
    const socket = ctx.req.socket;
    socket.setMaxListeners(0);  // a wait for 'drain' per piece
    let open = true;
    socket.once('close', () => { open = false; });
    socket.on('error', () => { open = false; });
    const total = declared ?? head.length + size;
    socket.write(`HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nx-kvr-type: file\r\nContent-Length: ${total}\r\n\r\n`);
    socket.write(head);
    const piece = Buffer.alloc(MiB, fill);
    for (let sent = 0; open && sent < size; sent += piece.length) {
      const part = sent + piece.length <= size ? piece : piece.subarray(0, size - sent);
      if (!socket.write(part)) await new Promise((resolve) => { socket.once('drain', resolve); socket.once('close', resolve); });
    }
    if (after) await after(socket);
    else if (open) socket.end();
    await new Promise((resolve) => (open ? socket.once('close', resolve) : resolve()));
  });
}

// Under the address sanitizer no address-space limit can be set (its shadow memory is
// reserved up front), so the limit is on the peak resident set, which the kernel reports
// for the process once it ends (wait4); a build without it is held to an address-space
// limit as well, which ends the process at the first allocation past it.
const sanitized = execFileSync('ldd', [kavroBin()], { encoding: 'utf8' }).includes('libasan');
const MEASURE = `
import os, resource, sys
out, limit, argv = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
pid = os.fork()
if pid == 0:
    if limit:
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    os.execv(argv[0], argv)
_, status, usage = os.wait4(pid, 0)
open(out, 'w').write(str(usage.ru_maxrss))
sys.exit(os.waitstatus_to_exitcode(status) & 0xff)
`;

function runMeasured(args, { addressLimit }) {
  const home = makeHome();
  const rssFile = path.join(home.home, 'peak_rss_kib');
  return new Promise((resolve, reject) => {
    const child = spawn('python3', ['-c', MEASURE, rssFile, String(sanitized ? 0 : addressLimit), kavroBin(), ...args], {
      cwd: home.home,
      // Freed memory that the sanitizer holds back would count as resident.
      env: kavroEnv({ home, double, token: TOKEN, env: sanitized ? { ASAN_OPTIONS: `${process.env.ASAN_OPTIONS ?? ''}:quarantine_size_mb=4` } : {} }),
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (c) => { stdout += c; });
    child.stderr.on('data', (c) => { stderr += c; });
    child.on('error', reject);
    child.on('close', (code) => resolve({ code, stdout, stderr, peakMiB: Number(fs.readFileSync(rssFile, 'utf8')) / 1024 }));
  });
}

describe('a dump streams its files', () => {
  test('a tree larger than the memory the process may use dumps whole', async () => {
    // Four files of 64 MiB: 256 MiB, where the process may hold 128 MiB (its address
    // space 512 MiB without the sanitizer: threads and libraries reserve much of it).
    const FILE = 64 * MiB;
    const LIMIT_MIB = 128;
    const names = ['b1.bin', 'b2.bin', 'b3.bin', 'b4.bin'];
    double.state.tree = { 'vis/plots/large': { type: 'dir', children: [file('a.txt', 'small'), ...names.map((n) => file(n))] } };
    // Each file starts with an ill-formed byte: it is written as U+FFFD, as a whole answer's is.
    const removes = names.map((n) => serveFile(`/v1/vis/plots/large/${n}`, { head: Buffer.from([0xff]), size: FILE - 1 }));
    try {
      const dir = path.join(tempDir('kavro-dump-'), 'large');
      const r = await runMeasured(['-p', 'large', '--dump', dir], { addressLimit: 512 * MiB });
      assert.equal(r.code, 0, r.stderr);
      assert.ok(r.peakMiB <= LIMIT_MIB, `peak resident memory ${r.peakMiB.toFixed(1)} MiB, over ${LIMIT_MIB} MiB`);
      assert.deepEqual(fs.readdirSync(dir).sort(), [WRITTEN, 'a.txt', ...names]);
      for (const n of names) {
        const fd = fs.openSync(path.join(dir, n), 'r');
        const start = Buffer.alloc(4);
        fs.readSync(fd, start, 0, 4, 0);
        fs.closeSync(fd);
        assert.equal(fs.statSync(path.join(dir, n)).size, FILE + 2, n);
        assert.deepEqual([...start], [0xef, 0xbf, 0xbd, 0x78], n);
      }
    } finally {
      for (const remove of removes) remove();
    }
  });

  test('a dump killed half-way leaves its mark and the folder as it was, and loads safely', async () => {
    double.state.tree = { 'vis/plots/half': { type: 'dir', children: [file('a.txt', 'a'), file('b.txt', 'b')] } };
    const dir = tempDir('kavro-dump-');
    assert.equal((await run(['-p', 'half', '--dump', dir])).code, 0);
    const before = fs.readdirSync(dir).sort();

    // The remote tree gains files; the last one stops half-way until the dump is killed.
    double.state.tree['vis/plots/half'].children.push(file('c.txt', 'new c'), file('z.bin'));
    const SENT = 3 * MiB;
    let release;
    const released = new Promise((resolve) => { release = resolve; });
    const remove = serveFile('/v1/vis/plots/half/z.bin', { size: SENT, declared: 2 * SENT, after: () => released });
    const home = makeHome();
    const child = spawn(kavroBin(), ['-p', 'half', '--dump', dir], {
      cwd: home.home, env: kavroEnv({ home, double, token: TOKEN }), stdio: ['ignore', 'pipe', 'pipe'],
    });
    child.stdout.resume();
    child.stderr.resume();
    const ended = new Promise((resolve) => child.on('close', (code, signal) => resolve(signal)));
    try {
      // Killed once every byte sent of the last file is in the folder, in a temporary file.
      const spooled = () => fs.readdirSync(dir).some((n) => /\.kavro-\d+-\d+$/.test(n) && fs.statSync(path.join(dir, n)).size === SENT);
      for (let waited = 0; !spooled(); waited += 1) {
        assert.ok(waited < 3000, `the dump did not write ${SENT} bytes of z.bin: ${fs.readdirSync(dir).join(', ')}`);
        await new Promise((resolve) => setTimeout(resolve, 10));
      }
      child.kill('SIGKILL');
      assert.equal(await ended, 'SIGKILL');
    } finally {
      release();
      remove();
    }
    // Marked; nothing under a name of its own: the earlier dump's files are as they were.
    assert.ok(fs.existsSync(path.join(dir, MARKER)));
    assert.deepEqual(fs.readdirSync(dir).filter((n) => !/\.kavro-\d+-\d+$/.test(n)).sort(), [MARKER, ...before].sort());
    assert.equal(fs.readFileSync(path.join(dir, 'a.txt'), 'utf8'), 'a');

    // The load uploads no temporary file and deletes nothing on the word of this folder.
    for (const dry of [true, false]) {
      double.log.clear();
      const load = await run(['-p', 'half', '--load', dir, ...(dry ? ['--dry-run'] : [])]);
      assert.equal(load.code, 0, load.stderr);
      const p = dry ? '[dry-run] ' : '';
      assert.equal(load.stdout, [
        `Loading api tree structure from "${dir}"`,
        `${p}Not deleting 2 remote files that "${dir}" lacks: it holds an incomplete dump (${MARKER} is there)`,
        `${p}kept:      /z.bin`,
        `${p}kept:      /c.txt`,
        `${p}0 created, 0 overwritten, 0 deleted, 2 unchanged`,
        '',
      ].join('\n'));
      assert.deepEqual(writes(), []);
    }
  });
});
