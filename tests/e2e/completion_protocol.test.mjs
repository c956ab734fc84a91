// The hidden "__complete" protocol through the binary: answer layouts, the refresh
// marker after a stale cache, and the refresh hand-off read from standard input with
// each of its refusals.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { useDouble } from './helpers/double.mjs';
import { kavroBin, makeHome, runKavro } from './helpers/kavro.mjs';

const double = await useDouble();
const TOKEN = 'demo-token';
const PREFIX = '\x1eKAVRO_REFRESH_V1:';

const complete = (home, args, options = {}) =>
  runKavro(['__complete', ...args], { double, home, token: TOKEN, ...options, env: { ...(options.env ?? {}) } });

// A home whose plot listing record is stale; {home, file, ids}.
async function staleHome() {
  const home = makeHome();
  const listed = await runKavro(['-p', '-l'], { double, home, token: TOKEN });
  assert.equal(listed.code, 0, listed.stderr);
  const ids = listed.stdout.trim().split('\n');
  const dir = path.join(home.cacheHome, 'kavro', 'completion-v1');
  for (const name of fs.readdirSync(dir)) {
    if (!/^[0-9a-f]{32}-[0-9a-f]{32}\.json$/.test(name)) continue;
    const file = path.join(dir, name);
    const record = JSON.parse(fs.readFileSync(file, 'utf8'));
    if (!record.candidates.some((c) => c.value === ids[0])) continue;
    record.written_at -= 100;
    fs.writeFileSync(file, JSON.stringify(record), { mode: 0o600 });
    return { home, file, ids };
  }
  throw new Error('no plot listing record');
}

describe('__complete protocol', { skip: fs.existsSync(kavroBin()) ? false : 'no kavro binary' }, () => {
  test('answer layouts and protocol versions', async () => {
    const home = makeHome();
    // Without a feature cache the answer would hand its refresh back with a marker.
    const env = { KAVRO_COMPLETION_DISABLE_BACKGROUND: '1' };
    const tsv = await complete(home, ['--protocol=1', '--shell=zsh', '--format=tsv', '--', '--tim'], { env });
    assert.equal(tsv.code, 0, tsv.stderr);
    assert.equal(tsv.stdout, '--timeout\tnative Explorer request timeout\toption\n');
    const fish = await complete(home, ['--format=fish', '--', 'completion', 'f']);
    assert.equal(fish.stdout, 'fish\tFish completion script \u00b7 value\n');
    const json = await complete(home, ['--format=json', '--', '--timeout', '6']);
    assert.equal(json.stdout, '{"value":"60","description":"one minute","kind":"value"}\n');
    for (const protocol of ['2', '256', 'x']) {
      const r = await complete(home, [`--protocol=${protocol}`, '--', '-']);
      assert.equal(r.code, 0, r.stderr);
      assert.equal(r.stdout, '');
    }
    const bash = await complete(home, ['--shell=bash', '--', '--profile=de', "'--tim"], { env });
    assert.equal(bash.stdout, '--timeout\n');
  });

  test('a stale cache ends the answer with the marker of its file', async () => {
    const { home, file, ids } = await staleHome();
    const r = await complete(home, ['--protocol=1', '--shell=zsh', '--format=tsv', '--', '-p', '']);
    assert.equal(r.code, 0, r.stderr);
    const lines = r.stdout.split('\n').slice(0, -1);
    const marker = lines.pop();
    assert.ok(marker.startsWith(PREFIX), r.stdout);
    assert.equal(Buffer.from(marker.slice(PREFIX.length), 'base64url').toString('utf8'), file);
    assert.deepEqual(lines.map((l) => l.split('\t')[0]).sort(), [...ids].sort());

    const quiet = await complete(home, ['--shell=zsh', '--', '-p', ''], { env: { KAVRO_COMPLETION_DISABLE_BACKGROUND: '' } });
    assert.ok(!quiet.stdout.includes(PREFIX), quiet.stdout);

    // The hand-off refreshes the record itself.
    const before = JSON.parse(fs.readFileSync(file, 'utf8')).written_at;
    const input = Buffer.from([marker, '-p', ''].map((f) => `${f}\0`).join(''));
    const handed = await complete(home, ['--protocol=1', '--refresh-stdin=nul'], { input });
    assert.equal(handed.code, 0, handed.stderr);
    assert.equal(handed.stdout, '');
    assert.ok(JSON.parse(fs.readFileSync(file, 'utf8')).written_at > before);
    assert.ok(!fs.readdirSync(path.dirname(file)).some((f) => f.endsWith('.lock')));
  });

  test('a refresh hand-off that cannot be read is refused', async () => {
    const home = makeHome();
    const cases = [
      ['nul', 'abc', 'completion refresh input is not NUL-terminated'],
      ['nul', '\0', 'invalid refresh marker'],
      ['json', '[]', 'missing completion refresh marker'],
      ['nul', Buffer.alloc((1 << 20) + 1, 0), 'completion refresh input is too large'],
      ['json', JSON.stringify([`${PREFIX}${Buffer.from('/etc/passwd').toString('base64url')}`]),
        'completion refresh cache path is outside the private cache'],
    ];
    for (const [form, input, error] of cases) {
      const r = await complete(home, [`--refresh-stdin=${form}`], { input });
      assert.equal(r.code, 1, error);
      assert.equal(r.stdout, '');
      assert.equal(r.stderr, `Error: ${error}\n`);
    }
    const exact = await complete(home, ['--refresh-stdin'], { input: Buffer.alloc(1 << 20, 0) });
    assert.equal(exact.stderr, 'Error: invalid refresh marker\n', 'one MiB is still read');
  });
});
