// Answers that say something is not there, or that cannot be read, through the binary:
// each is a failure on standard error with exit status 1, never an empty table with 0,
// while a resource or scope that is there with nothing in it stays an empty table.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { useDouble } from './helpers/double.mjs';
import { runKavro } from './helpers/kavro.mjs';

const double = await useDouble();
const TOKEN = 'demo-token';
const run = (args) => runKavro(args, { double, token: TOKEN, env: { COLUMNS: '140' } });

function failsWith(r, stderr, what) {
  assert.equal(r.code, 1, `${what}: ${r.stderr}`);
  assert.equal(r.stdout, '', what);
  if (stderr instanceof RegExp) assert.match(r.stderr, stderr, what);
  else assert.equal(r.stderr, stderr, what);
}

describe('a missing resource', () => {
  test('its shares, tags and comments say it is missing, as reading it does', async () => {
    const plot = /^Resource not found: http:\/\/127\.0\.0\.1:\d+\/v1\/+vis\/plots\/nope\n$/;
    const computer = /^Resource not found: http:\/\/127\.0\.0\.1:\d+\/v1\/+code\/computers\/nope\n$/;
    for (const [args, stderr] of [
      [['-p', 'nope', '-t'], plot],
      [['-p', 'nope', '-s'], plot],
      [['-p', 'nope', '-t', '-l'], plot],
      [['-c', 'nope', '-t'], computer],
      [['-p', 'nope', '--comments'], "Plot 'nope' not found\n"],
    ]) {
      failsWith(await run(args), stderr, args.join(' '));
    }
  });

  test('a resource that is there without the list has an empty one', async () => {
    const r = await run(['-d', 'notes', '-t']);
    assert.equal(r.code, 0, r.stderr);
    assert.equal(r.stderr, '');
  });
});

describe('a scope that is not there', () => {
  test('organisations and groups the service does not know are named', async () => {
    const cases = [
      [['-O', 'nosuch', '-G'], "Organisation 'nosuch' not found\n"],
      [['-O', 'nosuch', '-G', '-l'], "Organisation 'nosuch' not found\n"],
      [['-O', 'nosuch', '-G', '-f', 'name~a'], "Organisation 'nosuch' not found\n"],
      [['-O', 'nosuch', '-u'], "Organisation 'nosuch' not found\n"],
      [['-O', 'nosuch', '-u', '-l'], "Organisation 'nosuch' not found\n"],
      [['-O', 'nosuch', '-G', 'team', '-u'], "Organisation 'nosuch' not found\n"],
      [['-O', 'nosuch', '-G', 'team', '-p'], "Organisation 'nosuch' not found\n"],
      [['-O', 'acme', '-G', 'nosuch', '-u'], "Group 'nosuch' not found in organisation 'acme'\n"],
      [['-O', 'acme', '-G', 'nosuch', '-u', '-l'], "Group 'nosuch' not found in organisation 'acme'\n"],
      [['-O', 'acme', '-G', 'nosuch', '-p'], "Group 'nosuch' not found in organisation 'acme'\n"],
      [['-O', 'acme', '-G', 'nosuch', '-j', '-l'], "Group 'nosuch' not found in organisation 'acme'\n"],
      [['-G', '+acme~nosuch', '-p'], "Group 'nosuch' not found in organisation 'acme'\n"],
      [['-O', 'acme', '-G', 'nosuch', '--comments'], "Group 'nosuch' not found in organisation 'acme'\n"],
      [['-O', 'nosuch', '-G', 'team', '--comments'], "Group 'team' not found in organisation 'nosuch'\n"],
      [['-G', 'nosuch', '--comments'], "Group 'nosuch' not found\n"],
      [['-G', '@nobody~friends', '--comments'], "Group 'friends' of user 'nobody' not found\n"],
    ];
    for (const [args, stderr] of cases) failsWith(await run(args), stderr, args.join(' '));
  });

  test('a user the service does not know is named; one with nothing listed is an empty listing', async () => {
    double.state.listing = { unknownAuthor: 'null' };
    for (const args of [['-u', 'nosuch', '-p'], ['-u', 'nosuch', '-p', '-l'], ['-u', 'nosuch', '-j'], ['-u', 'nosuch', '--repo', '-l']]) {
      failsWith(await run(args), "User 'nosuch' not found\n", args.join(' '));
    }
    double.state.listing = { unknownAuthor: 'null', catalogue: { plots: [] } };
    const none = await run(['-u', 'ada', '-p', '-l']);
    assert.equal(none.code, 0, none.stderr);
    assert.equal(none.stdout, '');
  });

  test('an organisation and a group that are there with nothing in them are empty tables', async () => {
    double.state.groups.orgs.push({ id: 'quiet', name: 'Quiet', founders: ['demo'], groups: [{ id: 'idle', name: 'Idle' }] });
    assert.equal((await run(['-O', 'quiet', '-G', '-l'])).stdout, 'idle\n');
    for (const args of [
      ['-O', 'quiet', '-G', 'idle', '-u', '-l'],
      ['-O', 'quiet', '-G', 'idle', '-p', '-l'],
    ]) {
      const r = await run(args);
      assert.equal(r.code, 0, `${args.join(' ')}: ${r.stderr}`);
      assert.equal(r.stdout, '', args.join(' '));
    }
    const groups = await run(['-O', 'quiet', '-G']);
    assert.equal(groups.code, 0, groups.stderr);
    assert.match(groups.stdout, /^Idle\b|\bIdle\b/m);
    const topics = await run(['-O', 'quiet', '-G', 'idle', '--comments']);
    assert.equal(topics.code, 0, topics.stderr);
  });
});

describe('answers that cannot be shown whole', () => {
  // A role-list entry with every field the organisation and group queries select.
  const roleEntry = (id, type) => ({
    id, type, name: id, owner: null, parent: null, public: true, is_open: false, enable_subdomain: null,
    created: '2025-01-01T00:00:00Z', groups: [], founders: [], admins: [], superusers: [], members: [],
  });
  const roles = (founder) => ({ me: { username: 'demo', founder, admin: [], superuser: [], member: [] } });

  test('an organisation or group listing refuses an entry of a type it does not know', async () => {
    const shapes = [
      ['enterprise', /^GraphQL response was invalid: `type` of entry 2 of `founder`: unknown variant `enterprise`, expected one of `org`, `org_group`, `user_group`\n$/],
      ['evil\u001b[2J', /^GraphQL response was invalid: `type` of entry 2 of `founder`: unknown variant `evil`/],
      [null, /^GraphQL response was invalid: `type` of entry 2 of `founder`: invalid type: null, expected a string\n$/],
    ];
    for (const [type, stderr] of shapes) {
      const founder = [roleEntry('acme', 'org'), roleEntry('odd', type)];
      for (const operation of ['ListOrgs', 'ListAccessibleGroups']) {
        const remove = double.resolveOperation(operation, () => roles(founder));
        for (const args of [['-O'], ['-O', '-l'], ['-G'], ['-G', '-l']]) {
          if ((operation === 'ListOrgs') !== (args[0] === '-O')) continue;
          failsWith(await run(args), stderr, `${args.join(' ')} with type ${JSON.stringify(type)}`);
        }
        remove();
      }
    }
    // The types it knows: organisations under -O, every group under -G.
    const remove = double.resolveOperation('ListOrgs', () => roles([roleEntry('acme', 'org'), roleEntry('g', 'user_group')]));
    const known = await run(['-O', '-l']);
    remove();
    assert.equal(known.code, 0, known.stderr);
    assert.equal(known.stdout, 'acme\n');
  });

  test('a listed resource without an id is refused, as one of the wrong type is', async () => {
    const kinds = [['-p', 'plots'], ['-j', 'jobs'], ['-c', 'computers'], ['--space', 'spaces'], ['--repo', 'repos'], ['--image', 'images']];
    for (const [option, plural] of kinds) {
      for (const [id, cause] of [[null, 'invalid type: null, expected a string'], [7, 'invalid type: integer `7`, expected a string']]) {
        double.state.listing = {
          catalogue: { [plural]: [{ id: 'fine', name: 'Fine', author: { username: 'demo' } }, { id, name: 'Nameless', author: { username: 'demo' } }] },
        };
        for (const args of [[option], [option, '-l']]) {
          failsWith(await run(args), `GraphQL response was invalid: \`id\` of entry 2 of \`${plural}\`: ${cause}\n`,
            `${args.join(' ')} with id ${id}`);
        }
      }
    }
  });

  test('a comment or topic without its creator is refused, never shown as "@?"', async () => {
    const org = double.state.groups.orgs.find((o) => o.id === 'acme');
    const team = org.groups.find((g) => g.id === 'team');
    team.topics = [
      { topic_id: 't1', slug: 't1', message: 'First', creator: 'demo', comments: [] },
      { topic_id: 't2', slug: 't2', message: 'Second', creator: 'demo',
        comments: [{ comment_id: 'c1', message: 'hello', creator: 'ada', replies: [{ comment_id: 'c2', message: 'who?' }] }] },
    ];
    failsWith(await run(['-O', 'acme', '-G', 'team', '--comments']),
      'GraphQL response was invalid: `creator.username` of topic 2, comments 1, replies 1: invalid type: null, expected a string\n',
      'a reply');
    team.topics = [{ topic_id: 't1', slug: 't1', message: 'First', comments: [] }];
    failsWith(await run(['-G', '+acme~team', '--comments']),
      'GraphQL response was invalid: `creator.username` of topic 1: invalid type: null, expected a string\n', 'a topic');
  });
});

describe('group references', () => {
  test('"+org~group" with a bare selector lists the group\'s resources, as -O org -G group does', async () => {
    for (const option of ['-p', '-g', '-j', '--space']) {
      for (const extra of [[], ['-l']]) {
        const r = await run(['-G', '+acme~team', option, ...extra]);
        const same = await run(['-O', 'acme', '-G', 'team', option, ...extra]);
        const what = `-G +acme~team ${option} ${extra.join(' ')}`;
        assert.equal(r.code, 0, `${what}: ${r.stderr}`);
        assert.equal(r.stdout, same.stdout, what);
        assert.equal(r.stderr, same.stderr, what);
      }
    }
    // What is no organisation group reference is still refused before anything is sent.
    double.log.clear();
    for (const group of ['+acme', '@ada~friends', 'team', '+~team', '+acme~']) {
      const r = await run(['-G', group, '-p']);
      assert.equal(r.code, 1, group);
      assert.equal(r.stderr, 'kavro: group resource listings require both -O ORG and -G GROUP names\n', group);
    }
    assert.equal(double.log.entries({ path: '/gql' }).length, 0);
  });
});
