// The binary's most basic contract: the version line and exit code.

import assert from 'node:assert/strict';
import { test } from 'node:test';
import { runKavro } from './helpers/kavro.mjs';

test('--version prints the version and exits 0', async () => {
  const cases = [
    { env: {}, stdout: 'kavro 1.0.1\n' },
    { env: { KAVRO_PYTHON_VERSION: '3.12' }, stdout: 'kavro 1.0.1 (python kavro 3.12)\n' },
  ];
  for (const c of cases) {
    const r = await runKavro(['--version'], { env: c.env });
    assert.equal(r.code, 0, r.stderr);
    assert.equal(r.stdout, c.stdout, JSON.stringify(c.env));
    assert.equal(r.stderr, '');
  }
});

test('the network and pattern libraries are not load-time dependencies', async () => {
  // They are opened on first use, so a command that needs neither never loads them.
  const { execFileSync } = await import('node:child_process');
  const { kavroBin } = await import('./helpers/kavro.mjs');
  const dynamic = execFileSync('readelf', ['-d', kavroBin()], { encoding: 'utf8' });
  const needed = [...dynamic.matchAll(/\(NEEDED\)\s+Shared library: \[([^\]]+)\]/g)].map((m) => m[1]);
  assert.ok(needed.length > 0, dynamic);
  for (const lib of needed) {
    assert.doesNotMatch(lib, /^lib(curl|ssl|crypto|onig)\./, `kavro needs ${lib} at load time`);
  }
});
