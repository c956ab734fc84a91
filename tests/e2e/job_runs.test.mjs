// Running a job from the command line (-j NAME -R): input files collected from -i and sent
// as a multipart form, the output saved with -o under a name the answer suggests (never
// outside the chosen folder, never half-written under its final name), and the refusals
// that end a run before anything is sent.

import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { useDouble } from './helpers/double.mjs';
import { makeHome, runKavro } from './helpers/kavro.mjs';

const double = await useDouble();
const TOKEN = 'demo-token';
const kavro = (args, opts = {}) => runKavro(args, { double, token: TOKEN, ...opts });
const runs = () => double.state.job_runs ?? [];
const job = () => double.state.resources['demo/jobs/report'];
const posts = () => double.log.entries({ method: 'POST' });

function tree(root, files) {
  for (const [name, text] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(root, name)), { recursive: true });
    fs.writeFileSync(path.join(root, name), text);
  }
}

function listing(dir) {
  const out = [];
  const walk = (d, prefix) => {
    for (const e of fs.readdirSync(d, { withFileTypes: true })) {
      if (e.isDirectory()) walk(path.join(d, e.name), `${prefix}${e.name}/`);
      else out.push(`${prefix}${e.name}`);
    }
  };
  if (fs.existsSync(dir)) walk(dir, '');
  return out.sort();
}

describe('inputs', () => {
  test('without inputs the run posts an empty JSON object', async () => {
    const r = await kavro(['-j', 'report', '-R']);
    assert.equal(r.code, 0, r.stderr);
    assert.equal(r.stdout, '');
    const [post] = posts();
    assert.equal(post.path, '/v1/code/jobs/report/data');
    assert.equal(post.headers['content-type'], 'application/json; charset=utf-8');
    assert.equal(post.body, '{}');
  });

  test('a folder and a file go up as parts in order, hidden files left out', async () => {
    const home = makeHome();
    tree(home.home, { 'in/a.txt': 'A', 'in/.env': 'secret', 'in/sub/b.txt': 'B', 'in/sub/.git/config': 'x', 'extra/c.csv': '1,2' });
    const r = await kavro(['-j', 'report', '-R', '-i', 'in', '-i', '@extra/c.csv'], { home });
    assert.equal(r.code, 0, r.stderr);
    const [run] = runs();
    assert.match(run.contentType, /^multipart\/form-data; boundary=/);
    assert.deepEqual(run.parts.map((p) => [p.name, p.filename, p.text]),
      [['file_0', 'a.txt', 'A'], ['file_1', 'sub/b.txt', 'B'], ['file_2', 'c.csv', '1,2']]);
    assert.equal(Number(posts()[0].headers['content-length']) > 0, true);
  });

  test('an "@" file that takes a folder file\'s name replaces it, with a warning', async () => {
    const home = makeHome();
    tree(home.home, { 'in/x.csv': 'folder', 'other/x.csv': 'file' });
    const r = await kavro(['-j', 'report', '-R', '-i', 'in', '-i', '@other/x.csv'], { home });
    assert.equal(r.code, 0, r.stderr);
    assert.equal(r.stderr, 'Warning: -R @other/x.csv overrides -i entry in/x.csv (both upload as x.csv)\n'
      + "The job's output (12 bytes) was not saved: use -o DIR or -o @FILE to keep it\n");
    assert.deepEqual(runs()[0].parts.map((p) => [p.filename, p.text]), [['x.csv', 'file']]);
  });

  test('limits and missing inputs end the run before anything is sent', async () => {
    const home = makeHome();
    const many = {};
    for (let i = 0; i < 51; i++) many[`many/f${String(i).padStart(2, '0')}`] = `${i}`;
    tree(home.home, many);
    fs.writeFileSync(path.join(home.home, 'exact.bin'), Buffer.alloc(50 * 1024 * 1024));
    fs.writeFileSync(path.join(home.home, 'over.bin'), Buffer.alloc(50 * 1024 * 1024 + 1));
    const cases = [
      { args: ['-i', 'many'], stdout: 'Error: job input accepts at most 50 files (found 51)\n' },
      { args: ['-i', '@over.bin'], stdout: 'Error: job input file exceeds the 50 MiB limit: over.bin (52428801 bytes)\n' },
      { args: ['-i', 'nowhere'], stdout: 'Error: input directory not found: nowhere\n' },
      { args: ['-i', '@many'], stdout: 'Error: file not found: many\n' },
    ];
    for (const c of cases) {
      double.reset();
      const r = await kavro(['-j', 'report', '-R', ...c.args], { home });
      assert.equal(r.code, 1, c.args.join(' '));
      assert.equal(r.stdout, c.stdout);
      assert.deepEqual(posts(), []);
    }
    double.reset();
    fs.rmSync(path.join(home.home, 'many', 'f50'));
    const fifty = await kavro(['-j', 'report', '-R', '-i', 'many', '-i', '@exact.bin'], { home });
    assert.equal(fifty.code, 1, 'fifty-one with the big file');
    double.reset();
    const exact = await kavro(['-j', 'report', '-R', '-i', '@exact.bin'], { home });
    assert.equal(exact.code, 0, exact.stderr);
    assert.equal(runs()[0].parts[0].size, 50 * 1024 * 1024);
    double.reset();
    const all = await kavro(['-j', 'report', '-R', '-i', 'many'], { home });
    assert.equal(all.code, 0, all.stderr);
    assert.deepEqual(runs()[0].parts.map((p) => p.name), Array.from({ length: 50 }, (_, i) => `file_${i}`));
  });

  test('an input of unknown size, such as a pipe, is sent whole', async () => {
    const home = makeHome();
    const fifo = path.join(home.home, 'fifo');
    assert.equal(spawnSync('mkfifo', [fifo]).status, 0);
    // The writer's open waits for kavro to open the pipe for reading.
    const writer = fs.promises.writeFile(fifo, 'from a pipe');
    const r = await kavro(['-j', 'report', '-R', '-i', `@${fifo}`], { home });
    // A reader of our own lets the writer finish even if kavro never opened the pipe.
    const release = fs.openSync(fifo, fs.constants.O_RDONLY | fs.constants.O_NONBLOCK);
    await writer;
    fs.closeSync(release);
    assert.equal(r.code, 0, r.stderr);
    assert.deepEqual(runs()[0].parts.map((p) => [p.filename, p.text]), [['fifo', 'from a pipe']]);
  });

  test('-i without -R warns and runs nothing', async () => {
    const r = await kavro(['-j', 'report', '-i', 'in']);
    assert.equal(r.code, 0);
    assert.equal(r.stderr, 'Warning: -i/--input has no effect without -R (which triggers the run)\n');
    assert.deepEqual(posts(), []);
  });

  test('run arguments and a second -o are refused', async () => {
    const cases = [
      { args: ['-R', '@data.csv'], stderr: '-R no longer takes @file uploads \u2014 they moved to -i:\n  kavro -j report -R -i @data.csv\n' },
      { args: ['-R', '--', 'echo'], stderr: '-R does not take run arguments yet; the job runs its configured invocation.\nRun arguments are coming in a future release.\n' },
      { args: ['-R', '-o', 'a', '-o', 'b'], stderr: '-o can only be given once: a run returns a single output\n' },
    ];
    for (const c of cases) {
      const r = await kavro(['-j', 'report', ...c.args]);
      assert.equal(r.code, 1, c.args.join(' '));
      assert.equal(r.stderr, c.stderr);
    }
    assert.deepEqual(posts(), []);
  });
});

describe('output', () => {
  test('-o into a folder takes the suggested name, then the first free one', async () => {
    const home = makeHome();
    for (const expected of ['report.txt', 'report (1).txt']) {
      const r = await kavro(['-j', 'report', '-R', '-o', 'out/deep'], { home });
      assert.equal(r.code, 0, r.stderr);
      assert.equal(fs.readFileSync(path.join(home.home, 'out/deep', expected), 'utf8'), 'report body\n');
    }
    assert.deepEqual(listing(path.join(home.home, 'out')), ['deep/report (1).txt', 'deep/report.txt']);
  });

  test('-o "@file" replaces the file, creating its folder; an empty -o is the current folder', async () => {
    const home = makeHome();
    fs.writeFileSync(path.join(home.home, 'old.txt'), 'old');
    for (const [value, file] of [['@old.txt', 'old.txt'], ['@new/dir/o.bin', 'new/dir/o.bin'], ['', 'report.txt']]) {
      const r = await kavro(['-j', 'report', '-R', '-o', value], { home });
      assert.equal(r.code, 0, r.stderr);
      assert.equal(fs.readFileSync(path.join(home.home, file), 'utf8'), 'report body\n', value);
    }
  });

  test('-o "@file" writes an existing file in place and never makes folders at the end of a link', async () => {
    const home = makeHome();
    const at = (name) => path.join(home.home, name);
    fs.writeFileSync(at('shared.txt'), 'an earlier output');
    fs.chmodSync(at('shared.txt'), 0o640);
    fs.linkSync(at('shared.txt'), at('hard.txt'));
    fs.symlinkSync('shared.txt', at('soft.txt'));
    const inode = fs.statSync(at('shared.txt')).ino;
    for (const name of ['hard.txt', 'soft.txt']) {
      const r = await kavro(['-j', 'report', '-R', '-o', `@${name}`], { home });
      assert.equal(r.code, 0, r.stderr);
      const info = fs.statSync(at('shared.txt'));
      assert.equal(fs.readFileSync(at('shared.txt'), 'utf8'), 'report body\n', name);
      assert.deepEqual([info.ino, info.nlink, info.mode & 0o777], [inode, 2, 0o640], name);
      assert.ok(fs.lstatSync(at('soft.txt')).isSymbolicLink(), name);
    }

    fs.symlinkSync(path.join(home.home, 'nowhere', 'deep', 'out.txt'), at('dangling.txt'));
    double.log.clear();
    const refused = await kavro(['-j', 'report', '-R', '-o', '@dangling.txt'], { home });
    assert.equal(refused.code, 1);
    assert.deepEqual(posts(), [], 'refused before the job runs');
    assert.equal(refused.stderr, `Could not write dangling.txt: it is a symbolic link to ${path.join(home.home, 'nowhere', 'deep', 'out.txt')}, whose folder does not exist\n`);
    assert.ok(!fs.existsSync(at('nowhere')));
  });

  test('an -o target that cannot take the output ends the run before it is sent', async () => {
    const home = makeHome();
    const at = (name) => path.join(home.home, name);
    fs.mkdirSync(at('folder'));
    fs.writeFileSync(at('file.txt'), 'kept');
    const cases = [
      { value: '@folder', stderr: 'Could not write folder: Is a directory\n' },
      { value: 'file.txt', stderr: 'Could not create file.txt: Not a directory\n' },
      { value: '@file.txt/x', stderr: 'Could not create file.txt: Not a directory\n' },
      { value: 'file.txt/deeper/still', stderr: 'Could not create file.txt/deeper/still: Not a directory\n' },
    ];
    for (const c of cases) {
      double.log.clear();
      const r = await kavro(['-j', 'report', '-R', '-o', c.value], { home });
      assert.equal(r.code, 1, c.value);
      assert.equal(r.stderr, c.stderr, c.value);
      assert.deepEqual(posts(), [], `${c.value}: nothing sent`);
    }
    assert.deepEqual(runs(), []);
    assert.equal(fs.readFileSync(at('file.txt'), 'utf8'), 'kept');
    assert.deepEqual(listing(at('folder')), []);
  });

  test('the clean-up before a run into a folder takes what a run left, never a file a dump wrote', async () => {
    const home = makeHome();
    const out = path.join(home.home, 'out');
    double.state.tree = { 'vis/plots/outs': { type: 'dir', children: [
      { name: '.kavro-output-0123abcd', type: 'file', actions: ['DELETE'], content: 'a remote file' },
      { name: 'a.txt', type: 'file', actions: ['DELETE'], content: 'a' },
    ] } };
    assert.equal((await kavro(['-p', 'outs', '--dump', 'out'], { home })).code, 0);
    // What a run killed mid-way leaves: the next run into the folder removes it.
    fs.writeFileSync(path.join(out, '.kavro-output\\89abcdef'), 'half an output');
    const longAgo = new Date(Date.now() - 5 * 60 * 1000);
    for (const name of fs.readdirSync(out)) fs.utimesSync(path.join(out, name), longAgo, longAgo);

    const r = await kavro(['-j', 'report', '-R', '-o', 'out'], { home });
    assert.equal(r.code, 0, r.stderr);
    assert.deepEqual(listing(out), ['.kavro-dump-written', '.kavro-output-0123abcd', 'a.txt', 'report.txt']);
    assert.equal(fs.readFileSync(path.join(out, '.kavro-output-0123abcd'), 'utf8'), 'a remote file');
    const load = await kavro(['-p', 'outs', '--load', 'out', '--dry-run'], { home });
    assert.equal(load.code, 0, load.stderr);
    assert.equal(load.stdout, 'Loading api tree structure from "out"\n[dry-run] create:    /report.txt (12 bytes)\n'
      + '[dry-run] 1 created, 0 overwritten, 0 deleted, 2 unchanged\n');
  });

  test('a suggested name never leaves the chosen folder', async () => {
    const cases = [
      { header: 'attachment; filename="../../evil.txt"', saved: 'evil.txt' },
      { header: 'attachment; filename="/etc/cron.d/evil"', saved: 'evil' },
      { header: "attachment; filename*=UTF-8''..%2F..%2Fevil.sh", saved: 'evil.sh' },
      { header: "attachment; filename*=UTF-8''a%00b", saved: 'output' },
      { header: "attachment; filename*=UTF-8''%1B%5B31m", saved: 'output' },
      { header: 'attachment; filename=".."', saved: 'output' },
      { header: 'attachment; filename=""', saved: 'output' },
      { header: 'attachment; filename="caf\u00e9.txt"', saved: 'output' },
      { header: "attachment; filename*=UTF-8''caf%C3%A9.txt", saved: 'caf\u00e9.txt' },
    ];
    for (const c of cases) {
      const home = makeHome();
      job().run.headers = { 'content-disposition': c.header };
      const r = await kavro(['-j', 'report', '-R', '-o', 'a/b'], { home });
      assert.equal(r.code, 0, `${c.header}: ${r.stderr}`);
      assert.deepEqual(listing(home.home).filter((f) => !f.startsWith('.')), [`a/b/${c.saved}`], c.header);
    }
  });

  test('a failed run says so on standard error with the status and the service\'s words, and saves nothing', async () => {
    const cases = [
      { run: { status: 500, body: '{"error": "job crashed"}' }, stderr: 'Could not run job (HTTP 500): job crashed\n' },
      { run: { status: 500, body: '{"message": "runner gone", "error": "E42"}' }, stderr: 'Could not run job (HTTP 500): runner gone\n' },
      { run: { status: 422, body: 'not json' }, stderr: 'Could not run job (HTTP 422): not json\n' },
      { run: { status: 403, body: '' }, stderr: 'Could not run job (HTTP 403)\n' },
      { run: { status: 401, body: '' }, stderr: /Re-authenticate with: {2}kavro --init\n$/ },
    ];
    for (const c of cases) {
      const home = makeHome();
      job().run = c.run;
      const r = await kavro(['-j', 'report', '-R', '-o', 'out'], { home });
      const what = JSON.stringify(c.run);
      assert.equal(r.code, 1, what);
      assert.equal(r.stdout, '', what);
      if (c.stderr instanceof RegExp) assert.match(r.stderr, c.stderr, what);
      else assert.equal(r.stderr, c.stderr, what);
      assert.deepEqual(listing(path.join(home.home, 'out')), [], what);
    }
    // A job that is not there: the service's 404 in its words.
    const missing = await kavro(['-j', 'nosuch', '-R'], { home: makeHome() });
    assert.equal(missing.code, 1);
    assert.equal(missing.stdout, '');
    assert.match(missing.stderr, /^Could not run job \(HTTP 404\): Resource demo\/jobs\/nosuch not found\n$/);
  });

  test('an answer cut short leaves no file behind', async () => {
    const remove = double.route('POST', '/v1/code/jobs/report/data', async (ctx) => {
      // The head and a part of the body, then the connection ends: the answer is cut short.
      const socket = ctx.req.socket;
      const closed = new Promise((resolve) => socket.once('close', resolve));
      socket.end('HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n'
        + 'Content-Disposition: attachment; filename="big.txt"\r\n\r\npartial');
      await closed;
    });
    const home = makeHome();
    const r = await kavro(['-j', 'report', '-R', '-o', 'out'], { home }).finally(remove);
    assert.equal(r.code, 1);
    assert.match(r.stderr, /^Could not read job output: /);
    assert.deepEqual(listing(path.join(home.home, 'out')), []);
  });

  test('--debug names the request and the files', async () => {
    const home = makeHome();
    tree(home.home, { 'in/a.txt': 'A', 'in/b.txt': 'B' });
    const saved = await kavro(['-j', 'report', '-R', '-i', 'in', '-o', 'out', '--debug'], { home });
    assert.equal(saved.code, 0, saved.stderr);
    const names = JSON.stringify(runs()[0].parts.map((p) => p.filename)).replaceAll('"', "'").replace(',', ', ');
    assert.ok(saved.stdout.includes(`POST: ${double.url}code/jobs/report/data\n  files in:  2 (${names})\n`), saved.stdout);
    assert.ok(saved.stdout.includes(`  files out: 1 (report.txt) -> out/report.txt\n`), saved.stdout);
    const dropped = await kavro(['-j', 'report', '-R', '--debug'], { home });
    assert.ok(dropped.stdout.includes('  files in:  0\n  files out: 1 (report.txt, not saved \u2014 use -o)\n'), dropped.stdout);
  });
});
