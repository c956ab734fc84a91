// Shell completion's caches through the binary: a completion without a shell answers
// from the cache files (from the double at once when they hold nothing usable) and starts
// a detached worker that refreshes a stale one from the double; the worker gets the token
// over a private descriptor, outlives the command that started it, and is cut at its
// five-second budget when the double is slow.

import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { useDouble } from './helpers/double.mjs';
import { kavroBin, makeHome, runKavro } from './helpers/kavro.mjs';

const double = await useDouble();
const TOKEN = 'demo-token';

const cacheDir = (home) => path.join(home.cacheHome, 'kavro', 'completion-v1');
const files = (home) => (fs.existsSync(cacheDir(home)) ? fs.readdirSync(cacheDir(home)) : []);
const complete = (home, words, env = {}) =>
  runKavro(['__complete', '--', ...words], { double, home, env: { KAVRO_TOKEN: undefined, ...env } });

// Polls until `check` gives a value (the worker runs on its own; nothing else can make
// the change looked for). Bounded, never a fixed sleep.
async function until(what, check, limitMs = 30_000) {
  const deadline = Date.now() + limitMs;
  for (;;) {
    const value = check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`gave up waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

// The refresh workers of this home: {pid, ppid, state, cmdline, environ}.
function workersOf(home) {
  const out = [];
  for (const pid of fs.readdirSync('/proc').filter((n) => /^\d+$/.test(n))) {
    try {
      const environ = fs.readFileSync(`/proc/${pid}/environ`, 'latin1');
      if (!environ.includes(`XDG_CACHE_HOME=${home.cacheHome}\0`)) continue;
      if (!environ.includes('KAVRO_COMPLETION_REFRESH_WORKER=1\0')) continue;
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'latin1');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      const cmdline = fs.readFileSync(`/proc/${pid}/cmdline`, 'latin1');
      out.push({ pid: Number(pid), state: fields[0], ppid: Number(fields[1]), cmdline, environ });
    } catch {
      // The process ended while it was looked at.
    }
  }
  return out;
}

const locksGone = (home) => !files(home).some((f) => f.endsWith('.lock'));

describe('completion caches', { skip: fs.existsSync(kavroBin()) ? false : 'no kavro binary' }, () => {
  test('a first completion asks the service at once; a stale cache is refreshed by a worker', async () => {
    const home = makeHome();
    // Nothing cached: the answer comes from the service within the command, and is stored.
    const first = await complete(home, ['--token', TOKEN, '-u', '']);
    assert.equal(first.code, 0, first.stderr);
    assert.equal(first.stdout, 'ada\ngrace\n');
    const asked = double.log.entries({ operation: 'KavroCompletionUsers' });
    assert.equal(asked.length, 1);
    assert.equal(asked[0].headers.authorization, `Bearer ${TOKEN}`);
    // A missing feature cache has its own refresh.
    await until('the feature refresh to end', () => workersOf(home).length === 0 && locksGone(home));
    for (const name of files(home)) {
      const mode = fs.statSync(path.join(cacheDir(home), name)).mode & 0o777;
      assert.equal(mode, 0o600, name);
    }

    // A stale record answers at once and hands its refresh to a worker, which the double
    // holds back until it has been looked at.
    const recordName = files(home).find((f) => {
      if (!/^[0-9a-f]{32}-[0-9a-f]{32}\.json$/.test(f)) return false;
      const record = JSON.parse(fs.readFileSync(path.join(cacheDir(home), f), 'utf8'));
      return Array.isArray(record.candidates) && record.candidates.some((c) => c.value === 'ada');
    });
    assert.ok(recordName, `the users record among ${files(home)}`);
    const recordFile = path.join(cacheDir(home), recordName);
    const record = JSON.parse(fs.readFileSync(recordFile, 'utf8'));
    fs.writeFileSync(recordFile, JSON.stringify({ ...record, written_at: record.written_at - 100 }), { mode: 0o600 });
    const held = double.inject({ operation: 'KavroCompletionUsers', delayMs: 2_000, times: 1 });
    const stale = await complete(home, ['--token', TOKEN, '-u', '']);
    assert.equal(stale.code, 0, stale.stderr);
    assert.equal(stale.stdout, 'ada\ngrace\n');

    const [worker] = await until('the worker', () => {
      const found = workersOf(home);
      return found.length ? found : null;
    });
    assert.notEqual(worker.state, 'Z');
    assert.notEqual(worker.ppid, process.pid, 'the worker is no child of the test');
    assert.ok(!worker.cmdline.includes(TOKEN), 'token on the command line');
    assert.ok(!worker.environ.includes(TOKEN), 'token in the environment');
    assert.deepEqual(worker.cmdline.split('\0').slice(1, -1), ['__complete', '--protocol=1', '--format=values', '--', '-u', '']);

    await until('the worker to end', () => workersOf(home).length === 0 && locksGone(home));
    double.removeInjection(held);
    assert.equal(double.log.entries({ operation: 'KavroCompletionUsers' }).length, 2);
    const refreshed = JSON.parse(fs.readFileSync(recordFile, 'utf8'));
    assert.ok(refreshed.written_at > record.written_at - 100, 'the worker rewrote the record');

    const narrowed = await complete(home, ['--token', TOKEN, '-u', 'g']);
    assert.equal(narrowed.stdout, 'grace\n');
    // Fresh: no further request and no second worker.
    assert.equal(double.log.entries({ operation: 'KavroCompletionUsers' }).length, 2);
    await until('the workers to end', () => workersOf(home).length === 0 && locksGone(home));
  });

  test('a slow service is cut at the budget and leaves a failure record', async () => {
    const home = makeHome();
    double.inject({ operation: 'KavroCompletionTags', delayMs: 12_000 });
    const r = await complete(home, ['--token', TOKEN, '-t', '']);
    assert.equal(r.code, 0, r.stderr);
    // The built-in tags stand in, in completion order.
    assert.equal(r.stdout, 'archived\nfav\nignore\nlike\nwip\n');
    const marker = await until('the failure record', () => files(home).find((f) => f.endsWith('.retry.json')));
    await until('the locks to be released', () => locksGone(home));
    const record = JSON.parse(fs.readFileSync(path.join(cacheDir(home), marker), 'utf8'));
    assert.deepEqual(Object.keys(record), ['generation', 'failed_at']);
    assert.ok(!files(home).some((f) => /^[0-9a-f]{32}-[0-9a-f]{32}\.json$/.test(f) && !f.includes('f1a6509387154a298fca437f586f244c')));
  });

  // Entries that all lie outside the folder asked for tell nothing of what is in it: the
  // lookup failed, and the next completion offers the built-in paths again, not nothing.
  test('a listing none of whose entries lies in the folder is a failed lookup', async () => {
    const home = makeHome();
    const remove = double.route('GET', '/v1/vis/plots/moved', () => ({
      status: 200, headers: { 'content-type': 'application/json', 'x-kvr-type': 'dir' },
      body: JSON.stringify([{ name: 'data', type: 'file', uri: '/v1/users/elsewhere/vis/plots/moved/data' }]),
    }));
    try {
      const words = ['--token', TOKEN, '-p', 'moved', '-r', ''];
      const first = await complete(home, words);
      assert.equal(first.code, 0, first.stderr);
      assert.ok(first.stdout.split('\n').includes('config/'), first.stdout);
      await until('the failure record', () => files(home).find((f) => f.endsWith('.retry.json')));
      await until('the workers to end', () => workersOf(home).length === 0 && locksGone(home));
      assert.equal(double.log.entries({ method: 'GET', path: '/v1/vis/plots/moved' }).length, 1);
      const second = await complete(home, words);
      assert.equal(second.stdout, first.stdout);
      await until('the workers to end', () => workersOf(home).length === 0 && locksGone(home));
    } finally {
      remove();
    }
  });

  // Only the refresh in the background is turned off: a first completion still asks the
  // service itself, and the missing feature cache starts no worker.
  test('background refresh can be turned off', async () => {
    const home = makeHome();
    const r = await complete(home, ['--token', TOKEN, '-u', ''], { KAVRO_COMPLETION_DISABLE_BACKGROUND: '' });
    assert.equal(r.code, 0, r.stderr);
    assert.equal(r.stdout, 'ada\ngrace\n');
    assert.ok(!files(home).some((f) => f.endsWith('.lock')));
    assert.equal(workersOf(home).length, 0);
    assert.equal(double.log.entries({ operation: 'KavroCompletionUsers' }).length, 1);
    assert.equal(double.log.entries({ path: '/gql' }).length, 1, 'no session check for the feature cache');
  });

  test('a listing seeds the completion cache of its kind', async () => {
    const home = makeHome();
    const listed = await runKavro(['-p', '-l'], { double, home, token: TOKEN });
    assert.equal(listed.code, 0, listed.stderr);
    const ids = listed.stdout.trim().split('\n');
    const answered = await complete(home, ['-p', ''], { KAVRO_TOKEN: TOKEN });
    assert.equal(answered.code, 0, answered.stderr);
    assert.deepEqual(answered.stdout.trim().split('\n').sort(), [...ids].sort());
    // The listing's record is fresh: the only refresh is the missing feature cache's.
    const lock = /KAVRO_COMPLETION_REFRESH_LOCK=([^\0]*)/;
    for (const w of workersOf(home)) assert.ok(w.environ.match(lock)?.[1].endsWith(`${FEATURE_TAG}.refresh.lock`));
    await until('the worker to end', () => workersOf(home).length === 0 && locksGone(home));
  });

  // A worker handed the feature cache's lock refreshes the account's flags instead.
  const FEATURE_TAG = 'f1a6509387154a298fca437f586f244c';
  const featureStem = (token) =>
    crypto
      .createHash('sha256')
      .update(`prism-ledger-toggleset-k4\0${double.url.replace(/\/+$/, '')}\0${token}\0platform trust store`)
      .digest('hex')
      .slice(0, 32);
  function workerRun(home, lockName, extra = []) {
    const dir = cacheDir(home);
    fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
    const owner = 'a'.repeat(32);
    const claimed = JSON.stringify({ owner, claimed_at: Math.floor(Date.now() / 1000) });
    const lock = path.join(dir, lockName);
    const slot = path.join(dir, '.refresh-worker-0.lock');
    fs.writeFileSync(lock, claimed, { mode: 0o600 });
    fs.writeFileSync(slot, claimed, { mode: 0o600 });
    const run = runKavro(['__complete', ...extra, '--format=values', '--'], {
      double,
      home,
      token: TOKEN,
      env: {
        KAVRO_COMPLETION_REFRESH_WORKER: '1',
        KAVRO_COMPLETION_REFRESH_LOCK: lock,
        KAVRO_COMPLETION_REFRESH_LOCK_OWNER: owner,
        KAVRO_COMPLETION_REFRESH_BUDGET_LOCK: slot,
        KAVRO_COMPLETION_REFRESH_BUDGET_OWNER: owner,
      },
    });
    return { run, lock, slot };
  }

  // A refresh worker runs unseen: its exit status is the only sign of a crash (an invalid
  // free of a loader's captured value once killed it on every organisation's groups).
  test('a worker ends cleanly on every slot that asks the service', async () => {
    const slots = [
      ['-O', ''],
      ['-O', 'acme', '-G', ''],
      ['-G', ''],
      ['-u', ''],
      ['-p', ''],
      ['-u', 'ada', '-p', ''],
      ['-O', 'acme', '-G', 'team', '-p', ''],
      ['--image', ''],
      ['-p', 'sales', '-t', ''],
      ['-p', 'sales', '-s', ''],
      ['--invites', ''],
      ['-c', 'box', '-w', 'config/spaces='],
    ];
    for (const words of slots) {
      const home = makeHome();
      const r = await runKavro(['__complete', '--protocol=1', '--format=tsv', '--', ...words], {
        double,
        home,
        token: TOKEN,
        env: { KAVRO_COMPLETION_REFRESH_WORKER: '1' },
      });
      const what = words.join(' ');
      assert.equal(r.signal, null, `${what}: ${r.stderr}`);
      assert.equal(r.code, 0, `${what}: ${r.stderr}`);
      assert.ok(!files(home).some((f) => f.endsWith('.lock')), what);
    }
  });

  test('a feature refresh stores the flags and gives its locks back', async () => {
    const home = makeHome();
    const stem = featureStem(TOKEN);
    const { run, lock, slot } = workerRun(home, `${stem}-${FEATURE_TAG}.refresh.lock`, ['--protocol=1']);
    const r = await run;
    assert.equal(r.code, 0, r.stderr);
    assert.equal(r.stdout, '');
    assert.ok(!fs.existsSync(lock) && !fs.existsSync(slot));
    const record = JSON.parse(fs.readFileSync(path.join(cacheDir(home), `${stem}-${FEATURE_TAG}.json`), 'utf8'));
    assert.equal(record.version, 1);
    assert.deepEqual(record.flags, ['f_images', 'f_jobs', 'f_repos', 'f_spaces', 'f_veltrin']);
    assert.equal(double.log.entries({ path: '/gql' }).length, 1);
  });

  test('a feature lock of another account, or another protocol, asks nothing', async () => {
    for (const [name, extra] of [
      [`${'0'.repeat(32)}-${FEATURE_TAG}.refresh.lock`, ['--protocol=1']],
      [`${featureStem(TOKEN)}-${FEATURE_TAG}.refresh.lock`, ['--protocol=2']],
    ]) {
      const home = makeHome();
      const { run, lock } = workerRun(home, name, extra);
      const r = await run;
      assert.equal(r.code, 0, r.stderr);
      assert.equal(double.log.entries({ path: '/gql' }).length, 0, name);
      // Another protocol ends before anything is read, its locks left to lapse.
      assert.equal(fs.existsSync(lock), extra[0] === '--protocol=2', name);
    }
  });
});
