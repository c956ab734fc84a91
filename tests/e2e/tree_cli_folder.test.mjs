// What a load reads of its folder and what a dump writes into one: links that loop, dumps
// nested in another's folder, records that can't be read, and the refusals of a folder
// with nothing to load, through the binary against the double.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { useDouble } from './helpers/double.mjs';
import { runKavro } from './helpers/kavro.mjs';
import { filesOf, tempDir } from './helpers/tmp.mjs';

const double = await useDouble();
const run = (args) => runKavro(args, { double, token: 'demo-token' });
const WRITTEN = '.kavro-dump-written';
const EXCLUDED = '.kavro-dump-excluded';
const treeRequests = () => double.log.entries().filter((e) => /^\/v1\/vis\//.test(e.normalizedPath ?? e.path));
const writes = () => treeRequests().filter((e) => e.method !== 'GET').map((e) => `${e.method} ${e.path}`);
const file = (name, content) => ({ name, type: 'file', actions: ['DELETE'], content });
const folder = (name, children) => ({ name, type: 'dir', children });

function trees() {
  double.state.tree = {
    'vis/plots/clean': { type: 'dir', children: [file('a.txt', 'a'), folder('sub', [file('s.txt', 's')])] },
    'vis/plots/other': { type: 'dir', children: [file('o.txt', 'other')] },
    'vis/plots/split': { type: 'dir', children: [folder('x', [file('1.txt', '1')]), folder('y', [file('2.txt', '2')])] },
  };
}

describe('a load reads each file of its folder once, and only its own', () => {
  // Each case changes a complete dump of "clean" and gives the lines the load prints about
  // what it passed over; the load then finds the tree unchanged and sends nothing.
  const cases = [
    {
      name: 'a link to the folder itself',
      change: (dir) => fs.symlinkSync('.', path.join(dir, 'loop')),
      lines: (dir, real) => [`Skipping link:    ${dir}/loop (a symbolic link to ${real}, a folder that holds it: it loops)`],
    },
    {
      name: 'a link to an ancestor below the folder',
      change: (dir) => fs.symlinkSync('..', path.join(dir, 'sub', 'up')),
      lines: (dir, real) => [`Skipping link:    ${dir}/sub/up (a symbolic link to ${real}, a folder that holds it: it loops)`],
    },
    {
      name: 'a link that leads back to itself',
      change: (dir) => fs.symlinkSync('self', path.join(dir, 'self')),
      lines: (dir) => [`Skipping link:    ${dir}/self (a symbolic link that leads back to itself: it loops)`],
    },
    {
      name: "another resource's dump in a folder below",
      change: async (dir) => assert.equal((await run(['-p', 'other', '--dump', path.join(dir, 'sub')])).code, 0),
      lines: (dir) => [
        `Skipping folder:  ${dir}/sub (it holds a dump of vis/plots/other: nothing under /sub is read, written or deleted)`,
      ],
      unchanged: 1,
    },
    {
      name: 'a dump record alone in a folder below',
      change: (dir) => fs.writeFileSync(path.join(dir, 'sub', EXCLUDED), '["x"]'),
      lines: (dir) => [`Skipping folder:  ${dir}/sub (it holds a dump's record: nothing under /sub is read, written or deleted)`],
      unchanged: 1,
    },
  ];
  for (const c of cases) {
    test(`${c.name}: named, not read, nothing sent`, async () => {
      trees();
      const dir = tempDir('kavro-load-');
      assert.equal((await run(['-p', 'clean', '--dump', dir])).code, 0);
      await c.change(dir);
      const real = fs.realpathSync(dir);
      for (const dry of [true, false]) {
        double.log.clear();
        const r = await run(['-p', 'clean', '--load', dir, ...(dry ? ['--dry-run'] : [])]);
        assert.equal(r.code, 0, r.stderr);
        assert.equal(r.stdout, [
          `Loading api tree structure from "${dir}"`,
          ...c.lines(dir, real),
          `${dry ? '[dry-run] ' : ''}0 created, 0 overwritten, 0 deleted, ${c.unchanged ?? 2} unchanged`,
          '',
        ].join('\n'));
        assert.deepEqual(writes(), []);
      }
    });
  }

  test('a remote file under a record\'s name below the top is neither dumped nor deleted', async () => {
    double.state.tree = {
      'vis/plots/deep': { type: 'dir', children: [file('a.txt', 'a'), folder('d', [file(WRITTEN, 'remote'), file('b.txt', 'b')])] },
    };
    const dir = tempDir('kavro-dump-');
    const dump = await run(['-p', 'deep', '--dump', dir]);
    assert.equal(dump.code, 0, dump.stderr);
    assert.ok(dump.stdout.includes(`Skipping record:  ${dir}/d/${WRITTEN} (the name of the dump folder's own record; loads leave it alone)\n`), dump.stdout);
    assert.deepEqual(Object.keys(filesOf(dir)).sort(), [WRITTEN, 'a.txt', 'd/b.txt']);
    double.log.clear();
    const load = await run(['-p', 'deep', '--load', dir]);
    assert.equal(load.code, 0, load.stderr);
    assert.equal(load.stdout, `Loading api tree structure from "${dir}"\n0 created, 0 overwritten, 0 deleted, 2 unchanged\n`);
    assert.deepEqual(writes(), []);
  });
});

describe('a dump record that can\'t be read', () => {
  const cases = [
    { record: WRITTEN, damage: (text) => text.slice(0, 40), cause: /^EOF while parsing/ },
    { record: EXCLUDED, damage: () => '{"data": 1}', cause: /^invalid type: map, expected a sequence$/ },
  ];
  for (const c of cases) {
    test(`${c.record}: refuses a dump of another resource and a load, before anything is sent or written`, async () => {
      trees();
      const dir = tempDir('kavro-dump-');
      assert.equal((await run(['-p', 'clean', '--dump', dir])).code, 0);
      const record = path.join(dir, c.record);
      fs.writeFileSync(record, c.damage(fs.existsSync(record) ? fs.readFileSync(record, 'utf8') : ''));
      const before = filesOf(dir);
      const refused = (stderr, head, tail) => {
        assert.ok(stderr.startsWith(`${head}${record}: `) && stderr.endsWith(`${tail}\n`), stderr);
        assert.match(stderr.slice(head.length + record.length + 2, stderr.length - tail.length - 1), c.cause);
      };

      double.log.clear();
      const dump = await run(['-p', 'other', '--dump', dir]);
      assert.equal(dump.code, 1, dump.stdout);
      assert.equal(dump.stdout, `Dumping api tree structure to "${dir}"\n`);
      refused(dump.stderr, `${dir} holds a dump record that can't be read: `, '; dump into another folder');
      assert.deepEqual(filesOf(dir), before);
      assert.deepEqual(treeRequests(), []);

      const load = await run(['-p', 'clean', '--load', dir, '--dry-run']);
      assert.equal(load.code, 1, load.stdout);
      refused(load.stderr, `Refusing to load "${dir}": it holds a dump record that can't be read: `, '');
      assert.deepEqual(treeRequests(), []);
    });
  }
});

describe('a folder with nothing to load says what it holds', () => {
  test('a dump whose every path was excluded', async () => {
    trees();
    const dir = tempDir('kavro-dump-');
    const dump = await run(['-p', 'split', '--dump', dir, '--exclude', 'x', '--exclude', './y/']);
    assert.equal(dump.code, 0, dump.stderr);
    double.log.clear();
    const load = await run(['-p', 'split', '--load', dir, '--dry-run']);
    assert.equal(load.code, 1, load.stdout);
    assert.equal(load.stderr, `Refusing to load "${dir}": every path of its dump was excluded (x, y); nothing to load\n`);
    assert.deepEqual(treeRequests(), []);
  });
});
