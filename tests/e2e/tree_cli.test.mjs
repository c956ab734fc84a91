// --tree, --dump and --load through the binary against the double's resource trees
// (tests/service/fixtures/tree): the drawn tree, the files a dump writes, and exactly
// which writes and deletes a load sends, in which order.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { useDouble } from './helpers/double.mjs';
import { REPO_ROOT, kavroBin, kavroEnv, makeHome, runKavro } from './helpers/kavro.mjs';
import { filesOf, tempDir } from './helpers/tmp.mjs';

const double = await useDouble();
const TOKEN = 'demo-token';
const GOLDEN = path.join(REPO_ROOT, 'tests', 'e2e', 'golden');
const run = (args) => runKavro(args, { double, token: TOKEN });
// KAVRO_UPDATE_GOLDEN=1 rewrites the golden files from the output (review the diff).
function golden(name, actual) {
  if (process.env.KAVRO_UPDATE_GOLDEN) fs.writeFileSync(path.join(GOLDEN, name), actual);
  return fs.readFileSync(path.join(GOLDEN, name), 'utf8');
}
const treeRequests = () =>
  double.log.entries().filter((e) => /^\/v1\/(users\/[^/]+\/)?(vis|code)\//.test(e.normalizedPath ?? e.path));
// The sales tree's folder /private answers 403 and its file /gone 500: a dump that leaves
// them out reads everything else.
const READABLE = ['--exclude', 'private', '--exclude', 'gone'];
const MARKER = '.kavro-dump-incomplete';
const RECORD = '.kavro-dump-excluded';
const WRITTEN = '.kavro-dump-written';
// The line of a load from a folder whose dump left the sales tree's unreadable paths out.
const leftOut = (dir, prefix = '') =>
  `${prefix}Not deleting or writing anything under private, gone: "${dir}" holds a dump that left them out (${RECORD} is there)`;
const writes = () => treeRequests().filter((e) => e.method !== 'GET').map((e) => `${e.method} ${e.path}`);

describe('--tree', () => {
  test('a visual resource from the root; coloured as the tables are', async () => {
    const r = await run(['-p', 'sales', '--tree', '--color']);
    assert.equal(r.code, 0, r.stderr);
    assert.equal(r.stdout, golden('tree-sales.txt', r.stdout));
    // Into a pipe or a file, and with TERM=dumb or NO_COLOR, the same tree without colours.
    for (const env of [{}, { TERM: 'dumb' }, { NO_COLOR: '1' }]) {
      const plain = await runKavro(['-p', 'sales', '--tree'], { double, token: TOKEN, env });
      assert.equal(plain.stdout, r.stdout.replace(/\u001b\[[0-9;]*m/g, ''), JSON.stringify(env));
    }
    double.log.clear();
    await run(['-p', 'sales', '--tree']);
    const paths = treeRequests().map((e) => e.path);
    assert.equal(paths[0], '/v1/vis/plots/sales//');
    assert.ok(paths.includes('/v1/vis/plots/sales///data'), paths.join('\n'));
    assert.ok(paths.includes('/v1/vis/plots/sales///data/tags'), paths.join('\n'));
    assert.ok(!paths.some((p) => /config|layout|\.meta/.test(p)), 'files and system entries are never fetched');
  });

  test('a repository below a path; a missing resource, path or folder and a file are failures', async () => {
    const FILE_ONLY = /^The tree display is only available for `dir` paths\n$/;
    const cases = [
      { args: ['--repo', 'r', '--tree', 'src', '--color'], code: 0, golden: 'tree-repo-src.txt', first: '/v1/code/repos/r/src' },
      { args: ['--repo', 'nope', '--tree'], code: 1, stdout: '', stderr: /^Repo 'nope' not found\n$/ },
      { args: ['--repo', 'nope', '--tree', 'src'], code: 1, stdout: '', stderr: /^Repo 'nope' not found\n$/ },
      { args: ['--repo', 'r', '--tree', 'nowhere'], code: 1, stdout: '', stderr: /^Path '\/nowhere' not found in repo 'r'\n$/ },
      { args: ['-d', 'memo', '--tree'], code: 1, stderr: FILE_ONLY },
      { args: ['-p', 'sales', '--tree', 'config'], code: 1, stdout: '', stderr: FILE_ONLY },
      { args: ['-p', 'nothing', '--tree='], code: 1, stdout: '', stderr: /^Plot 'nothing' not found\n$/, first: '/v1/vis/plots/nothing//' },
      { args: ['-p', 'sales', '--tree', '/nope'], code: 1, stdout: '', stderr: /^Path '\/nope' not found in plot 'sales'\n$/ },
      { args: ['-p', 'sales', '--tree', '/private'], code: 1, stdout: '', stderr: /^Failed to fetch plot tree: 403(: .+)?\n$/ },
      { args: ['-p', 'broken', '--tree'], code: 1, stderr: /^API tree directory was invalid: missing field `type`/ },
    ];
    for (const c of cases) {
      double.log.clear();
      const r = await run(c.args);
      assert.equal(r.code, c.code, `${c.args.join(' ')}: ${r.stderr}`);
      if (c.golden) assert.equal(r.stdout, golden(c.golden, r.stdout));
      if (c.first) assert.equal(treeRequests()[0].path, c.first);
      if (c.stdout !== undefined) assert.equal(r.stdout, c.stdout, c.args.join(' '));
      if (c.stderr) assert.match(r.stderr, c.stderr, c.args.join(' '));
    }
  });
});

describe('--dump', () => {
  test('writes every deletable file; defaults, protected, system and tags entries stay out', async () => {
    const dir = path.join(tempDir('kavro-dump-'), 'out');
    const r = await run(['-p', 'sales', '--dump', dir, '--exclude', './files/', ...READABLE]);
    assert.equal(r.code, 0, r.stderr);
    const files = filesOf(dir);
    assert.deepEqual(JSON.parse(files[WRITTEN]), { source: 'vis/plots/sales', files: [
      '/config', '/data/caf\u00e9.txt', '/data/main.csv', '/data/old.csv', '/data/tags/t.txt', '/shared/board',
      '/shared/from-ada.csv', '/shared/team/notes.txt',
    ] });
    delete files[WRITTEN];
    assert.deepEqual(files, {
      [RECORD]: '["files","private","gone"]\n',
      config: '{"type":"line"}',
      'data/café.txt': 'naïve',
      'data/main.csv': 'month,total\njan,10\nfeb,12\n',
      'data/old.csv': 'x\n',
      'data/tags/t.txt': 'deep tag folder',
      'shared/board': '',
      'shared/from-ada.csv': '',
      'shared/team/notes.txt': '',
    });
    const lines = r.stdout.split('\n');
    assert.equal(lines[0], `Dumping api tree structure to "${dir}"`);
    assert.equal(lines.filter((l) => l === `Creating folder: ${dir}/data`).length, 1);
    assert.ok(lines.indexOf(`Creating folder: ${dir}/data`) < lines.indexOf(`Writing file:    ${dir}/data/main.csv`));
    assert.ok(lines.includes(`Skipping default: ${dir}/layout`));
    const fetched = treeRequests().map((e) => e.path);
    assert.ok(!fetched.some((p) => /readme|shared\/(from|board|team\/notes)|\/tags\/q3|files/.test(p)), fetched.join('\n'));
  });

  test('a repository dump leaves commits out; a dump keeps other files and replaces its own', async () => {
    const dir = tempDir('kavro-dump-');
    fs.writeFileSync(path.join(dir, 'README.md'), 'stale');
    fs.writeFileSync(path.join(dir, 'mine.txt'), 'kept');
    const r = await run(['--repo', 'r', '--dump', dir]);
    assert.equal(r.code, 0, r.stderr);
    assert.deepEqual(Object.keys(filesOf(dir)).sort(), [WRITTEN, 'README.md', 'mine.txt', 'src/lib/util.js', 'src/main.js']);
    assert.ok(r.stdout.endsWith(`Keeping file:    ${path.join(dir, 'mine.txt')} (not from the API tree: a load creates it)\n`), r.stdout);
    assert.equal(fs.readFileSync(path.join(dir, 'README.md'), 'utf8'), '# r\n');
    assert.ok(!treeRequests().some((e) => e.path.includes('commits')));
  });

  test('names that would leave the folder, link loops and symbolic links write nothing outside', async () => {
    const base = tempDir('kavro-dump-');
    const dir = path.join(base, 'out');
    const hostile = await run(['-p', 'hostile', '--dump', dir]);
    assert.equal(hostile.code, 1);
    assert.equal(hostile.stderr, 'API tree entry name is not safe: ".." in /\n');
    assert.deepEqual(fs.readdirSync(base), []);

    const loop = await run(['-p', 'loop', '--dump', dir]);
    assert.equal(loop.code, 1);
    assert.match(loop.stderr, /^API tree is nested more than 64 folders deep at \/again\/again/);

    const outside = path.join(base, 'elsewhere');
    fs.mkdirSync(outside);
    fs.mkdirSync(dir);
    fs.symlinkSync(outside, path.join(dir, 'data'));
    const linked = await run(['-p', 'sales', '--dump', dir, ...READABLE]);
    assert.equal(linked.code, 1);
    assert.match(linked.stderr, /^Could not write .*\/data\/main\.csv: .*\/data is a symbolic link/);
    assert.deepEqual(fs.readdirSync(outside), []);
  });

  test('no half-written file under a final name, and no temporary file left', async () => {
    const dir = tempDir('kavro-dump-');
    fs.mkdirSync(path.join(dir, 'data'));
    fs.chmodSync(path.join(dir, 'data'), 0o500);
    const r = await run(['-p', 'sales', '--dump', dir, ...READABLE]);
    fs.chmodSync(path.join(dir, 'data'), 0o700);
    if (process.getuid?.() === 0) {
      assert.equal(r.code, 0, r.stderr);  // root writes regardless of modes
    } else {
      assert.equal(r.code, 1);
      assert.match(r.stderr, /^Could not write .*\/data\/main\.csv: Permission denied/);
      assert.deepEqual(fs.readdirSync(path.join(dir, 'data')), []);
      // The dump stopped part-way: its folder says so.
      assert.ok(fs.existsSync(path.join(dir, MARKER)));
    }
    const names = Object.keys(filesOf(dir)).filter((n) => n !== MARKER && n !== RECORD && n !== WRITTEN);
    assert.ok(!names.some((n) => path.basename(n).startsWith('.')), names.join());
  });
});

// kavro under a file size limit of 1 MiB (bash's ulimit -f counts KiB).
function runLimited(args) {
  const home = makeHome();
  return new Promise((resolve, reject) => {
    const child = spawn('/bin/bash', ['-c', 'ulimit -f 1024; exec "$0" "$@"', kavroBin(), ...args], {
      cwd: home.home, env: kavroEnv({ home, double, token: TOKEN }), stdio: ['ignore', 'pipe', 'pipe'],
    });
    let stderr = '';
    child.stdout.resume();
    child.stderr.on('data', (c) => { stderr += c; });
    child.on('error', reject);
    child.on('close', (code, signal) => resolve({ code, signal, stderr }));
  });
}

describe('a dump that could not read the whole tree', () => {
  const deletes = () => writes().filter((w) => w.startsWith('DELETE'));

  test('failed paths are named, the status is 1, and a load of the folder deletes nothing', async () => {
    const dir = tempDir('kavro-dump-');
    const injected = double.inject({ method: 'GET', path: '/v1/vis/plots/sales//data', status: 503 });
    const r = await run(['-p', 'sales', '--dump', dir]);
    double.removeInjection(injected);
    assert.equal(r.code, 1);
    assert.equal(r.stderr, [
      `Could not read 3 paths of the API tree; "${dir}" holds an incomplete dump, and a load of it deletes nothing:`,
      '  /data (HTTP 503)',
      '  /private (HTTP 403)',
      '  /gone (HTTP 500)',
      '',
    ].join('\n'));
    // What could be read is written.
    assert.equal(fs.readFileSync(path.join(dir, 'config'), 'utf8'), '{"type":"line"}');
    assert.ok(fs.existsSync(path.join(dir, MARKER)));

    // The service answers again: /data holds files the folder never got.
    for (const dry of [true, false]) {
      double.log.clear();
      const load = await run(['-p', 'sales', '--load', dir, ...(dry ? ['--dry-run'] : [])]);
      // The paths the service still refuses are named, as the dump named them.
      assert.equal(load.code, 1);
      assert.equal(load.stderr, [
        'Could not read 2 paths of the API tree; nothing under them was created, overwritten or deleted:',
        '  /private (HTTP 403)',
        '  /gone (HTTP 500)',
        '',
      ].join('\n'));
      const p = dry ? '[dry-run] ' : '';
      const lines = load.stdout.split('\n');
      assert.ok(lines.includes(`${p}Not deleting 4 remote files that "${dir}" lacks: it holds an incomplete dump (${MARKER} is there)`), load.stdout);
      assert.ok(lines.includes(`${p}kept:      /data/main.csv`), load.stdout);
      assert.match(load.stdout, /0 deleted, \d+ unchanged\n$/);
      assert.ok(!load.stdout.includes(`create:    /${MARKER}`), 'the mark is not loaded');
      assert.deepEqual(deletes(), []);
      assert.deepEqual(writes(), [], 'nothing else differs');
    }

    // A complete dump into the same folder takes the mark away; deletes are planned again.
    assert.equal((await run(['-p', 'sales', '--dump', dir, ...READABLE])).code, 0);
    assert.ok(!fs.existsSync(path.join(dir, MARKER)));
    fs.rmSync(path.join(dir, 'data', 'old.csv'));
    const dry = await run(['-p', 'sales', '--load', dir, '--dry-run']);
    assert.match(dry.stdout, /^\[dry-run\] delete: {4}\/data\/old\.csv$/m);
  });

  test('a root that cannot be read is an error, and the folder is left as it was', async () => {
    const dir = tempDir('kavro-dump-');
    assert.equal((await run(['-p', 'sales', '--dump', dir, ...READABLE])).code, 0);
    fs.writeFileSync(path.join(dir, 'config'), 'changed');
    const before = filesOf(dir);
    const cases = [
      { args: ['-p', 'sales', '--dump', dir], inject: { method: 'GET', path: '/v1/vis/plots/sales/', status: 500 }, stderr: 'Failed to fetch plot tree: 500: injected failure\n' },
      { args: ['-p', 'nothere', '--dump', path.join(dir, 'dd')], stderr: "Plot 'nothere' not found\n" },
      { args: ['--repo', 'gone', '--dump', path.join(dir, 'dd')], stderr: "Repo 'gone' not found\n" },
    ];
    for (const c of cases) {
      const injected = c.inject && double.inject(c.inject);
      const r = await run(c.args);
      if (injected) double.removeInjection(injected);
      assert.equal(r.code, 1, c.args.join(' '));
      assert.equal(r.stderr, c.stderr);
      assert.deepEqual(filesOf(dir), before);
    }
    // A load whose remote root cannot be read sends nothing.
    double.log.clear();
    const injected = double.inject({ method: 'GET', path: '/v1/vis/plots/sales/', status: 500 });
    const load = await run(['-p', 'sales', '--load', dir]);
    double.removeInjection(injected);
    assert.equal(load.code, 1);
    assert.equal(load.stderr, 'Failed to fetch plot tree: 500: injected failure\n');
    assert.deepEqual(writes(), []);
  });

  test('a dump killed while writing leaves its mark and no file under its name, and the load refuses it', async () => {
    double.state.tree = {
      'vis/plots/bigtree': { type: 'dir', children: [
        { name: 'a.txt', type: 'file', actions: ['DELETE'], content: 'first' },
        { name: 'big.bin', type: 'file', actions: ['DELETE'], content: 'x'.repeat(2 * 1024 * 1024) },
        { name: 'z.txt', type: 'file', actions: ['DELETE'], content: 'last' },
      ] },
    };
    const dir = path.join(tempDir('kavro-dump-'), 'outb');
    // A file size limit of 1 MiB: the big file ends the dump with SIGXFSZ.
    const r = await runLimited(['-p', 'bigtree', '--dump', dir]);
    assert.equal(r.signal, 'SIGXFSZ', `${r.code} ${r.stderr}`);
    assert.ok(fs.existsSync(path.join(dir, MARKER)));
    // Files take their names only once the whole tree is read.
    for (const name of ['a.txt', 'big.bin', 'z.txt']) assert.ok(!fs.existsSync(path.join(dir, name)), name);

    double.log.clear();
    const dry = await run(['-p', 'bigtree', '--load', dir, '--dry-run']);
    assert.equal(dry.code, 1, dry.stdout);
    assert.equal(dry.stderr,
      `Refusing to load "${dir}": it holds an incomplete dump (${MARKER} is there) and no file of it; nothing to load\n`);
    assert.deepEqual(treeRequests(), []);

    // The next dump takes the folder over: the killed one's temporary files go.
    const again = await run(['-p', 'bigtree', '--dump', dir]);
    assert.equal(again.code, 0, again.stderr);
    assert.deepEqual(fs.readdirSync(dir).sort(), [WRITTEN, 'a.txt', 'big.bin', 'z.txt']);
  });
});

describe('what a dump left out', () => {
  const file = (name, content) => ({ name, type: 'file', actions: ['DELETE'], content });
  // Remote files under the names of the dump's own records sit beside the ordinary ones.
  const keptTree = () => {
    double.state.tree = {
      'vis/plots/kept': { type: 'dir', children: [
        file('a.txt', 'a'),
        { name: 'data', type: 'dir', children: [file('big.csv', '1,2'), file('old.csv', '0')] },
        file(MARKER, 'remote text'),
        file(RECORD, '["a.txt"]'),
      ] },
    };
  };

  test('a load never deletes or writes what the dump excluded, and says so', async () => {
    keptTree();
    const dir = tempDir('kavro-dump-');
    const dump = await run(['-p', 'kept', '--dump', dir, '--exclude', './data/']);
    assert.equal(dump.code, 0, dump.stderr);
    assert.deepEqual(JSON.parse(fs.readFileSync(path.join(dir, RECORD), 'utf8')), ['data']);
    // Stale files of the excluded folder (from an earlier dump) are not loaded either.
    fs.mkdirSync(path.join(dir, 'data'));
    fs.writeFileSync(path.join(dir, 'data', 'big.csv'), 'stale');

    for (const dry of [true, false]) {
      double.log.clear();
      const load = await run(['-p', 'kept', '--load', dir, ...(dry ? ['--dry-run'] : [])]);
      assert.equal(load.code, 0, load.stderr);
      const p = dry ? '[dry-run] ' : '';
      assert.equal(load.stdout, [
        `Loading api tree structure from "${dir}"`,
        `${p}Not deleting or writing anything under data: "${dir}" holds a dump that left it out (${RECORD} is there)`,
        `${p}0 created, 0 overwritten, 0 deleted, 1 unchanged`,
        '',
      ].join('\n'));
      assert.deepEqual(writes(), []);
    }
    // Given again on the load's own command line, it needs no word.
    const again = await run(['-p', 'kept', '--load', dir, '--exclude', 'data', '--dry-run']);
    assert.equal(again.stdout, `Loading api tree structure from "${dir}"\n[dry-run] 0 created, 0 overwritten, 0 deleted, 1 unchanged\n`);

    // A dump that leaves nothing out takes the record away, and deletes are planned again.
    assert.equal((await run(['-p', 'kept', '--dump', dir])).code, 0);
    assert.ok(!fs.existsSync(path.join(dir, RECORD)));
    fs.rmSync(path.join(dir, 'data', 'old.csv'));
    const dry = await run(['-p', 'kept', '--load', dir, '--dry-run']);
    assert.match(dry.stdout, /^\[dry-run\] delete: {4}\/data\/old\.csv\n\[dry-run\] 0 created, 0 overwritten, 1 deleted, 2 unchanged\n$/m);
  });

  test('remote files under the names of the records are neither dumped over them nor read as them', async () => {
    keptTree();
    const dir = tempDir('kavro-dump-');
    const dump = await run(['-p', 'kept', '--dump', dir]);
    assert.equal(dump.code, 0, dump.stderr);
    assert.ok(dump.stdout.includes(`Skipping record:  ${path.join(dir, MARKER)} (the name of the dump folder's own record; loads leave it alone)\n`), dump.stdout);
    assert.deepEqual(Object.keys(filesOf(dir)).sort(), [WRITTEN, 'a.txt', 'data/big.csv', 'data/old.csv'], 'complete: no mark, no record of exclusions');

    // A complete dump loads back without a change; the remote files of those names stay.
    double.log.clear();
    const load = await run(['-p', 'kept', '--load', dir]);
    assert.equal(load.code, 0, load.stderr);
    assert.equal(load.stdout, `Loading api tree structure from "${dir}"\n0 created, 0 overwritten, 0 deleted, 3 unchanged\n`);
    assert.deepEqual(writes(), []);

    // A record that can't be read stops the load before anything is sent.
    fs.writeFileSync(path.join(dir, RECORD), '{"data": 1}');
    const broken = await run(['-p', 'kept', '--load', dir]);
    assert.equal(broken.code, 1);
    assert.equal(broken.stderr,
      `Refusing to load "${dir}": it holds a dump record that can't be read: ${path.join(dir, RECORD)}: invalid type: map, expected a sequence\n`);
    assert.deepEqual(writes(), []);
  });
});

describe('a dump that can copy nothing of a non-empty tree', () => {
  const file = (name, content, more = {}) => ({ name, type: 'file', actions: ['DELETE'], content, ...more });
  const readOnly = (name) => ({ name, type: 'file', actions: ['GET', 'delete'], content: 'kept remote' });
  const READ_ONLY = '(read-only: no "DELETE" among its actions)';
  const failing = (dir, count, lines) =>
    [`Could not dump vis/plots/nil: none of the ${count} files of its API tree can be copied; "${dir}" is left as it was:`,
      ...lines.map((l) => `  ${l}`), ''].join('\n');
  const cases = [
    {
      name: 'every file read-only: each named, ten at most',
      children: [readOnly('config'), { name: 'data', type: 'dir', children: Array.from({ length: 11 }, (_, i) => readOnly(`f${i}.csv`)) }],
      stderr: (dir) => failing(dir, 12, [`/config ${READ_ONLY}`, ...['0', '1', '10', '2', '3', '4', '5', '6', '7'].map((i) => `/data/f${i}.csv ${READ_ONLY}`), 'and 2 more']),
    },
    {
      name: 'read-only files beside a default and a file under a record\'s name',
      children: [file('layout', '{}', { default: true }), readOnly('readme'), file(WRITTEN, '{"source":"elsewhere","files":[]}')],
      stderr: (dir) => failing(dir, 3, [
        `/${WRITTEN} (the name of the dump folder's own record)`, '/layout (a default)', `/readme ${READ_ONLY}`]),
    },
    // Nothing in these is a file the dump refused: an empty folder is the whole copy.
    { name: 'an empty tree', children: [], stdout: (dir) => `Dumping api tree structure to "${dir}"\n` },
    {
      name: 'empty folders, system entries, the tags folder and what the user left out',
      children: [{ name: 'empty', type: 'dir', children: [] }, { name: 'sys', type: 'system_dir', children: [file('x', 'x')] },
        { name: 'sf', type: 'system_file', content: 's' }, { name: 'tags', type: 'dir', children: [file('t', 't')] },
        { name: 'data', type: 'dir', children: [file('a.csv', 'a')] }],
      args: ['--exclude', 'data'],
      stdout: (dir) => `Dumping api tree structure to "${dir}"\n`,
    },
    {
      name: 'defaults alone',
      children: [file('layout', '{}', { default: true })],
      stdout: (dir) => `Dumping api tree structure to "${dir}"\nSkipping default: ${dir}/layout\n`,
    },
  ];
  for (const c of cases) {
    test(`${c.name}: ${c.stderr ? 'status 1, and no folder made' : 'a dump of nothing, status 0'}`, async () => {
      double.state.tree = { 'vis/plots/nil': { type: 'dir', children: c.children } };
      const dir = path.join(tempDir('kavro-dump-'), 'out');
      const r = await run(['-p', 'nil', '--dump', dir, ...(c.args ?? [])]);
      if (c.stderr) {
        assert.equal(r.code, 1, r.stdout);
        assert.equal(r.stderr, c.stderr(dir));
        assert.equal(fs.existsSync(dir), false);
      } else {
        assert.equal(r.code, 0, r.stderr);
        assert.equal(r.stdout, c.stdout(dir));
        assert.deepEqual(Object.keys(filesOf(dir)).filter((n) => n !== RECORD), [WRITTEN]);
      }
    });
  }

  test('an earlier dump\'s folder stays whole, and loads as before, when a later dump can copy nothing', async () => {
    double.state.tree = { 'vis/plots/nil': { type: 'dir', children: [file('a.txt', 'a'), { name: 'data', type: 'dir', children: [file('b.csv', 'b')] }] } };
    const dir = tempDir('kavro-dump-');
    assert.equal((await run(['-p', 'nil', '--dump', dir])).code, 0);
    const before = filesOf(dir);
    const root = double.state.tree['vis/plots/nil'];
    root.children = [readOnly('a.txt'), { name: 'data', type: 'dir', children: [readOnly('b.csv')] }];
    const r = await run(['-p', 'nil', '--dump', dir]);
    assert.equal(r.code, 1);
    assert.equal(r.stderr, failing(dir, 2, [`/a.txt ${READ_ONLY}`, `/data/b.csv ${READ_ONLY}`]));
    assert.deepEqual(filesOf(dir), before);
    double.log.clear();
    const dry = await run(['-p', 'nil', '--load', dir, '--dry-run']);
    assert.equal(dry.code, 0, dry.stderr);
    assert.deepEqual(writes(), []);
  });
});

describe('--load', () => {
  test('dump then load reports only unchanged files and sends no write', async () => {
    const dir = tempDir('kavro-load-');
    assert.equal((await run(['-p', 'sales', '--dump', dir, ...READABLE])).code, 0);
    double.log.clear();
    const r = await run(['-p', 'sales', '--load', dir]);
    assert.equal(r.code, 0, r.stderr);
    assert.equal(r.stdout, `Loading api tree structure from "${dir}"\n${leftOut(dir)}\n0 created, 0 overwritten, 0 deleted, 9 unchanged\n`);
    assert.deepEqual(writes(), []);
  });

  test('dry run and real run plan the same actions; the real run sends them in order', async () => {
    const dir = tempDir('kavro-load-');
    assert.equal((await run(['-p', 'sales', '--dump', dir, ...READABLE])).code, 0);
    fs.writeFileSync(path.join(dir, 'config'), '{"type":"bar"}\n');
    fs.writeFileSync(path.join(dir, 'data', 'main.csv'), 'month,total\njan,11\n');
    fs.rmSync(path.join(dir, 'data', 'old.csv'));
    fs.rmSync(path.join(dir, 'data', 'tags'), { recursive: true });
    fs.mkdirSync(path.join(dir, 'data', 'new'));
    fs.writeFileSync(path.join(dir, 'data', 'new', 'n.csv'), 'abcé\n');
    fs.writeFileSync(path.join(dir, 'shared', 'extra'), '');
    fs.writeFileSync(path.join(dir, 'readme'), 'mine');  // protected remotely: left alone
    fs.writeFileSync(path.join(dir, 'layout'), '{}');    // a remote default: planned as a create
    fs.mkdirSync(path.join(dir, 'tags'));
    fs.writeFileSync(path.join(dir, 'tags', 'x'), 'ignored');

    double.log.clear();
    const dry = await run(['-p', 'sales', '--load', dir, '--dry-run']);
    assert.equal(dry.code, 0, dry.stderr);
    assert.equal(dry.stdout, [
      `Loading api tree structure from "${dir}"`,
      '[dry-run] create:    /data/new/n.csv (6 bytes)',
      '[dry-run] create:    /layout (2 bytes)',
      '[dry-run] create:    /shared/extra (0 bytes)',
      '[dry-run] overwrite: /config ("{"type":"line"}" -> "{"type":"bar"}")',
      '[dry-run] overwrite: /data/main.csv (19 bytes)',
      '[dry-run] delete:    /data/tags/t.txt',
      '[dry-run] delete:    /data/old.csv',
      leftOut(dir, '[dry-run] '),
      '[dry-run] 3 created, 2 overwritten, 2 deleted, 5 unchanged',
      '',
    ].join('\n'));
    assert.deepEqual(writes(), []);

    const real = await run(['-p', 'sales', '--load', dir]);
    assert.equal(real.code, 0, real.stderr);
    assert.equal(real.stdout, dry.stdout.replaceAll('[dry-run] ', ''));
    assert.deepEqual(writes(), [
      'PUT /v1/vis/plots/sales/data/new/n.csv',
      'POST /v1/vis/plots/sales/data/new/n.csv',
      'PUT /v1/vis/plots/sales/layout',
      'POST /v1/vis/plots/sales/layout',
      'PUT /v1/vis/plots/sales/shared/extra',
      'POST /v1/vis/plots/sales/config',
      'POST /v1/vis/plots/sales/data/main.csv',
      'DELETE /v1/vis/plots/sales/data/tags/t.txt',
      'DELETE /v1/vis/plots/sales/data/old.csv',
    ]);
    const post = double.log.entries({ method: 'POST' }).find((e) => e.path.endsWith('/config'));
    assert.equal(post.headers['content-type'], 'text/plain');
    assert.equal(post.body.toString('utf8'), '{"type":"bar"}\n');

    // The service now holds the folder's texts: a new dump gives the changed files.
    const again = tempDir('kavro-load-');
    assert.equal((await run(['-p', 'sales', '--dump', again, ...READABLE])).code, 0);
    const now = filesOf(again);
    assert.equal(now.config, '{"type":"bar"}\n');
    assert.equal(now['data/main.csv'], 'month,total\njan,11\n');
    assert.equal(now['data/new/n.csv'], 'abcé\n');
    assert.equal(now['data/old.csv'], undefined);
  });

  test('a refused action is a FAILED line, the rest still runs, and the status is 1', async () => {
    const dir = tempDir('kavro-load-');
    assert.equal((await run(['-p', 'sales', '--dump', dir, ...READABLE])).code, 0);
    fs.writeFileSync(path.join(dir, 'a-new'), 'x');
    fs.writeFileSync(path.join(dir, 'b-new'), 'y');
    double.inject({ method: 'POST', path: '/v1/vis/plots/sales/a-new', status: 403 });
    const r = await run(['-p', 'sales', '--load', dir]);
    assert.equal(r.code, 1);
    assert.match(r.stdout, /^FAILED create:    \/a-new \(HTTP 403\)$/m);
    assert.match(r.stdout, /^create:    \/b-new \(1 bytes\)$/m);
    assert.match(r.stdout, /^1 created, 0 overwritten, 0 deleted, 9 unchanged, 1 failed$/m);
  });

  test('a folder that is missing, a single file, empty or unreadable is refused before any request', async () => {
    const base = tempDir('kavro-load-');
    fs.writeFileSync(path.join(base, 'single'), 'x');
    fs.mkdirSync(path.join(base, 'empty'));
    fs.mkdirSync(path.join(base, 'bad'));
    fs.writeFileSync(path.join(base, 'bad', 'x.bin'), Buffer.from([0xff, 0xfe]));
    const cases = [
      { dir: 'missing', stderr: /^Refusing to load ".*missing": the folder does not exist/ },
      { dir: 'single', stderr: /^Refusing to load ".*single": it is not a folder/ },
      { dir: 'empty', stderr: /^Refusing to load ".*empty": the folder holds no files/ },
      { dir: 'bad', stderr: /^Could not read .*x\.bin: stream did not contain valid UTF-8/ },
    ];
    for (const c of cases) {
      double.log.clear();
      const r = await run(['-p', 'sales', '--load', path.join(base, c.dir)]);
      assert.equal(r.code, 1, c.dir);
      assert.match(r.stderr, c.stderr, c.dir);
      assert.deepEqual(treeRequests(), [], c.dir);
    }
  });

  test('a repository load keeps its commits; another user\'s resource is refused', async () => {
    const dir = tempDir('kavro-load-');
    assert.equal((await run(['--repo', 'r', '--dump', dir])).code, 0);
    double.log.clear();
    const r = await run(['--repo', 'r', '--load', dir]);
    assert.equal(r.code, 0, r.stderr);
    assert.match(r.stdout, /0 deleted, 3 unchanged/);
    assert.deepEqual(writes(), []);

    const foreign = await run(['-p', 'sales', '-u', 'ada', '--load', dir]);
    assert.equal(foreign.code, 1);
    assert.equal(foreign.stdout, `Loading api tree structure from "${dir}"\nYou cannot modify another user's plots\n`);
    assert.deepEqual(writes(), []);

    // A scope naming the signed-in user (in any letter case) is the user's own plot: the
    // load plans what it plans without -u.
    const own = tempDir('kavro-load-');
    assert.equal((await run(['-p', 'sales', '--dump', own, ...READABLE])).code, 0);
    const unscoped = await run(['-p', 'sales', '--load', own, '--dry-run', ...READABLE]);
    assert.equal(unscoped.code, 0, unscoped.stderr);
    for (const user of ['demo', 'Demo']) {
      const scoped = await run(['-p', 'sales', '-u', user, '--load', own, '--dry-run', ...READABLE]);
      assert.equal(scoped.code, 0, `${user}: ${scoped.stdout}${scoped.stderr}`);
      assert.equal(scoped.stdout, unscoped.stdout, user);
    }
    assert.deepEqual(writes(), []);
  });
});

describe('a load writes only what its folder asks for', () => {
  const file = (name, content) => ({ name, type: 'file', actions: ['DELETE'], content });
  const folder = (name, children) => ({ name, type: 'dir', children });

  test('--dry-run is refused wherever it would not be honoured, before any request', async () => {
    const dir = tempDir('kavro-load-');
    fs.writeFileSync(path.join(dir, 'config'), 'x');
    const cases = [
      ['-p', 'drtest', '-D', '--load', dir, '--dry-run'],
      ['-p', 'brandnew', '-C', '--load', dir, '--dry-run'],
      ['-p', 'x', '-D', '--dry-run'],
      ['-w', 'notes', 'hi', '--dry-run'],
      ['-t', '+x', '-C', '--dry-run'],
      ['-j', 'report', '-R', '--dry-run'],
      ['-j', 'report', '-R', '--load', dir, '--dry-run'],
      ['--delete', 'vis/plots/sales', '--dry-run'],
      ['-G', 'g', '-C', '--dry-run'],
      ['-p', 'sales', '--dump', dir, '--dry-run'],
    ];
    for (const args of cases) {
      double.log.clear();
      const r = await run(args);
      assert.equal(r.code, 2, `${args.join(' ')}: ${r.stderr}`);
      assert.match(r.stderr, /^error: --dry-run (only plans a tree load|plans a tree load and sends no write)/, args.join(' '));
      assert.equal(r.stdout, '', args.join(' '));
      assert.deepEqual(double.log.entries().map((e) => `${e.method} ${e.path}`), [], args.join(' '));
    }
    assert.deepEqual(Object.keys(filesOf(dir)), ['config'], 'the --dump beside --dry-run wrote nothing');
  });

  test('-D beside --load is refused before any request: the delete would end the command before the load', async () => {
    const dir = tempDir('kavro-load-');
    fs.writeFileSync(path.join(dir, 'config'), 'x');
    for (const args of [['-p', 'drtest', '-D', '--load', dir], ['--load', dir, '-j', 'report', '-D']]) {
      double.log.clear();
      const r = await run(args);
      assert.equal(r.code, 2, `${args.join(' ')}: ${r.stderr}`);
      assert.match(r.stderr, /^error: -D deletes and ends the command, so --load would never run; remove -D or --load\n/,
        args.join(' '));
      assert.equal(r.stdout, '', args.join(' '));
      assert.deepEqual(double.log.entries().map((e) => `${e.method} ${e.path}`), [], args.join(' '));
    }
  });

  test('names the folder\'s reader skips are never deleted; remote files of such names round-trip', async () => {
    double.state.tree = {
      'vis/plots/temps': { type: 'dir', children: [
        file('a.txt', 'a'),
        file('.a.txt.kavro-999999-0', 'looks like a dump\'s temporary'),
        folder('data', [
          file('.kavro-output-0123abcd', 'looks like a job output\'s temporary'),
          folder('.kavro-output-89abcdef', [file('x.txt', 'deep')]),
        ]),
      ] },
    };
    const dir = tempDir('kavro-load-');
    assert.equal((await run(['-p', 'temps', '--dump', dir])).code, 0);
    assert.equal(fs.readFileSync(path.join(dir, '.a.txt.kavro-999999-0'), 'utf8'), 'looks like a dump\'s temporary');
    for (const dry of [true, false]) {
      double.log.clear();
      const load = await run(['-p', 'temps', '--load', dir, ...(dry ? ['--dry-run'] : [])]);
      assert.equal(load.code, 0, load.stderr);
      assert.equal(load.stdout, `Loading api tree structure from "${dir}"\n${dry ? '[dry-run] ' : ''}0 created, 0 overwritten, 0 deleted, 4 unchanged\n`);
      assert.deepEqual(writes(), []);
    }
    // A dump again keeps them (they are the tree's files, not stale temporaries).
    assert.equal((await run(['-p', 'temps', '--dump', dir])).code, 0);
    assert.ok(fs.existsSync(path.join(dir, 'data', '.kavro-output-89abcdef', 'x.txt')));

    // A folder without the records (an older dump): its reader skips those names, and the
    // load deletes nothing it cannot tell the user removed.
    fs.rmSync(path.join(dir, WRITTEN));
    double.log.clear();
    const old = await run(['-p', 'temps', '--load', dir]);
    assert.equal(old.code, 0, old.stderr);
    assert.equal(old.stdout, [
      `Loading api tree structure from "${dir}"`,
      `Not deleting 3 remote files that "${dir}" lacks: no dump recorded what it wrote there (an older dump, or a folder no dump wrote)`,
      'kept:      /data/.kavro-output-89abcdef/x.txt',
      'kept:      /data/.kavro-output-0123abcd',
      'kept:      /.a.txt.kavro-999999-0',
      '0 created, 0 overwritten, 0 deleted, 1 unchanged',
      '',
    ].join('\n'));
    assert.deepEqual(writes(), []);
  });

  test('a folder the load\'s walk cannot read is named, nothing under it is written, and the status is 1', async () => {
    const dir = tempDir('kavro-load-');
    assert.equal((await run(['-p', 'sales', '--dump', dir, ...READABLE])).code, 0);
    fs.writeFileSync(path.join(dir, 'config'), '{"type":"bar"}');
    fs.writeFileSync(path.join(dir, 'data', 'main.csv'), 'changed');
    fs.writeFileSync(path.join(dir, 'data', 'new.csv'), 'new');
    double.log.clear();
    const injected = double.inject({ method: 'GET', path: '/v1/vis/plots/sales//data', status: 503 });
    const r = await run(['-p', 'sales', '--load', dir]);
    double.removeInjection(injected);
    assert.equal(r.code, 1);
    assert.equal(r.stderr, 'Could not read 1 path of the API tree; nothing under it was created, overwritten or deleted:\n  /data (HTTP 503)\n');
    assert.match(r.stdout, /^overwrite: \/config /m);
    assert.match(r.stdout, /^0 created, 1 overwritten, 0 deleted, \d+ unchanged$/m);
    assert.deepEqual(writes(), ['POST /v1/vis/plots/sales/config']);
  });

  test('a dump records its resource; a load into another one plans no delete and says why', async () => {
    const dir = tempDir('kavro-load-');
    assert.equal((await run(['-p', 'sales', '--dump', dir, ...READABLE])).code, 0);
    assert.equal(JSON.parse(fs.readFileSync(path.join(dir, WRITTEN), 'utf8')).source, 'vis/plots/sales');
    double.log.clear();
    const dry = await run(['--repo', 'r', '--load', dir, '--dry-run']);
    assert.equal(dry.code, 0, dry.stderr);
    const lines = dry.stdout.split('\n');
    const reason = lines.findIndex((l) => l.startsWith('[dry-run] Not deleting 3'));
    assert.equal(lines[reason], `[dry-run] Not deleting 3 remote files that "${dir}" lacks: it holds a dump of vis/plots/sales, not of code/repos/r`);
    assert.deepEqual(lines.slice(reason + 1, reason + 4).map((l) => l.replace(/^\[dry-run\] kept: +/, '')).sort(),
      ['/README.md', '/src/lib/util.js', '/src/main.js']);
    assert.match(dry.stdout, /^\[dry-run\] create: {4}\/config /m);
    assert.match(dry.stdout, /0 deleted, 0 unchanged\n$/);
    const real = await run(['--repo', 'r', '--load', dir]);
    assert.equal(real.code, 0, real.stderr);
    assert.ok(writes().some((w) => w === 'POST /v1/code/repos/r/config'), writes().join('\n'));
    assert.deepEqual(writes().filter((w) => w.startsWith('DELETE')), []);
  });

  test('a complete dump removes what the remote no longer has and names the user\'s files; a load plans only the user\'s changes', async () => {
    double.state.tree = {
      'vis/plots/kept': { type: 'dir', children: [
        file('a.txt', 'a'),
        folder('data', [file('big.csv', '1,2'), file('old.csv', '0')]),
        folder('keep', [file('k.txt', 'k')]),
      ] },
    };
    const dir = tempDir('kavro-load-');
    assert.equal((await run(['-p', 'kept', '--dump', dir])).code, 0);
    fs.writeFileSync(path.join(dir, 'mine.txt'), 'the user\'s own');
    const root = double.state.tree['vis/plots/kept'].children;
    // The remote side loses a file, one inside a folder the next dump leaves out, and gains one.
    root[1].children = root[1].children.filter((n) => n.name !== 'old.csv');
    root[2].children = [];
    root.push(file('b.txt', 'b'));
    const again = await run(['-p', 'kept', '--dump', dir, '--exclude', 'keep']);
    assert.equal(again.code, 0, again.stderr);
    assert.ok(again.stdout.includes(`Removing file:   ${path.join(dir, 'data', 'old.csv')} (no longer in the API tree)\n`), again.stdout);
    assert.ok(again.stdout.includes(`Keeping file:    ${path.join(dir, 'mine.txt')} (not from the API tree: a load creates it)\n`), again.stdout);
    assert.deepEqual(Object.keys(filesOf(dir)).filter((n) => !n.startsWith('.kavro-dump')).sort(),
      ['a.txt', 'b.txt', 'data/big.csv', 'keep/k.txt', 'mine.txt']);

    // Someone adds a file after the dump: the load leaves it, and plans the user's file.
    root.push(file('c.txt', 'c'));
    double.log.clear();
    const dry = await run(['-p', 'kept', '--load', dir, '--dry-run']);
    assert.equal(dry.code, 0, dry.stderr);
    assert.equal(dry.stdout, [
      `Loading api tree structure from "${dir}"`,
      '[dry-run] create:    /mine.txt (14 bytes)',
      `[dry-run] Not deleting or writing anything under keep: "${dir}" holds a dump that left it out (${RECORD} is there)`,
      `[dry-run] Not deleting 1 remote file that no dump into "${dir}" wrote (newer than its dump)`,
      '[dry-run] kept:      /c.txt',
      '[dry-run] 1 created, 0 overwritten, 0 deleted, 3 unchanged',
      '',
    ].join('\n'));
    assert.deepEqual(writes(), []);
    // What the user removes from the folder is deleted.
    fs.rmSync(path.join(dir, 'b.txt'));
    const real = await run(['-p', 'kept', '--load', dir]);
    assert.equal(real.code, 0, real.stderr);
    assert.deepEqual(writes(), ['PUT /v1/vis/plots/kept/mine.txt', 'POST /v1/vis/plots/kept/mine.txt', 'DELETE /v1/vis/plots/kept/b.txt']);
  });
});

describe('a dump folder holds one resource', () => {
  const file = (name, content) => ({ name, type: 'file', actions: ['DELETE'], content });
  // The signed-in user (demo) reaches the plot "one" with and without -u; ada's "one" and
  // the plot "two" are other resources.
  const trees = () => {
    const one = { type: 'dir', children: [file('a.txt', 'one'), file('only-one.txt', 'x')] };
    double.state.tree = {
      'vis/plots/one': one,
      'users/demo/vis/plots/one': one,
      'users/ada/vis/plots/one': { type: 'dir', children: [file('a.txt', 'ada')] },
      'vis/plots/two': { type: 'dir', children: [file('a.txt', 'two'), file('only-two.txt', 'y')] },
    };
  };
  const cases = [
    { first: ['-p', 'one'], then: ['-p', 'two'], source: 'vis/plots/one', other: 'vis/plots/two' },
    { first: ['-p', 'one'], then: ['-u', 'ada', '-p', 'one'], source: 'vis/plots/one', other: 'users/ada/vis/plots/one' },
    { first: ['-u', 'ada', '-p', 'one'], then: ['-p', 'one'], source: 'users/ada/vis/plots/one', other: 'vis/plots/one' },
    { first: ['-p', 'one'], then: ['-u', 'demo', '-p', 'one'] },
    { first: ['-u', 'demo', '-p', 'one'], then: ['-p', 'one'] },
    { first: ['-u', 'demo', '-p', 'one'], then: ['-u', 'demo', '-p', 'one'] },
  ];
  for (const c of cases) {
    const named = `${c.first.join(' ')}, then ${c.then.join(' ')}`;
    test(`${named}: ${c.other ? 'refused before anything is written' : 'one resource'}`, async () => {
      trees();
      const dir = tempDir('kavro-dump-');
      assert.equal((await run([...c.first, '--dump', dir])).code, 0);
      const before = filesOf(dir);
      double.log.clear();
      const r = await run([...c.then, '--dump', dir]);
      if (c.other) {
        assert.equal(r.code, 1, r.stdout);
        assert.equal(r.stdout, `Dumping api tree structure to "${dir}"\n`);
        assert.equal(r.stderr, `${dir} holds a dump of ${c.source}; dump ${c.other} into another folder\n`);
        assert.deepEqual(filesOf(dir), before);
        assert.deepEqual(treeRequests(), [], 'no request of the walk');
        return;
      }
      assert.equal(r.code, 0, r.stderr);
      assert.ok(!r.stdout.includes('Keeping file:'), r.stdout);
      // A load through either form deletes what the user removed from the folder.
      fs.rmSync(path.join(dir, 'only-one.txt'));
      const dry = await run(['-p', 'one', '--load', dir, '--dry-run']);
      assert.equal(dry.code, 0, dry.stderr);
      assert.equal(dry.stdout, [
        `Loading api tree structure from "${dir}"`,
        '[dry-run] delete:    /only-one.txt',
        '[dry-run] 0 created, 0 overwritten, 1 deleted, 1 unchanged',
        '',
      ].join('\n'));
    });
  }
});

describe('remote folders under the names of the dump\'s records', () => {
  const file = (name, content) => ({ name, type: 'file', actions: ['DELETE'], content });
  const folder = (name, children) => ({ name, type: 'dir', children });
  for (const name of [WRITTEN, MARKER, RECORD]) {
    test(`a folder ${name} is skipped with one line; the files after it are written and load back unchanged`, async () => {
      double.state.tree = {
        'vis/plots/recs': { type: 'dir', children: [
          file('a.txt', 'a'),
          folder(name, [file('x', 'remote x'), folder('deep', [file('y', 'remote y')])]),
          folder('z', [file('z.txt', 'z')]),
        ] },
      };
      const dir = tempDir('kavro-dump-');
      const dump = await run(['-p', 'recs', '--dump', dir]);
      assert.equal(dump.code, 0, dump.stderr);
      assert.equal(dump.stdout, [
        `Dumping api tree structure to "${dir}"`,
        `Writing file:    ${dir}/a.txt`,
        `Skipping record:  ${dir}/${name} (the name of the dump folder's own record; loads leave it alone)`,
        `Creating folder: ${dir}/z`,
        `Writing file:    ${dir}/z/z.txt`,
        '',
      ].join('\n'));
      const files = filesOf(dir);
      assert.deepEqual(JSON.parse(files[WRITTEN]), { source: 'vis/plots/recs', files: ['/a.txt', '/z/z.txt'] });
      assert.deepEqual(Object.keys(files).sort(), [WRITTEN, 'a.txt', 'z/z.txt'], 'complete: no mark');

      double.log.clear();
      const load = await run(['-p', 'recs', '--load', dir]);
      assert.equal(load.code, 0, load.stderr);
      assert.equal(load.stdout, `Loading api tree structure from "${dir}"\n0 created, 0 overwritten, 0 deleted, 2 unchanged\n`);
      assert.deepEqual(writes(), []);
    });
  }
});

describe('a load reads what is inside its folder', () => {
  test('a link that leads out of the folder is named and not read; one inside is read as its target', async () => {
    double.state.tree = { 'vis/plots/links': { type: 'dir', children: [{ name: 'a.txt', type: 'file', actions: ['DELETE'], content: 'a' }] } };
    const base = tempDir('kavro-load-');
    const dir = path.join(base, 'out');
    assert.equal((await run(['-p', 'links', '--dump', dir])).code, 0);
    fs.writeFileSync(path.join(base, 'outside-secret.txt'), 'secret');
    fs.mkdirSync(path.join(dir, 'mine'));
    fs.writeFileSync(path.join(dir, 'mine', 'b.txt'), 'b');
    fs.symlinkSync('../outside-secret.txt', path.join(dir, 'secret'));
    fs.symlinkSync('/etc', path.join(dir, 'etc'));
    fs.symlinkSync('..', path.join(dir, 'up'));
    fs.symlinkSync('a.txt', path.join(dir, 'copy'));
    fs.symlinkSync(path.join(dir, 'mine'), path.join(dir, 'alias'));
    const real = fs.realpathSync(base);
    const skipped = [
      `Skipping link:    ${dir}/etc (a symbolic link to /etc, outside "${dir}")`,
      `Skipping link:    ${dir}/secret (a symbolic link to ${real}/outside-secret.txt, outside "${dir}")`,
      `Skipping link:    ${dir}/up (a symbolic link to ${real}, outside "${dir}")`,
    ];
    const planned = ['create:    /alias/b.txt (1 bytes)', 'create:    /copy (1 bytes)', 'create:    /mine/b.txt (1 bytes)'];
    const load = async (dry) => {
      double.log.clear();
      const r = await run(['-p', 'links', '--load', dir, ...(dry ? ['--dry-run'] : [])]);
      assert.equal(r.code, 0, r.stderr);
      const p = dry ? '[dry-run] ' : '';
      assert.equal(r.stdout, [
        `Loading api tree structure from "${dir}"`,
        ...skipped,
        ...planned.map((l) => `${p}${l}`),
        `${p}3 created, 0 overwritten, 0 deleted, 1 unchanged`,
        '',
      ].join('\n'));
    };
    await load(true);
    assert.deepEqual(writes(), []);
    // A dump names the user's files that a load creates, never a link it leaves.
    const again = await run(['-p', 'links', '--dump', dir]);
    assert.equal(again.code, 0, again.stderr);
    const keeping = again.stdout.split('\n').filter((l) => l.startsWith('Keeping file:'));
    assert.ok(keeping.includes(`Keeping file:    ${dir}/copy (not from the API tree: a load creates it)`), again.stdout);
    assert.deepEqual(keeping.filter((l) => /\/(secret|etc|up)[ /]/.test(l)), [], again.stdout);
    await load(false);
    assert.deepEqual(writes().filter((w) => !/\/(alias\/b\.txt|copy|mine\/b\.txt)$/.test(w)), [], writes().join('\n'));
    assert.equal(double.state.tree['vis/plots/links'].children.find((n) => n.name === 'copy').content, 'a');
  });
});
