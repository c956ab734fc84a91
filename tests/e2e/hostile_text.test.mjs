// Text from the service that would command the terminal: escape sequences, control
// characters and bidirectional overrides in ids, names, HTTP error messages and GraphQL
// error messages. The binary must show what such a text says without obeying it, and a
// table must keep its columns. One table of cases; each states what the double answers
// and what the user sees.

import assert from 'node:assert/strict';
import { test } from 'node:test';
import { useDouble } from './helpers/double.mjs';
import { runKavro } from './helpers/kavro.mjs';

const double = await useDouble();
const TOKEN = 'demo-token';
const run = (args) => runKavro(args, { double, token: TOKEN, env: { COLUMNS: '122' } });

const ESC = '\u001b';
const C1 = /[\u0080-\u009f]/u;
const BIDI = /[\u202a-\u202e\u2066-\u2069]/u;
const CONTROL = /[\u0000-\u0008\u000b-\u001f\u007f]/u; // all C0 but TAB and LF, and DEL

// Nothing a terminal would act on (TAB and LF are checked per case).
function assertInert(text, where) {
  assert.ok(!text.includes(ESC), `${where}: an ESC byte reached the terminal: ${JSON.stringify(text)}`);
  assert.doesNotMatch(text, CONTROL, `${where}: a control character: ${JSON.stringify(text)}`);
  assert.doesNotMatch(text, C1, `${where}: a C1 control: ${JSON.stringify(text)}`);
  assert.doesNotMatch(text, BIDI, `${where}: a bidi control: ${JSON.stringify(text)}`);
}

// An entry of a listing catalogue; fields a kind asks for and the entry lacks are null.
const entry = (id, name, extra = {}) => ({
  id, name, type: 'line', summary: '', url: '', updated: 'now-2h', created: 'now-3d', public: false,
  author: { username: 'demo', name: 'Demo User' }, shared: [], tags: [],
  social: { views: 0, likes: 0, favs: 0 }, topics: [], ...extra,
});

const LIST_KINDS = [
  ['-p', 'plots'], ['-g', 'grids'], ['-d', 'docs'], ['--space', 'spaces'], ['--repo', 'repos'],
  ['-c', 'computers'], ['--image-select', 'images'], ['-j', 'jobs'],
];

const HOSTILE_BODY = '{"name": "\u001b[2J"} \u001b]0;t\u0007\u202e\tx\n';

// Column offsets of a table row's cells: where each run of two or more spaces ends.
const cellStarts = (line) => [...line.matchAll(/ {2,}(?=\S)/g)].map((m) => m.index + m[0].length);

const cases = [
  ...LIST_KINDS.map(([flag, plural]) => ({
    name: `-l ids on ${plural}`,
    catalogue: { [plural]: [entry('i0\u001b[2J', 'one'), entry('i1\u001b]0;title\u0007', 'two')] },
    args: [flag, '-l'],
    check(r) {
      assert.equal(r.stdout, 'i0\ni1\n');
    },
  })),
  {
    name: '-l --all names owner and id cleaned',
    catalogue: { repos: [entry('r\u202eepo', 'x', { author: { username: 'e\u001b[31mvil' } })] },
    args: ['--repo', '--all', '-l'],
    check(r) {
      assert.equal(r.stdout, '@evil/repo\n');
    },
  },
  ...LIST_KINDS.map(([flag, plural]) => ({
    name: `names in ${plural} tables`,
    catalogue: {
      [plural]: [
        entry('red', '\u001b[31mred\u001b[0m\tname', { summary: '\u001b[2Jsum', status: '\u001b[5mready' }),
        entry('title', '\u001b]0;owned\u0007shown\u001b]8;;http://x\u001b\\link\u001b]8;;\u001b\\'),
        entry('dcs', 'a\u001bPq#0;2;0;0;0\u001b\\b\u009b2Jc\u202e'),
      ],
    },
    args: [flag],
    check(r) {
      assert.match(r.stdout, /\bred name\b/);
      assert.match(r.stdout, /\bshownlink\b/);
      assert.match(r.stdout, /\babc\b/);
      assert.doesNotMatch(r.stdout, /\[31m|\[0m|\[2J|\[5m|\]0;|owned|\t/);
    },
  })),
  {
    name: 'TAB and bidi controls in names keep the columns aligned',
    catalogue: {
      plots: [
        entry('p-tab', 'ab\tcd'),
        entry('p-rlo', 'ab\u202ecd\u2066e\u2069'),
        entry('p-plain', 'plain'),
        entry('p-cr', 'x\r\ny\u0085z'),
      ],
    },
    args: ['-p'],
    check(r) {
      assert.ok(!r.stdout.includes('\t'), JSON.stringify(r.stdout));
      const lines = r.stdout.split('\n').filter((l) => l.trim() !== '');
      const rows = lines.slice(2);
      assert.equal(rows.length, 4, r.stdout);
      assert.match(r.stdout, /ab cd/);
      assert.match(r.stdout, /abcde/);
      assert.match(r.stdout, /xyz/);
      // Every row's cells start where the header's do (all cells here are one column a character).
      const header = cellStarts(lines[0]);
      for (const row of rows) assert.deepEqual(cellStarts(row).slice(-2), header.slice(-2), `${row}\n${lines[0]}`);
    },
  },
  {
    name: "an HTTP error's message",
    inject: {
      path: '/v1/admin/profile/overview', status: 500,
      body: { message: '\u001b]0;title\u0007boom\u001b[2J \u202eevil\tend' },
    },
    args: ['--info'],
    check(r) {
      assert.equal(r.code, 1);
      assert.equal(r.stderr, 'boom evil end\n');
    },
  },
  {
    name: 'an HTTP error body that is not JSON, over several lines',
    inject: { path: '/v1/admin/profile/overview', status: 502, body: 'bad\u001b[31m gateway\r\nsecond line\u0007' },
    args: ['--info'],
    check(r) {
      assert.equal(r.code, 1);
      assert.equal(r.stderr, 'bad gateway\nsecond line\n');
    },
  },
  {
    name: 'GraphQL error messages',
    inject: {
      path: '/gql', status: 200,
      body: { errors: [{ message: 'no\u001b]0;t\u0007pe \u202eright\u2066' }] },
    },
    args: ['-p'],
    check(r) {
      assert.equal(r.code, 1);
      assert.match(r.stderr, /GraphQL error/);
      assert.match(r.stderr, /right/);
    },
  },
  // The user's data is written as it came: a raw body is not for the terminal to judge.
  {
    name: '--get prints a hostile body byte for byte',
    route: ['GET', '/v1/files/hostile', { status: 200, headers: { 'content-type': 'text/plain' }, body: HOSTILE_BODY }],
    args: ['--get', '/files/hostile'],
    exact: true,
    check(r) {
      assert.equal(r.code, 0, r.stderr);
      assert.equal(r.stdout, HOSTILE_BODY);
    },
  },
  {
    name: '--get prints an error body byte for byte',
    inject: { method: 'GET', path: '/v1/files/broken', status: 500, body: HOSTILE_BODY },
    args: ['--get', '/files/broken'],
    exact: true,
    check(r) {
      assert.equal(r.code, 1);
      assert.equal(r.stdout, HOSTILE_BODY);
    },
  },
];

for (const c of cases) {
  test(c.name, async () => {
    if (c.catalogue) double.state.listing = { catalogue: c.catalogue };
    if (c.inject) double.inject(c.inject);
    let removeRoute = () => {};
    if (c.route) {
      const [method, path, answer] = c.route;
      removeRoute = double.route(method, path, () => answer);
    }
    let r;
    try {
      r = await run(c.args);
    } finally {
      removeRoute();
    }
    if (!c.inject && !c.exact) assert.equal(r.code, 0, r.stderr);
    if (!c.exact) assertInert(r.stdout, 'stdout');
    assertInert(r.stderr, 'stderr');
    c.check(r);
  });
}
