// Organisation, group, member, user and invitation commands through the binary,
// against the double's groups fixture (tests/service/fixtures/groups.json).
// Tables are compared with golden files in golden/groups (colours off and on;
// KAVRO_UPDATE_GOLDEN=1 rewrites them from the binary's output, to be read
// before they are committed). Ages stay fixed because the double writes its
// "now-3h" times relative to the moment it answers; tables that show local
// times get fixed times first.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { useDouble } from './helpers/double.mjs';
import { REPO_ROOT, makeHome, runKavro } from './helpers/kavro.mjs';

const double = await useDouble();
const TOKEN = 'demo-token';
const GOLDEN = path.join(REPO_ROOT, 'tests', 'e2e', 'golden', 'groups');

const run = (args, { env = {}, ...rest } = {}) =>
  runKavro(args, { double, token: 'token' in rest ? rest.token : TOKEN, env: { COLUMNS: '162', ...env } });
const gqlRequests = (operation) => double.log.entries({ path: '/gql' }).filter((e) => e.operation === operation);
const bodyOf = (entry) => JSON.parse(entry.body.toString('utf8'));
const restRequests = () => double.log.entries().filter((e) => e.path !== '/v1/gql' && e.path !== '/gql');

function golden(name, actual) {
  const file = path.join(GOLDEN, `${name}.txt`);
  if (process.env.KAVRO_UPDATE_GOLDEN === '1') fs.writeFileSync(file, actual);
  return fs.readFileSync(file, 'utf8');
}

// Local times in tables read from fixed instants rather than "now-…".
function fixTimes(value) {
  if (Array.isArray(value)) return value.forEach(fixTimes);
  if (value === null || typeof value !== 'object') return;
  for (const [k, v] of Object.entries(value)) {
    if (typeof v === 'string' && /^now[+-]/.test(v)) value[k] = '2025-05-01T08:00:00Z';
    else fixTimes(v);
  }
}

// A thread whose replies go `levels` deep below its first comment.
function deepTopic(levels) {
  let comment = { comment_id: `c${levels}`, message: `level ${levels}`, creator: 'ada' };
  for (let i = levels - 1; i >= 0; i--) {
    comment = { comment_id: `c${i}`, message: `level ${i}`, creator: 'demo', replies: [comment] };
  }
  return { topic_id: 'deep', slug: 'deep', message: 'Deep thread', creator: 'demo', comments: [comment] };
}

describe('listings', () => {
  const tables = [
    ['orgs', ['-O']],
    ['org-groups', ['-O', 'acme', '-G']],
    ['org-members', ['-O', 'acme', '-u']],
    ['group-members', ['-O', 'acme', '-G', 'team', '-u']],
    ['group-plots', ['-O', 'acme', '-G', 'team', '-p']],
    ['group-jobs', ['-O', 'acme', '-G', 'team', '-j']],
    ['users', ['-u']],
    ['invitations', ['--invites']],
    ['reachable-groups', ['-G'], fixTimes],
  ];

  test('tables match the golden tables, colours off and on', async () => {
    for (const [name, args, prepare] of tables) {
      for (const colour of [false, true]) {
        double.reset();
        prepare?.(double.state.groups);
        const r = await run(colour ? [...args, '--color'] : args);
        const label = `${args.join(' ')}${colour ? ' --color' : ''}`;
        assert.equal(r.code, 0, `${label}: ${r.stderr}`);
        assert.equal(r.stderr, '', label);
        assert.equal(r.stdout, golden(`${colour ? 'colour-' : ''}${name}`, r.stdout), label);
        if (!colour) assert.doesNotMatch(r.stdout, /\x1b/, label);
      }
    }
  });

  test('names from the service reach the terminal without control characters', async () => {
    double.state.groups.orgs[0].name = 'Acme\x1b]0;owned\x07 \x1b[2JCorp';
    for (const args of [['-u'], ['-u', '-l'], ['-O'], ['-O', 'acme', '-u', '--color']]) {
      const r = await run(args);
      assert.equal(r.code, 0, r.stderr);
      assert.doesNotMatch(r.stdout, /\x1b\]|\x1b\[2J|\x1b\[31m|\x07/, args.join(' '));
    }
    assert.match((await run(['-u'])).stdout, / grace +Grace Red /);
  });

  test('rows whose names hold escape sequences or invalid UTF-8 are cleaned, never left out', async () => {
    const bad = Buffer.from([0x41, 0xff, 0xfe, 0x42]).toString('latin1');
    const org = (id, name) => `{"id":"${id}","type":"org","name":"${name}","groups":[{"id":"g\\u001b[2J","name":"${name}"}]}`;
    const body = (me) => Buffer.from(`{"data":{"me":{"username":"demo",${me}}}}`, 'latin1');
    const cases = [
      { args: ['-O'], me: `"founder":[${org('esc', '\\u001b]0;t\\u0007Acme\\u001b[31m')}],"member":[${org('raw', bad)}]`, rows: 2 },
      { args: ['-G'], me: `"admin":[${org('esc', '\\u001b[2JAcme')}],"member":[${org('r' + bad, bad)}]`, rows: 4 },
    ];
    for (const c of cases) {
      const remove = double.route('POST', '/gql', () => ({ status: 200, headers: { 'content-type': 'application/json' }, body: body(c.me) }));
      const r = await run(c.args);
      remove();
      const what = c.args.join(' ');
      assert.equal(r.code, 0, `${what}: ${r.stderr}`);
      assert.doesNotMatch(r.stdout, /\x1b/, what);
      assert.equal(r.stdout.trimEnd().split('\n').length - 2, c.rows, `${what}:\n${r.stdout}`);
    }
  });

  test('-l prints identifiers from the short query; filter terms need the full one', async () => {
    const cases = [
      [['-O', '-l'], 'ListOrgs', 'acme\nzeta\n'],
      [['-O', 'acme', '-G', '-l'], 'ListOrgGroups', 'Ops\nteam\n'],
      [['-O', 'acme', '-u', '-l'], 'ListOrgMembers', 'demo\nada\nacme\ngrace\nlinus\n'],
      [['-O', 'acme', '-G', 'team', '-u', '-l'], 'ListOrgGroupMembers', 'demo\nada\ngrace\nlinus\n'],
      [['-O', 'acme', '-G', 'team', '-p', '-l'], 'ListOrgGroupVis', 'demo/p1\nada/p1\nada/p9\n'],
      [['-G', '-l'], 'ListAccessibleGroups', '+acme\n+acme~Ops\n+acme~team\n+zeta\n@ada~friends\n@demo~book-club\n@demo~friends\n'],
      [['-u', '-l'], 'ListUsers', 'demo\nada\ngrace\nlinus\nacme\nBob\n'],
    ];
    for (const [args, operation, expected] of cases) {
      double.log.clear();
      const r = await run(args);
      assert.equal(r.code, 0, `${args.join(' ')}: ${r.stderr}`);
      assert.equal(r.stdout, expected, args.join(' '));
      const [request] = gqlRequests(operation);
      assert.doesNotMatch(bodyOf(request).query, /\bcreated\b|\bbio\b|\bsummary\b|\bpublic\b/, args.join(' '));
    }
    const filtered = await run(['-u', '-l', '-f', 'type=user']);
    assert.equal(filtered.stdout, 'demo\ngrace\nlinus\n');
    assert.match(bodyOf(gqlRequests('ListUsers').at(-1)).query, /\bbio\b/);
  });

  test('each listing sorts and filters in its own order', async () => {
    const groups = await run(['-G', '-l', '-f', 'name~^@']);
    assert.equal(groups.stdout, '@ada~friends\n@demo~book-club\n@demo~friends\n');
    const orgs = await run(['-O', '-l', '-f', 'name~labs']);
    assert.equal(orgs.stdout, 'zeta\n');
    const bad = await run(['-O', '-f', 'nonsense~~(']);
    assert.equal(bad.code, 1);
    assert.notEqual(bad.stderr, '');
    assert.equal(bad.stdout, '');
  });

  test('organisation variables and raw answers', async () => {
    const r = await run(['-O', 'acme', '-G', '--gql']);
    assert.equal(r.code, 0, r.stderr);
    assert.match(r.stdout, /"groups"/);
    assert.deepEqual(bodyOf(gqlRequests('ListOrgGroups')[0]).variables, { orgId: 'acme' });
    // An organisation the answer does not hold is not an empty one.
    const unknown = await run(['-O', 'nope', '-G']);
    assert.equal(unknown.code, 1, unknown.stderr);
    assert.equal(unknown.stdout, '');
    assert.equal(unknown.stderr, "Organisation 'nope' not found\n");
    const users = await run(['-u', '--gql']);
    assert.equal(users.code, 0, users.stderr);
    assert.equal(bodyOf(gqlRequests('ListUsers')[0]).variables, undefined);
  });

  test('the user listing refreshes the "users" completion candidates with every user of the answer', async () => {
    const cacheDir = (home) => path.join(home.cacheHome, 'kavro', 'completion-v1');
    const records = (home) => (fs.existsSync(cacheDir(home)) ? fs.readdirSync(cacheDir(home)) : [])
      .map((f) => fs.readFileSync(path.join(cacheDir(home), f), 'utf8'))
      .filter((text) => text.includes('"candidates"'));

    const home = makeHome();
    const listed = await runKavro(['-u', '-l', '-f', 'type=org'], { double, home, token: TOKEN });
    assert.equal(listed.stdout, 'acme\n');
    const answered = await runKavro(['__complete', '--', '-u', ''], { double, home, token: TOKEN });
    assert.equal(answered.code, 0, answered.stderr);
    assert.deepEqual(answered.stdout.trim().split('\n').sort(), ['Bob', 'acme', 'ada', 'demo', 'grace', 'linus']);

    const raw = makeHome();
    const printed = await runKavro(['-u', '--gql'], { double, home: raw, token: TOKEN });
    assert.equal(printed.code, 0, printed.stderr);
    assert.deepEqual(records(raw), []);
    double.inject({ operation: 'ListUsers', status: 500, body: { message: 'down' } });
    const failed = await runKavro(['-u'], { double, home: raw, token: TOKEN });
    assert.equal(failed.code, 1);
    assert.deepEqual(records(raw), []);
  });

  test('a failed listing says so and prints nothing', async () => {
    double.inject({ operation: 'ListOrgs', status: 404, body: { message: 'no orgs here' } });
    const r = await run(['-O']);
    assert.equal(r.code, 1);
    assert.equal(r.stdout, '');
    assert.match(r.stderr, /no orgs here/);
  });
});

describe('group topics', () => {
  test('replies are fetched deeper until none is missing', async () => {
    const r = await run(['-O', 'acme', '-G', 'team', '--comments']);
    assert.equal(r.code, 0, r.stderr);
    assert.match(r.stdout, /Level five/);
    const requests = gqlRequests('GetGroupTopics');
    assert.equal(requests.length, 2);
    assert.deepEqual(bodyOf(requests[0]).variables, { name: 'team', type: 'org_group', parent_group: 'acme' });
    assert.equal(bodyOf(requests[1]).query.split('replies {').length - 1, 6);
  });

  test('a thread deeper than the deepest query is shown as far as fetched', async () => {
    double.state.groups.orgs[0].groups[0].topics = [deepTopic(20)];
    const r = await run(['-O', 'acme', '-G', 'team', '--comments']);
    assert.equal(r.code, 0, r.stderr);
    assert.equal(gqlRequests('GetGroupTopics').length, 4);
    assert.match(r.stdout, /level 12\b/);
    assert.doesNotMatch(r.stdout, /level 13/);
  });

  test('a user group of the signed-in user wins over another owner\'s of the same name', async () => {
    const r = await run(['-G', 'friends', '--comments']);
    assert.equal(r.code, 0, r.stderr);
    assert.match(r.stdout, /Weekend plans/);
    assert.doesNotMatch(r.stdout, /Not yours/);
    assert.deepEqual(bodyOf(gqlRequests('GetGroupTopics')[0]).variables, { name: 'friends', type: 'user_group', parent_group: null });
  });

  test('the group references that -G lists select the groups they name', async () => {
    const listed = (await run(['-G', '-l'])).stdout.split('\n');
    for (const ref of ['+acme~team', '@ada~friends', '@demo~friends']) assert.ok(listed.includes(ref), ref);
    const cases = [
      { args: ['-G', '+acme~team', '--comments'], same: ['-O', 'acme', '-G', 'team', '--comments'], shows: /Welcome to the team/,
        variables: { name: 'team', type: 'org_group', parent_group: 'acme' } },
      { args: ['-G', '@demo~friends', '--comments'], same: ['-G', 'friends', '--comments'], shows: /Weekend plans/,
        variables: { name: 'friends', type: 'user_group', parent_group: null } },
      // Another owner's group of the same name is that owner's, never the viewer's.
      { args: ['-G', '@ada~friends', '--comments'], shows: /Not yours/, hides: /Weekend plans/,
        variables: { name: 'friends', type: 'user_group', parent_group: null } },
      { args: ['-G', '@nobody~friends', '--comments'], hides: /Not yours|Weekend plans/, code: 1 },
      // The organisation line names the organisation: its groups, or with -u its members.
      { args: ['-G', '+acme', '-l'], same: ['-O', 'acme', '-G', '-l'], shows: /^Ops\nteam\n$/, operation: 'ListOrgGroups' },
      { args: ['-G', '+acme', '-u', '-l'], same: ['-O', 'acme', '-u', '-l'], shows: /^demo\nada\nacme\n/,
        operation: 'ListOrgMembers' },
      { args: ['-G', '+acme', '--comments'], same: ['-O', 'acme', '--comments'], code: 1 },
    ];
    for (const c of cases) {
      double.log.clear();
      const r = await run(c.args);
      const what = c.args.join(' ');
      assert.equal(r.code, c.code ?? 0, `${what}: ${r.stderr}`);
      if (c.operation) assert.deepEqual(bodyOf(gqlRequests(c.operation)[0]).variables, { orgId: 'acme' }, what);
      if (c.variables) assert.deepEqual(bodyOf(gqlRequests('GetGroupTopics')[0]).variables, c.variables, what);
      if (c.same) {
        const same = await run(c.same);
        assert.equal(r.stdout, same.stdout, what);
        assert.equal(r.stderr, same.stderr, what);
      }
      if (c.shows) assert.match(r.stdout, c.shows, what);
      if (c.hides) assert.doesNotMatch(r.stdout, c.hides, what);
    }
  });

  test('a failure at any depth ends the command with nothing printed', async () => {
    double.inject({ operation: 'GetGroupTopics', status: 500, body: { message: 'topics unavailable' }, times: 1 });
    const r = await run(['-O', 'acme', '-G', 'team', '--comments']);
    assert.equal(r.code, 1);
    assert.equal(r.stdout, '');
    assert.equal(r.stderr, 'Could not list comments (HTTP 500): topics unavailable\n');
  });
});

describe('group changes', () => {
  test('create, delete and invite send their requests and succeed quietly', async () => {
    const cases = [
      [['-G', 'crew', '-C'], 'PUT', '/v1//admin/groups/crew/'],
      [['-G', 'friends', '-C'], 'PUT', '/v1//admin/groups/friends/'], // exists: 409 is success
      [['-O', 'acme', '-G', 'new', '-C', '-D'], 'PUT', '/v1//admin/orgs/acme/groups/new/'],
      [['-O', 'acme', '-G', 'Ops', '-D'], 'DELETE', '/v1//admin/orgs/acme/groups/Ops/'],
      [['-O', 'acme', '-G', 'team', '--invite', 'bob'], 'PUT', '/v1//admin/orgs/acme/groups/team/roles/members/bob'],
      [['-O', 'acme', '-G', 'team', '--invite', 'linus'], 'PUT', '/v1//admin/orgs/acme/groups/team/roles/members/linus'],
      [['-G', 'friends', '--invite', 'ada'], 'PUT', '/v1//admin/groups/friends/roles/members/ada'],
    ];
    for (const [args, method, rawPath] of cases) {
      double.log.clear();
      const r = await run(args);
      assert.equal(r.code, 0, `${args.join(' ')}: ${r.stderr}`);
      assert.equal(r.stdout + r.stderr, '', args.join(' '));
      const [request] = restRequests();
      assert.equal(request.method, method, args.join(' '));
      assert.equal(request.path, rawPath, args.join(' '));
      assert.equal(request.body.length, 0, args.join(' '));
    }
  });

  test('typed names stay inside their own segment of the path', async () => {
    const cases = [
      [['-G', 'a/../b', '-C'], '/v1//admin/groups/a%2F..%2Fb/'],
      [['-O', 'acme', '-G', 'x?y', '-D'], '/v1//admin/orgs/acme/groups/x%3Fy/'],
      [['-G', 'team', '--invite', 'bob#1'], '/v1//admin/groups/team/roles/members/bob%231'],
      [['--invites', '../../x', '--reject'], '/v1//admin/invites/..%2F..%2Fx/accept'],
    ];
    for (const [args, rawPath] of cases) {
      double.log.clear();
      await run(args);
      const [request] = restRequests();
      assert.equal(request.path, rawPath, args.join(' '));
    }
    double.log.clear();
    for (const args of [['-O', '..', '-G', 'x', '-D'], ['-G', '.', '-C'], ['--invites', '..', '--accept']]) {
      const r = await run(args);
      assert.equal(r.code, 1, args.join(' '));
      assert.match(r.stderr, /^Error: "\.\.?" cannot be used as a name\n$/, args.join(' '));
    }
    assert.equal(restRequests().length, 0);
  });

  test('refused changes say why and exit 1', async () => {
    const cases = [
      [['-O', 'acme', '-G', 'gone', '-D'], 'Resource not found: Group gone not found\n'],
      [['-O', 'nope', '-G', 'x', '-C'], 'Resource not found: Organisation nope not found\n'],
      [['-G', 'nobody', '--invite', 'ada'], 'Resource not found: Group nobody not found\n'],
    ];
    for (const [args, err] of cases) {
      const r = await run(args);
      assert.equal(r.code, 1, args.join(' '));
      assert.equal(r.stderr, err, args.join(' '));
    }
    double.inject({ path: '/v1/admin/groups/x/', method: 'DELETE', status: 500, body: '' });
    const empty = await run(['-G', 'x', '-D']);
    assert.equal(empty.stderr, 'HTTP 500 Internal Server Error\n');
    double.inject({ path: '/v1/admin/groups/y/', method: 'PUT', status: 400, body: { message: 'bad \x1b[2Jname' } });
    const bad = await run(['-G', 'y', '-C']);
    assert.equal(bad.code, 1);
    assert.equal(bad.stderr, 'bad name\n');
  });

  test('changes and invitation commands need credentials before anything is sent', async () => {
    for (const args of [['--invites'], ['--invites', '42'], ['-G', 'team', '-C'], ['-G']]) {
      const r = await run(args, { token: undefined });
      assert.equal(r.code, 1, args.join(' '));
      assert.match(r.stderr, /^No kavro credentials found\. /, args.join(' '));
    }
    assert.equal(double.log.entries().length, 0);
    const listing = await run(['-O'], { token: undefined });
    assert.equal(gqlRequests('ListOrgs').length, 1);
    assert.equal(listing.code, 0, listing.stderr); // the service answers an anonymous `me` with nothing
  });

  test('commands that ask for nothing do nothing', async () => {
    const idle = await run(['--invites', '42']);
    assert.equal(idle.code, 0);
    assert.equal(idle.stdout + idle.stderr, '');
    // The executor's own checks refuse a bare scope before the group commands see it.
    for (const args of [['-O', 'acme'], ['-G', 'team'], ['-O', 'acme', '-G', 'team']]) {
      const r = await run(args);
      assert.equal(r.code, 1, args.join(' '));
      assert.equal(r.stderr, 'kavro: incomplete command: select a resource or standalone action\n', args.join(' '));
    }
    assert.equal(double.log.entries().length, 0);
    const incomplete = await run(['--invite', 'bob', '-O', 'acme']);
    assert.equal(incomplete.code, 1);
    assert.equal(incomplete.stderr,
      'Error: --invite requires a group: kavro -O org -G group --invite USER (org group)\n' +
      '       or kavro -G group --invite USER (user group)\n');
  });
});

describe('invitations', () => {
  test('answers: accept wins over reject, reject says no', async () => {
    const cases = [
      [['--invites', 'B', '--accept', '--reject'], 'yes'],
      [['--invites', '17', '--reject'], 'no'],
      [['--invites', 'b', '--accept'], 'yes'],
    ];
    for (const [args, answer] of cases) {
      double.log.clear();
      const r = await run(args);
      assert.equal(r.code, 0, `${args.join(' ')}: ${r.stderr}`);
      const [request] = restRequests();
      assert.equal(request.method, 'POST');
      assert.equal(request.path, `/v1//admin/invites/${args[1]}/accept`);
      assert.equal(request.headers['content-type'], 'text/plain');
      assert.equal(request.body.toString('utf8'), answer);
    }
    assert.deepEqual(double.state.groups.answers.map((a) => a.answer), ['yes', 'no', 'yes']);
    const missing = await run(['--invites', 'nope', '--accept']);
    assert.equal(missing.code, 1);
    assert.equal(missing.stderr, 'Resource not found: Invitation nope not found\n');
  });

  test('no invitations (404) is an empty table; -l keeps byte order; filters are ignored', async () => {
    delete double.state.groups.invites.demo;
    const none = await run(['--invites']);
    assert.equal(none.code, 0, none.stderr);
    assert.equal(none.stdout, golden('invitations-none', none.stdout));
    double.reset();
    const ids = await run(['--invites', '-l', '-f', 'type=user']);
    assert.equal(ids.stdout, '+acme~team\n+zeta\n@ada\n@ada~friends\nB\nI-xyz\nb\n');
  });

  test('an invitation list that is not an array is refused', async () => {
    for (const [body, pattern] of [['{"name": "x"}', /^Invitation list was invalid: invalid type: map, expected a sequence\n$/],
      ['[1, 2', /^Invitation list was invalid: /]]) {
      double.inject({ path: '/v1/admin/invites/', status: 200, body, times: 1 });
      const r = await run(['--invites']);
      assert.equal(r.code, 1);
      assert.match(r.stderr, pattern);
      assert.equal(r.stdout, '');
    }
  });
});
