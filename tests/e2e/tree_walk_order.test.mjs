// The tree walk of --dump fetches a few entries ahead of the one it is working on; what it
// writes and prints must still follow the listings' order, and a walk that fails must
// fail with the first failure in that order. Generated trees are dumped and compared with
// a plain reference walk written here from the rules.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { useDouble } from './helpers/double.mjs';
import { runKavro } from './helpers/kavro.mjs';
import { filesOf, tempDir } from './helpers/tmp.mjs';

const double = await useDouble();
const TOKEN = 'demo-token';
const RESOURCE = 'vis/plots/generated';

// A small seeded generator, so that a failing tree can be made again.
function generator(seed) {
  let s = seed >>> 0;
  const next = () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
  return { next, pick: (list) => list[Math.floor(next() * list.length)], chance: (p) => next() < p };
}

const NAMES = ['a', 'b', 'data', 'tags', 'x.csv', 'notes.txt', 'café', 'z z', 'q%3F', 'm#n', 'deep'];
const TEXTS = ['', 'one line', 'two\nlines\n', 'naïve ✓', 'x'.repeat(3000)];

function makeFolder(g, depth, atRoot) {
  const children = [];
  const count = depth === 0 ? 12 : Math.floor(g.next() * 9);
  const used = new Set();
  for (let i = 0; i < count; i++) {
    let name = g.pick(NAMES);
    if (used.has(name)) name = `${name}${i}`;
    used.add(name);
    const roll = g.next();
    if (roll < 0.3 && depth < 3) {
      const folder = { name, type: 'dir', permissions: 'rwd', actions: ['DELETE'], children: [] };
      folder.children = makeFolder(g, depth + 1, false);
      if (g.chance(0.08)) folder.status = g.pick([404, 500]);
      children.push(folder);
    } else if (roll < 0.38) {
      children.push({ name, type: g.pick(['system_dir', 'system_file']), content: 'never' });
    } else {
      const file = { name, type: g.chance(0.9) ? 'file' : 'link', permissions: 'rw', content: g.pick(TEXTS) };
      file.actions = g.chance(0.85) ? ['GET', 'DELETE'] : ['GET', 'delete'];
      if (g.chance(0.1)) file.default = true;
      if (g.chance(0.06)) file.status = g.pick([403, 404, 500]);
      children.push(file);
    }
  }
  if (atRoot) {
    children.push({
      name: 'shared', type: 'dir', actions: ['DELETE'], children: [
        { name: 'from-ada.csv', type: 'file', content: 'not fetched' },
        { name: 'inner', type: 'dir', children: [{ name: 'deep.txt', type: 'link', actions: [], content: 'nor this' }] },
      ],
    });
  }
  return children;
}

// The reference walk: [{kind: 'file'|'default', path, text}] in walk order, every path it
// asks for, and the paths that answered with a failure ("/x (HTTP 500)").
function referenceWalk(root, excludes) {
  const entries = [];
  const asked = [];
  const failed = [];
  const visit = (node, p) => {
    asked.push(p);
    if (Number.isInteger(node.status) && node.status >= 400) {
      failed.push(`${p} (HTTP ${node.status})`);
      return;
    }
    if (!Array.isArray(node.children)) {
      entries.push(node.default ? { kind: 'default', path: p } : { kind: 'file', path: p, text: node.content ?? '' });
      return;
    }
    for (const child of node.children) {
      if (child.type === 'system_dir' || child.type === 'system_file') continue;
      const c = `${p}/${child.name}`;
      const rest = c.replace(/^\/+/, '');
      if (excludes.some((e) => rest === e || rest.startsWith(`${e}/`))) continue;
      if (c === '/tags' || c.startsWith('/tags/')) continue;
      if (child.type === 'file' || child.type === 'link') {
        if (c.startsWith('/shared/')) {
          entries.push({ kind: 'file', path: c, text: '' });
          continue;
        }
        if (!(child.actions ?? []).includes('DELETE')) continue;
      }
      visit(child, c);
    }
  };
  visit(root, '');
  return { entries, asked, failed };
}

const treeGets = () =>
  double.log.entries({ method: 'GET' }).map((e) => e.path).filter((p) => p.startsWith(`/v1/${RESOURCE}/`));

describe('--dump of generated trees', () => {
  for (const seed of [1, 2, 3, 4, 5, 6]) {
    test(`tree ${seed}: files, their order and the paths asked for match the reference walk`, async () => {
      const g = generator(seed);
      const root = { type: 'dir', permissions: 'rwd', children: makeFolder(g, 0, true) };
      double.state.tree = { [RESOURCE]: root };
      const excludes = seed % 2 ? ['data'] : [];
      const dir = path.join(tempDir('kavro-walk-'), 'out');
      double.log.clear();
      const r = await runKavro(['-p', 'generated', '--dump', dir, ...excludes.flatMap((e) => ['--exclude', e])],
                               { double, token: TOKEN });
      const { entries, asked, failed } = referenceWalk(root, excludes);
      // A path that could not be read makes the dump incomplete: named, marked, status 1.
      assert.equal(r.code, failed.length ? 1 : 0, r.stderr);
      if (failed.length) {
        const [head, ...named] = r.stderr.trimEnd().split('\n');
        assert.match(head, /^Could not read \d+ paths? of the API tree; .* holds an incomplete dump/);
        assert.deepEqual(named.map((l) => l.trim()), failed);
      }
      const written = r.stdout.split('\n').filter((l) => l.startsWith('Writing file:') || l.startsWith('Skipping default:'));
      const expected = entries.map((e) =>
        e.kind === 'file' ? `Writing file:    ${dir}${e.path}` : `Skipping default: ${dir}${e.path}`);
      assert.deepEqual(written, expected);
      const files = Object.fromEntries(entries.filter((e) => e.kind === 'file').map((e) => [e.path.slice(1), e.text]));
      if (failed.length) files['.kavro-dump-incomplete'] = fs.readFileSync(path.join(dir, '.kavro-dump-incomplete'), 'utf8');
      // What it left out, recorded for a later load.
      if (excludes.length) files['.kavro-dump-excluded'] = `${JSON.stringify(excludes)}\n`;
      // And what it copied and wrote: the files, whatever else the folder holds later.
      const record = fs.readFileSync(path.join(dir, '.kavro-dump-written'), 'utf8');
      assert.equal(JSON.parse(record).source, RESOURCE);
      assert.deepEqual([...JSON.parse(record).files].sort(),
        entries.filter((e) => e.kind === 'file').map((e) => e.path).sort());
      files['.kavro-dump-written'] = record;
      assert.deepEqual(filesOf(dir), files);

      // Each path once, none more: fetching ahead asks for nothing a one-by-one walk would not.
      const gets = treeGets().map((p) => decodeURIComponent(p.slice(`/v1/${RESOURCE}/`.length).replace(/^\/+/, '/')));
      assert.deepEqual([...gets].sort(), [...asked].sort());
    });
  }
});

describe('a failing walk', () => {
  // Many files ahead of the failures, so that both failing paths are fetched before
  // the walk reaches either of them.
  const files = Array.from({ length: 30 }, (_, i) => ({ name: `f${i}`, type: 'file', actions: ['DELETE'], content: `${i}` }));
  const cases = [
    { name: 'a refused token before an invalid listing', order: ['refused', 'invalid'], stderr: /Your kavro token is invalid or has expired/ },
    { name: 'an invalid listing before a refused token', order: ['invalid', 'refused'], stderr: /^API tree directory was invalid: / },
  ];
  for (const c of cases) {
    test(`${c.name}: the first in walk order is the failure`, async () => {
      const failing = {
        refused: { name: 'refused', type: 'file', actions: ['DELETE'], status: 401 },
        invalid: { name: 'invalid', type: 'dir', actions: ['DELETE'], body: 'not a listing', children: [] },
      };
      const root = { type: 'dir', children: [{ name: 'many', type: 'dir', children: files }, ...c.order.map((k) => failing[k])] };
      double.state.tree = { [RESOURCE]: root };
      const dir = path.join(tempDir('kavro-walk-'), 'out');
      const r = await runKavro(['-p', 'generated', '--dump', dir], { double, token: TOKEN });
      assert.equal(r.code, 1);
      assert.match(r.stderr, c.stderr);
      assert.equal(fs.existsSync(dir), false, 'nothing is written when the walk fails');
    });
  }
});
