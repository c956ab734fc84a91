// --comments through the binary: the GetTopics request and its deepening, the request for
// variables other resources quote, and the printed thread (fixtures/topics).

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { useDouble } from './helpers/double.mjs';
import { REPO_ROOT, runKavro } from './helpers/kavro.mjs';

const double = await useDouble();
const GOLDEN = path.join(REPO_ROOT, 'tests', 'e2e', 'golden');
// KAVRO_UPDATE_GOLDEN=1 rewrites the golden files from the output (review the diff).
function golden(name, actual) {
  if (process.env.KAVRO_UPDATE_GOLDEN) fs.writeFileSync(path.join(GOLDEN, name), actual);
  return fs.readFileSync(path.join(GOLDEN, name), 'utf8');
}
const run = (args) => runKavro(args, { double, token: 'demo-token', env: { COLUMNS: '62' } });
const gqlBodies = () => double.log.entries({ path: '/gql' }).map((e) => JSON.parse(e.body.toString('utf8')));

describe('--comments', () => {
  test('deepens once for missing replies, fetches quoted variables, prints the thread', async () => {
    const r = await run(['-p', 'sales', '--comments']);
    assert.equal(r.code, 0, r.stderr);
    assert.equal(r.stdout, golden('comments-sales.txt', r.stdout));
    const bodies = gqlBodies();
    assert.equal(bodies.length, 3);
    assert.match(bodies[0].query, /^query GetTopics\(\$id: ID!, \$author: String\)/);
    assert.deepEqual(bodies[0].variables, { id: 'sales' });
    const depth = (q) => q.split('replies {').length - 1;
    assert.deepEqual([depth(bodies[0].query), depth(bodies[1].query)], [3, 6]);
    assert.equal(bodies[2].query,
      'query {\n  me { username }\n'
      + '  vde_0: plots(id: "chart", author: "ada") { vars { id value format type threshold } }\n'
      + '  vde_1: plots(id: "sales", author: "demo") { vars { id value format type threshold } }\n}');
  });

  test('--color paints; no topics; other kinds ignore the option', async () => {
    const coloured = await run(['-p', 'sales', '--comments', '--color']);
    assert.equal(coloured.code, 0, coloured.stderr);
    assert.match(coloured.stdout, /\x1b\[93m@demo\x1b\[39m/);
    assert.match(coloured.stdout, /\x1b\[48;5;22m\x1b\[92m ▲ 25\.6% \x1b\[49m\x1b\[39m/);

    const quiet = await run(['-g', 'quiet', '--comments']);
    assert.equal(quiet.code, 0, quiet.stderr);
    assert.equal(quiet.stdout, 'No topics\n');

    double.log.clear();
    // The double holds no plot "sales" of ada: the empty answer names it as missing.
    const author = await run(['-p', 'sales', '-u', 'ada', '--comments']);
    assert.equal(author.code, 1);
    assert.equal(author.stdout, '');
    assert.equal(author.stderr, "Plot 'sales' not found\n");
    assert.deepEqual(gqlBodies()[0].variables, { id: 'sales', author: 'ada' });
  });
});
