// An organisation read in both modes against the demo: its members are one number
// wherever they are counted, and what the organisations window shows after a reload is
// what the service holds, as a fresh window shows it.

import assert from 'node:assert/strict';
import { test } from 'node:test';
import { plain, useDemo } from './helpers/demo.mjs';
import { request } from './helpers/http.mjs';
import { startTmux } from './helpers/tmux.mjs';

const demo = useDemo();
const { kavro, service } = demo;

async function graphql(query, variables = {}) {
  const { origin, token } = service();
  const r = await request(`${origin}/gql`, { method: 'POST', body: { query, variables }, token });
  assert.equal(r.status, 200, r.body);
  const answer = r.json();
  assert.equal(answer.errors, undefined, JSON.stringify(answer.errors));
  return answer.data;
}

async function withOrgs(fn) {
  const t = await startTmux({ home: demo.home(), width: 140, height: 36 });
  try {
    await t.run(['-O', '--tui']);
    await t.waitFor((s) => s.includes('ORG ID') && s.includes('Acme Analytics'), { what: 'the organisation list' });
    await fn(t);
  } finally {
    await t.close();
  }
}

// The GRP and MEM cells of acme's row in the organisations window.
const listedCounts = (screen) => /acme +Acme Analytics +founder +(\d+) +(\d+) /.exec(screen)?.slice(1, 3);

test("acme's members are one number in the service's role lists, the command line and the window", async () => {
  const data = await graphql(`query OrgDetail($orgId: ID!) { groups(id: $orgId, type: org) {
    founders { username } admins { username } superusers { username } members { username } } }`, { orgId: 'acme' });
  const org = data.groups[0];
  const entries = ['founders', 'admins', 'superusers', 'members'].flatMap((list) => org[list].map((u) => u.username));
  // One person, one role: the role lists name each member once.
  assert.equal(new Set(entries).size, entries.length, entries.join(' '));

  const line = /^acme +Acme Analytics +founder +(\d+) +(\d+) /m.exec(plain(await kavro(['-O'])));
  assert.ok(line, 'acme listed by the command line');
  assert.equal(Number(line[2]), entries.length);

  await withOrgs(async (t) => {
    let screen = await t.waitFor((s) => listedCounts(s), { what: "acme's row" });
    assert.deepEqual(listedCounts(screen).map(Number), [Number(line[1]), entries.length]);
    screen = await t.press('Enter', (s) => s.includes('PEOPLE'), { what: "acme's profile" });
    assert.match(screen, new RegExp(`PEOPLE +${entries.length} members · `));
    assert.match(screen, new RegExp(` ${entries.length} MEMBERS `));
  });
});

test('a computer shared with a group while the window is open is in the group after a reload', async () => {
  await withOrgs(async (t) => {
    await t.press('S-Enter', (s) => s.includes('+analysts') && s.includes('GROUPS'), { what: "acme's groups" });
    let screen = await t.press('S-Enter', (s) => s.includes('ORGS / +acme~analysts'), { what: 'the analysts group' });
    assert.doesNotMatch(screen, /MACHINES \d/);
    await kavro(['-c', 'gpu-box', '-s', '+acme~analysts', '-C']);
    try {
      await t.press('Escape', (s) => s.includes('+analysts') && s.includes('GROUPS') && !s.includes('ORGS / +acme~analysts'),
        { what: "acme's groups again" });
      await t.press('Escape', (s) => s.includes('ORG ID'), { what: 'the organisation list' });
      // The reload shows in what the next keys find: the group's machine, which the detail
      // stored before it did not hold.
      await t.keys('C-r');
      await t.press('S-Enter', (s) => s.includes('+analysts') && s.includes('GROUPS'), { what: "acme's groups" });
      screen = await t.press('S-Enter', (s) => s.includes('ORGS / +acme~analysts') && /MACHINES 1/.test(s),
        { what: 'the analysts group with its machine' });
      // The hosted computers view lists the machine the tab counts.
      const tab = (s) => /\+acme~analysts │ (\w+)/.exec(s)?.[1];
      for (let i = 0; i < 9 && tab(screen) !== 'machines'; i++) {
        const was = tab(screen);
        screen = await t.press('C-l', (s) => tab(s) !== was, { what: 'the next tab' });
      }
      assert.equal(tab(screen), 'machines', screen);
      await t.waitFor((s) => s.includes('gpu-box'), { what: 'the machine the group shares' });
    } finally {
      await kavro(['-c', 'gpu-box', '-s', '+acme~analysts', '-D']);
    }
  });
});
