// The commands of one named resource (-p NAME, -m NAME, -j NAME, …) against the double's
// "resources" fixture: the fixed order of their requests, reads and writes with the
// service's refusals, shares and tags, create and delete, edits, standard input, mail
// fields, and the -u scope that refuses every change.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { useDouble } from './helpers/double.mjs';
import { makeHome, runKavro } from './helpers/kavro.mjs';

const double = await useDouble();
const TOKEN = 'demo-token';
const kavro = (args, opts = {}) => runKavro(args, { double, token: TOKEN, ...opts, env: { COLUMNS: '102', ...opts.env } });
const requests = () => double.log.entries().map((e) => `${e.method} ${e.path.replace(/^\/v1\//, '')}`);
const entry = (method, p) => double.log.entries({ method }).find((e) => e.path === `/v1/${p}`);

describe('order of operations', () => {
  test('each option set sends its requests in the fixed order', async () => {
    const cases = [
      { args: ['-p', 'revenue'], requests: [] },
      {
        args: ['-p', 'fresh', '-C', '-C', '-C', '-s', 'public', '-t', 'fav', '-w', 'title', 'T'],
        requests: ['PUT vis/plots/fresh', 'POST vis/plots/fresh/title', 'GET vis/plots/fresh/shared',
          'PUT vis/plots/fresh/shared/public', 'GET vis/plots/fresh/tags', 'PUT vis/plots/fresh/tags/fav'],
      },
      {
        // A single -C goes to the share: the share is added, the resource is not created.
        args: ['-p', 'revenue', '-s', 'chat', '-C'],
        requests: ['GET vis/plots/revenue/shared', 'PUT vis/plots/revenue/shared/chat'],
      },
      {
        // Given twice, one -C creates the resource first.
        args: ['-p', 'fresh', '-s', 'public', '-CC'],
        requests: ['PUT vis/plots/fresh', 'GET vis/plots/fresh/shared', 'PUT vis/plots/fresh/shared/public'],
      },
      {
        args: ['-m', 'digest', '--to', 'a@x.org,b@x.org', '--cc', 'c@x.org', '--subject', 'Hi, all', '-S', '-T'],
        requests: ['POST vis/mails/digest/recipients/to', 'POST vis/mails/digest/recipients/cc',
          'POST vis/mails/digest/config/subject', 'POST vis/mails/digest/status'],
        bodies: { 'recipients/to': 'a@x.org\nb@x.org', 'config/subject': 'Hi, all', status: 'testing' },
      },
      { args: ['-m', 'digest', '-S'], requests: ['POST vis/mails/digest/status'], bodies: { status: 'sending' } },
      { args: ['-p', 'revenue', '-D', '-w', 'x', 'y'], requests: ['DELETE vis/plots/revenue'] },
      { args: ['-j', 'report', '-C', '-R'], requests: ['PUT code/jobs/report', 'POST code/jobs/report/data'] },
      {
        args: ['-c', 'box', '--type', 'gpu', '--image', 'img:1', '-w', 'config/x', '1', '-t', 'wip', '-C'],
        requests: ['POST code/computers/box/config/type', 'POST code/computers/box/config/image',
          'POST code/computers/box/config/x', 'GET code/computers/box/tags',
          // The tags list answered 404: the resource is read to tell "not there" from "no list".
          'GET code/computers/box', 'PUT code/computers/box/tags/wip'],
      },
      // --image with a value is a setting of the kinds that run from an image only.
      { args: ['-p', 'revenue', '--image', 'img:1', '--type', ''], requests: [] },
      { args: ['-p', 'revenue', '-s', '-t', 'fav'], requests: ['GET vis/plots/revenue/shared'] },
      { args: ['-p', 'revenue', '-w', 'note', 'n', '-r', 'data'], requests: ['POST vis/plots/revenue/note', 'GET vis/plots/revenue/data'] },
    ];
    for (const c of cases) {
      double.reset();
      const r = await kavro(c.args);
      assert.equal(r.code, 0, `${c.args.join(' ')}: ${r.stderr}`);
      assert.deepEqual(requests(), c.requests, c.args.join(' '));
      for (const [sub, body] of Object.entries(c.bodies ?? {})) {
        assert.equal(double.log.entries({ method: 'POST' }).find((e) => e.path.endsWith(`/${sub}`)).body, body, sub);
      }
    }
  });
});

describe('a failed step', () => {
  test('ends the run with its own words, and nothing after it is sent', async () => {
    const cases = [
      {
        args: ['-m', 'digest', '--to', 'x', '--subject', 's', '-S'],
        inject: { method: 'POST', path: '/v1/vis/mails/digest/recipients/to', status: 422, body: { message: 'bad address' } },
        stderr: /^Could not write resource \(HTTP 422\): bad address\n$/, requests: ['POST vis/mails/digest/recipients/to'],
      },
      {
        args: ['-p', 'x', '-C', '-w', 'a', 'b', '-s'],
        inject: { method: 'PUT', path: '/v1/vis/plots/x', status: 500, body: '' },
        stderr: /^Could not create resource \(HTTP 500\)\n$/, requests: ['PUT vis/plots/x'],
      },
      {
        args: ['-j', 'report', '-C', '-R'],
        inject: { method: 'PUT', path: '/v1/code/jobs/report', status: 404 },
        stderr: new RegExp(`^Resource not found: ${double.url}code/jobs/report\n$`), requests: ['PUT code/jobs/report'],
      },
      {
        args: ['-p', 'revenue', '-w', 'a', 'b', '-w', 'c', 'd'],
        inject: { method: 'POST', path: '/v1/vis/plots/revenue/a', drop: true },
        stderr: /^Could not write resource: /, requests: ['POST vis/plots/revenue/a'],
      },
    ];
    for (const c of cases) {
      double.reset();
      double.inject(c.inject);
      const r = await kavro(c.args);
      assert.equal(r.code, 1, c.args.join(' '));
      assert.equal(r.stdout, '');
      assert.match(r.stderr, c.stderr, c.args.join(' '));
      assert.deepEqual(requests(), c.requests, c.args.join(' '));
    }
  });
});

describe('reading a path', () => {
  test('the text is printed exactly, with the render query of visual kinds', async () => {
    const cases = [
      { args: ['-p', 'revenue', '-r', 'config/type'], stdout: 'line', path: 'vis/plots/revenue/config/type', query: '' },
      { args: ['-p', 'revenue', '-r', '/data', '--qpr', 'w=1,h=2'], stdout: 'x,y\n1,2\n', path: 'vis/plots/revenue/data', query: 'w=1&h=2' },
      { args: ['-p', 'revenue', '-x', '--qpr', 'c=1'], stdout: '\x1b[1mchart\x1b[0m', path: 'vis/plots/revenue/files/plot.ansi', query: 'c=1' },
      { args: ['-u', 'bob', '-p', 'shared-plot', '-r', 'data'], stdout: '1,2\n', path: 'users/bob/vis/plots/shared-plot/data', query: '' },
    ];
    for (const c of cases) {
      double.reset();
      const r = await kavro(c.args);
      assert.equal(r.code, 0, r.stderr);
      assert.equal(r.stdout, c.stdout, c.args.join(' '));
      const [read] = double.log.entries({ method: 'GET' });
      assert.equal(read.path, `/v1/${c.path}`);
      assert.equal(read.rawQuery, c.query);
    }
    // An image's files are read as every other kind's, however the image is selected.
    for (const args of [['--image', 'base', '-r', 'name'], ['-i', 'base', '-r', 'name'], ['-r', 'name', '--image-select', 'base']]) {
      double.reset();
      double.state.resources['demo/images/base'] = { files: { name: 'Base image\n' } };
      const r = await kavro(args);
      assert.equal(r.code, 0, `${args.join(' ')}: ${r.stderr}`);
      assert.equal(r.stdout, 'Base image\n', args.join(' '));
      assert.deepEqual(requests(), ['GET code/images/base/name'], args.join(' '));
    }
    double.reset();
    const job = await kavro(['-j', 'report', '-r', 'x', '--qpr', 'w=1']);
    assert.equal(job.code, 1);
    assert.equal(job.stderr, `Resource not found: ${double.url}code/jobs/report/x\n`);
    assert.equal(double.log.entries()[0].rawQuery, '');
  });

  test('a refused read fails with what the service said', async () => {
    const cases = [
      { inject: { status: 403, body: { message: 'Not yours' } }, stderr: 'Could not read resource (HTTP 403): Not yours\n' },
      { inject: { status: 403, body: '' }, stderr: 'Could not read resource (HTTP 403)\n' },
      { inject: { status: 404 }, stderr: `Resource not found: ${double.url}vis/plots/revenue/data\n` },
      { inject: { status: 500, body: { message: 'boom' } }, stderr: 'Could not read resource (HTTP 500): boom\n' },
      { inject: { status: 429, body: '<html><head><title>Slow down</title></head><body>' + 'x'.repeat(100000) + '</body></html>' }, stderr: 'Could not read resource (HTTP 429): Slow down\n' },
    ];
    for (const c of cases) {
      double.reset();
      double.inject({ method: 'GET', path: '/v1/vis/plots/revenue/data', ...c.inject });
      const r = await kavro(['-p', 'revenue', '-r', 'data']);
      assert.equal(r.code, 1, JSON.stringify(c.inject));
      assert.equal(r.stdout, '');
      assert.equal(r.stderr, c.stderr);
    }
    double.reset();
    const remove = double.route('GET', '/v1/vis/plots/revenue/data', () => ({ status: 200, headers: {}, body: Buffer.from([0x61, 0xff, 0x62]) }));
    const invalid = await kavro(['-p', 'revenue', '-r', 'data']).finally(remove);
    assert.equal(invalid.code, 1);
    assert.equal(invalid.stderr, 'UnicodeDecodeError: invalid utf-8 sequence of 1 bytes from index 1\n');
  });
});

describe('writing a path', () => {
  test('statuses of a write', async () => {
    const cases = [
      { inject: { status: 409 }, code: 0, stderr: '' },
      {
        inject: { status: 422, body: { message: 'Bad data', rejected: [{ line: '3', reason: 'not a number' }] } },
        code: 1, stderr: 'Could not write resource (HTTP 422): Bad data [3: not a number]\n',
      },
      { inject: { status: 422, body: { message: 'Bad', rejected: [{ line: 3, reason: 'r' }] } }, code: 1, stderr: 'Could not write resource (HTTP 422): Bad [: r]\n' },
      { inject: { status: 403, body: { message: 'Read only' } }, code: 1, stderr: 'Could not write resource (HTTP 403): Read only\n' },
      { inject: { status: 404 }, code: 1, stderr: `Resource not found: ${double.url}vis/plots/revenue/data\n` },
      { inject: { status: 500, body: '  ' }, code: 1, stderr: 'Could not write resource (HTTP 500)\n' },
      { inject: { status: 401 }, code: 1, stderr: /Re-authenticate with: {2}kavro --init\n$/ },
    ];
    for (const c of cases) {
      double.reset();
      double.inject({ method: 'POST', path: '/v1/vis/plots/revenue/data', ...c.inject });
      const r = await kavro(['-p', 'revenue', '-w', 'data', '1,2', '-s']);
      assert.equal(r.code, c.code, JSON.stringify(c.inject));
      if (c.stderr instanceof RegExp) assert.match(r.stderr, c.stderr);
      else assert.equal(r.stderr, c.stderr, JSON.stringify(c.inject));
      // Nothing after a failed step: the shares are listed only after a write that worked.
      assert.equal(requests().includes('GET vis/plots/revenue/shared'), c.code === 0);
    }
  });

  test('another user\'s resource is never changed, and the refusal ends the run with 1', async () => {
    const cases = [
      { args: ['-u', 'bob', '-p', 'shared-plot', '-C', '-w', 'data', 'v', '--type', 't'], word: 'plots' },
      { args: ['-u', 'bob', '-p', 'shared-plot', '-C'], word: 'plots' },
      { args: ['-u', 'bob', '-p', 'weather', '-w', 'data', 'x'], word: 'plots' },
      { args: ['-u', 'bob', '-j', 'nightly', '-w', 'a', 'b'], word: 'job' },
      { args: ['-u', 'bob', '-m', 'news', '--to', 'x@y', '-S'], word: 'mails' },
    ];
    for (const c of cases) {
      double.reset();
      const r = await kavro(c.args);
      assert.equal(r.code, 1, r.stderr);
      assert.equal(r.stderr, '', c.args.join(' '));
      assert.equal(r.stdout, `You cannot modify another user's ${c.word}\n`, c.args.join(' '));
      assert.deepEqual(requests(), []);
    }
  });
});

describe('shares and tags', () => {
  test('listing as a table and as names', async () => {
    const table = await kavro(['-p', 'revenue', '-s']);
    assert.equal(table.code, 0, table.stderr);
    const lines = table.stdout.split('\n');
    assert.match(lines[0], /^Share Name +Type +Shared on +Summary/);
    assert.match(table.stdout, /public +special +2026-03-01 10:20 +Shared with the entire world/);
    assert.match(table.stdout, /\+acme~team +org group +not a time +Shared with all members of the given organisation group/);
    const names = await kavro(['-p', 'revenue', '-t', '-l']);
    assert.equal(names.stdout, 'fav\n+q1\n');
    // A resource without a list shows the header and the separator only.
    const empty = await kavro(['-d', 'notes', '-t']);
    assert.equal(empty.code, 0, empty.stderr);
    assert.equal(empty.stdout.split('\n').length, 3, empty.stdout);
    assert.match(empty.stdout, /^Tag Name +Type +Added on +Summary *\n/);
  });

  test('adding, removing and checking', async () => {
    const TAG_RULE = 'a tag name begins with "+" (user tag) or "=" (category), or is one of fav, wip, like, ignore, archived';
    const cases = [
      // A name that is no tag is said to be left out, never dropped in silence.
      { args: ['-p', 'revenue', '-t', 'fav,+new,word,+new', '-C'], code: 0, sent: ['PUT vis/plots/revenue/tags/+new'], stderr: `Tag not added: word: ${TAG_RULE}\n` },
      { args: ['-p', 'revenue', '-t', 'word,x\x1b[2J', '-C'], code: 1, sent: [], fetched: false, stderr: `Tags not added: word, x: ${TAG_RULE}\n` },
      { args: ['-p', 'revenue', '-s', 'public', '-C'], code: 0, sent: [] },
      { args: ['-p', 'revenue', '-t', 'fav,absent,fav', '-D'], code: 0, sent: ['DELETE vis/plots/revenue/tags/fav'] },
      { args: ['-p', 'revenue', '-t', 'nope,gone'], code: 1, stderr: 'plot revenue does not have the tags nope, gone\n' },
      { args: ['-p', 'revenue', '-s', 'chat'], code: 1, stderr: 'plot revenue does not have the share chat\n' },
      { args: ['-p', 'revenue', '-s', 'public', '-t', 'nope'], code: 0, stderr: '' },
    ];
    for (const c of cases) {
      double.reset();
      const r = await kavro(c.args);
      assert.equal(r.code, c.code, `${c.args.join(' ')}: ${r.stderr}`);
      if (c.stderr !== undefined) assert.equal(r.stderr, c.stderr);
      const changes = requests().filter((x) => !x.startsWith('GET'));
      if (c.sent) assert.deepEqual(changes, c.sent, c.args.join(' '));
      if (c.fetched === false) assert.deepEqual(requests(), []);
    }
  });

  test('a refused change stops the run', async () => {
    double.inject({ method: 'DELETE', path: '/v1/vis/plots/revenue/tags/fav', status: 422, body: { message: 'Locked' } });
    const removal = await kavro(['-p', 'revenue', '-t', 'fav', '-D']);
    assert.equal(removal.code, 1);
    assert.equal(removal.stderr, 'Could not remove membership (HTTP 422): Locked\n');
    double.reset();
    double.inject({ method: 'GET', path: '/v1/vis/plots/revenue/shared', status: 200, body: '{"not": "a list"}' });
    const invalid = await kavro(['-p', 'revenue', '-s']);
    assert.equal(invalid.code, 1);
    assert.match(invalid.stderr, /^Membership response was invalid: /);
  });
});

describe('create and delete', () => {
  test('outcomes', async () => {
    const cases = [
      { args: ['-p', 'fresh', '-C'], code: 0, stdout: '' },
      { args: ['-p', 'revenue', '-C'], code: 0, stdout: '' }, // exists already (409)
      { args: ['-p', 'revenue', '-D'], code: 0, stdout: '' },
      { args: ['-p', 'gone', '-D'], code: 1, stdout: 'Plot gone did not exist\n' },
      { args: ['--repo', 'gone', '-D'], code: 1, stdout: 'Repo gone did not exist\n' },
      { args: ['-p', 'x', '-C'], inject: { method: 'PUT', status: 403 }, code: 1, stderr: 'Could not create resource (HTTP 403): injected failure\n' },
      { args: ['-p', 'x', '-C'], inject: { method: 'PUT', status: 403, body: '' }, code: 1, stderr: 'Could not create resource (HTTP 403)\n' },
      { args: ['-p', 'x', '-C'], inject: { method: 'PUT', status: 500, body: '' }, code: 1, stderr: 'Could not create resource (HTTP 500)\n' },
      { args: ['-p', 'revenue', '-D'], inject: { method: 'DELETE', status: 409 }, code: 0, stdout: '' },
      { args: ['-p', 'revenue', '-D'], inject: { method: 'DELETE', status: 500, body: { message: 'busy' } }, code: 1, stderr: 'Could not delete resource (HTTP 500): busy\n' },
    ];
    for (const c of cases) {
      double.reset();
      if (c.inject) double.inject({ prefix: '/v1/vis/', ...c.inject });
      const r = await kavro(c.args);
      assert.equal(r.code, c.code, `${c.args.join(' ')}: ${r.stderr}`);
      if (c.stdout !== undefined) assert.equal(r.stdout, c.stdout, c.args.join(' '));
      if (c.stderr !== undefined) assert.equal(r.stderr, c.stderr, c.args.join(' '));
    }
  });

  test('images are neither created nor deleted', async () => {
    for (const flag of ['-C', '-D']) {
      const r = await kavro(['--image-select', 'base', flag]);
      assert.equal(r.code, 1);
      assert.equal(r.stdout, 'Images are derived from their source repo and cannot be created or deleted directly\n');
    }
    assert.deepEqual(requests(), []);
  });
});

describe('edits', () => {
  function editor(home, script) {
    const file = path.join(home.home, 'edit.sh');
    fs.writeFileSync(file, `#!/bin/sh\n${script}\n`, { mode: 0o755 });
    return file;
  }

  test('a changed text is written back, an unchanged one is not, and -w waits', async () => {
    const cases = [
      { script: 'printf "Bye" > "$1"', extra: [], requests: ['GET vis/mails/digest/content', 'POST vis/mails/digest/content'] },
      { script: 'exit 0', extra: [], requests: ['GET vis/mails/digest/content'] },
      { script: 'exit 0', extra: ['-w', 'x', 'y'], requests: ['GET vis/mails/digest/content'] },
    ];
    for (const c of cases) {
      double.reset();
      const home = makeHome();
      const r = await kavro(['-m', 'digest', '-e', 'content', ...c.extra], { home, env: { EDITOR: editor(home, c.script), VISUAL: undefined } });
      assert.equal(r.code, 0, r.stderr);
      assert.deepEqual(requests(), c.requests, c.script);
    }
    assert.equal(double.state.resources['demo/mails/digest'].files.content, 'Hello');
  });

  test('an unreadable edit target fails before the editor starts', async () => {
    const home = makeHome();
    const r = await kavro(['-m', 'digest', '-e', 'missing'], { home, env: { EDITOR: editor(home, 'touch "$HOME/ran"') } });
    assert.equal(r.code, 1);
    assert.equal(r.stderr, `Resource not found: ${double.url}vis/mails/digest/missing\n`);
    assert.equal(fs.existsSync(path.join(home.home, 'ran')), false);
  });
});

describe('standard input and -w values', () => {
  test('piped data goes to the kind\'s default target', async () => {
    const cases = [
      { args: ['-p', 'revenue'], target: 'vis/plots/revenue/data' },
      { args: ['-g', 'board'], target: 'vis/grids/board/layout' },
      { args: ['-m', 'digest'], target: 'vis/mails/digest/content' },
      { args: ['-d', 'notes'], target: 'vis/docs/notes/content' },
      { args: ['-j', 'report'], target: null },
      { args: ['--space', 'lab'], target: null },
      // A command that shows something takes no data by chance, such as a shell loop's input.
      { args: ['-p', 'revenue', '-r', 'data'], target: null, reads: ['GET vis/plots/revenue/data'] },
      { args: ['-p', 'revenue', '-x'], target: null, reads: ['GET vis/plots/revenue/files/plot.ansi'] },
      { args: ['-d', 'notes', '-t', 'fav'], target: null, reads: ['GET vis/docs/notes/tags', 'GET vis/docs/notes'], code: 1 },
    ];
    for (const c of cases) {
      double.reset();
      const r = await kavro(c.args, { input: 'piped' });
      assert.equal(r.code, c.code ?? 0, r.stderr);
      assert.deepEqual(requests(), c.target ? [`POST ${c.target}`] : c.reads ?? [], c.args.join(' '));
      if (c.target) assert.equal(entry('POST', c.target).body, 'piped');
    }
  });

  test('-w takes a value, a file or the piped data', async () => {
    const home = makeHome();
    fs.writeFileSync(path.join(home.home, 'v.txt'), 'from file');
    fs.writeFileSync(path.join(home.home, 'bad.bin'), Buffer.from([0x41, 0xc3]));
    const cases = [
      { args: ['-w', 'title', 'T'], input: 'piped', code: 0, posts: { title: 'T', data: 'piped' } },
      { args: ['-w', 'title'], input: 'piped', code: 0, posts: { title: 'piped' } },
      { args: ['-w', 'a', '-w', 'b'], input: 'piped', code: 1, posts: { a: 'piped' },
        stdout: 'stdin can only be sent to a single destination per invocation\n' },
      { args: ['-w', '//title'], code: 1, posts: {},
        stdout: 'No data found on stdin, "-w /title" requires data to be supplied on stdin\n' },
      { args: ['-w', 'title', '@~/v.txt'], code: 0, posts: { title: 'from file' } },
      { args: ['-w', 'title', '@nothing.txt'], code: 1, posts: {},
        stdout: 'The supplied input file "nothing.txt" does not exist. Please review your options\n' },
      { args: ['-w', 'title', '@bad.bin'], code: 1, posts: {},
        stderr: 'The supplied input file was not UTF-8: incomplete utf-8 byte sequence from index 1\n' },
      { args: ['-w', 'title', ''], code: 1, posts: {}, stderr: 'IndexError: string index out of range\n' },
    ];
    for (const c of cases) {
      double.reset();
      const r = await kavro(['-p', 'revenue', ...c.args], { home, input: c.input });
      const what = c.args.join(' ');
      assert.equal(r.code, c.code, `${what}: ${r.stderr}`);
      if (c.stdout !== undefined) assert.equal(r.stdout, c.stdout, what);
      if (c.stderr !== undefined) assert.equal(r.stderr, c.stderr, what);
      const posts = Object.fromEntries(double.log.entries({ method: 'POST' }).map((e) => [e.path.replace('/v1/vis/plots/revenue/', ''), e.body]));
      assert.deepEqual(posts, c.posts, what);
    }
  });

  test('a bare --image shows the setting of the kinds that run from an image', async () => {
    const shown = await kavro(['-c', 'box', '--image']);
    assert.equal(shown.code, 0, shown.stderr);
    assert.equal(shown.stdout, 'ubuntu:24.04');
    double.reset();
    const plot = await kavro(['-p', 'revenue', '--image']);
    assert.equal(plot.code, 0);
    assert.deepEqual(requests(), []);
  });

  test('a computer run goes to the compute endpoint after the earlier steps; stdin is read by one of them only', async () => {
    // "box" is a resource here but no computer of the compute endpoint: its refusal shows
    // that the run reached the compute client.
    const run = await kavro(['-c', 'box', '-R', '--', 'ls']);
    assert.equal(run.code, 1);
    assert.equal(run.stderr, 'kavro: computer not found\nThe computer was not found, or you do not have access to it.\n');
    const both = await kavro(['-c', 'box', '-R', '-w', 'x', '--', 'ls'], { input: 'data' });
    assert.equal(both.code, 1);
    assert.equal(both.stderr, 'kavro: bare -w and -R/-A cannot both read stdin; provide a value or @file to -w\n');
  });
});
