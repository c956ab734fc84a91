// The organisations window under tmux against the double: from the launcher to the
// organisation list, into an organisation, a group with its members (a hosted users
// view) and the group's plots (a hosted plots view), back to the list with Esc; a
// refresh of the organisation while the plots child is open keeps it.

import assert from 'node:assert/strict';
import { test } from 'node:test';
import { useDouble } from './helpers/double.mjs';
import { quit, shellHarness } from './helpers/shell.mjs';

const double = await useDouble();
const { signedInHome, withShell } = shellHarness(double);

function detailRequests() {
  return double.log.entries({ operation: 'OrgDetail' }).length;
}

async function openOrgs(t) {
  await t.run(['-p', '--tui']);
  await t.waitFor((s) => s.includes('PLOT ID'), { what: 'the plots list' });
  await t.press('C-o', (s) => s.includes('Launch Application'), { what: 'the launcher' });
  await t.type('orgs');
  await t.waitFor((s) => s.includes('> orgs'), { what: 'the typed launcher filter' });
  return t.press('Enter', (s) => s.includes('ORG ID') && s.includes('acme'), { what: 'the organisation list' });
}

test('list, organisation, group, its plots, and Esc back to the list', async () => {
  await withShell(signedInHome(), async (t) => {
    let screen = await openOrgs(t);
    assert.match(screen, /ORGS {2}\d+ organisations/);

    screen = await t.press('S-Enter', (s) => s.includes('+team') && s.includes('GROUPS'), { what: 'acme\'s groups' });
    assert.match(screen, / ORGS \/ \+acme {2}Acme Corp/);

    // Ops, where demo is an admin, sorts before team.
    await t.keys('j');
    await t.press('Enter', (s) => s.includes('PROFILE · +acme~team'), { what: 'team\'s profile under the cursor' });
    // The members are the hosted users view's list, filled from its own catalogue.
    screen = await t.press('S-Enter', (s) => s.includes('ORGS / +acme~team') && s.includes('@grace'),
      { what: 'the team group\'s members' });
    assert.match(screen, /USERNAME/);
    assert.doesNotMatch(screen, /Loading users/);

    screen = await t.press('C-l', (s) => s.includes('ORGS  PLOTS') || /PLOTS \d+/.test(s) && s.includes('PLOT ID'),
      { what: 'the hosted plots view' });
    assert.match(screen, /PLOT ID/);

    await t.press('Escape', (s) => s.includes('+team') && !s.includes('PLOT ID'), { what: 'the groups section' });
    // One layer per Esc: the opened profile of the selected group, then the organisation.
    await t.press('Escape', (s) => !s.includes('PROFILE · +acme~team'), { what: 'team\'s profile to close' });
    await t.press('Escape', (s) => s.includes('ORG ID'), { what: 'the organisation list' });
    await quit(t);
  });
});

test('a refresh of the organisation keeps the open plots child', async () => {
  // The team group shares two plots of the catalogue, so that its plots child has rows.
  const team = double.state.groups.orgs.find((o) => o.id === 'acme').groups.find((g) => g.id === 'team');
  team.plots = [...team.plots, { id: 'sales-q1', name: 'Sales Q1', author: { username: 'demo' } },
    { id: 'traffic', name: 'Site traffic', author: { username: 'demo' } }];
  await withShell(signedInHome(), async (t) => {
    await openOrgs(t);
    await t.press('S-Enter', (s) => s.includes('+team'), { what: 'acme\'s groups' });
    await t.keys('j');
    await t.press('Enter', (s) => s.includes('PROFILE · +acme~team'), { what: 'team\'s profile under the cursor' });
    await t.press('S-Enter', (s) => s.includes('ORGS / +acme~team'), { what: 'the team group' });
    await t.press('C-l', (s) => s.includes('PLOT ID') && s.includes('traffic'), { what: 'the hosted plots view' });
    const onTraffic = (s) => s.split('\n').some((line) => line.includes('›') && line.includes('traffic'));
    await t.press('j', onTraffic, { what: 'the child\'s cursor on traffic' });

    await t.press('C-h', (s) => s.includes('@grace'), { what: 'the users tab' });
    await t.press('Escape', (s) => s.includes('+team') && !s.includes('@grace'), { what: 'the groups section' });
    const before = detailRequests();
    await t.press('C-r', () => detailRequests() > before, { what: 'the detail to reload' });
    await t.press('S-Enter', (s) => s.includes('ORGS / +acme~team') && s.includes('@grace'), { what: 'the team group again' });
    const screen = await t.press('C-l', (s) => s.includes('PLOT ID') && s.includes('traffic'), { what: 'the plots child' });
    assert.ok(onTraffic(screen), 'the plots child kept its cursor across the refresh');
    await quit(t);
  });
});

test('a member\'s profile lists only what the organisation\'s groups share of theirs, after the catalogue reloads too', async () => {
  // demo has a plot and an image that a group of acme shares, and one of each that none
  // does. The plots tab is the hosted plots view, as in the users window; the images tab
  // is the profile's own list.
  const image = (id) => ({ id, name: id, repo: 'demo/base', status: 'ready', author: { username: 'demo' } });
  const acme = double.state.groups.orgs.find((o) => o.id === 'acme');
  const team = acme.groups.find((g) => g.id === 'team');
  team.images = [image('img-shared')];
  team.plots = [...team.plots, { id: 'sales-q1', name: 'Sales Q1', author: { username: 'demo' } }];
  double.state.user_catalog.resources = {
    ...double.state.user_catalog.resources,
    demo: { plots: [{ id: 'sales-q1', name: 'Sales Q1' }, { id: 'traffic', name: 'Site traffic' }],
      images: [image('img-shared'), image('img-private')] },
  };
  await withShell(signedInHome(), async (t) => {
    await openOrgs(t);
    await t.press('S-Enter', (s) => s.includes('+team') && s.includes('GROUPS'), { what: 'acme\'s groups' });
    await t.press('C-l', (s) => s.includes('MEMBERS') && s.includes('@grace'), { what: 'acme\'s members' });
    const users = double.log.entries({ operation: 'AccessibleUsers' }).length;
    let screen = await t.press('S-Enter', (s) => s.includes('PROFILE · @demo') && s.includes('Sales Q1'),
      { what: 'demo\'s profile with its plots' });
    assert.match(screen, / PLOTS 1 .* IMAGES 1$/m);
    assert.doesNotMatch(screen, /Site traffic/);
    // The profile's own backend reads the catalogue before any tab's rows, so with the rows
    // on screen its answer was applied, and kept the scope.
    assert.ok(double.log.entries({ operation: 'AccessibleUsers' }).length > users);
    screen = await t.press('C-h', (s) => s.includes('img-shared'), { what: 'the images tab' });
    assert.doesNotMatch(screen, /img-private/);
    screen = await t.press('C-l', (s) => s.includes('Sales Q1') && !s.includes('img-shared'), { what: 'the plots tab again' });
    assert.match(screen, / PLOTS 1 .* IMAGES 1$/m);
    assert.doesNotMatch(screen, /Site traffic/);
    // Shift+Enter, which the profile's footer offers, brings the plots view to the front.
    await t.press('S-Enter', (s) => s.includes('PLOT PAGE') && !s.includes('PROFILE · @demo'), { what: 'the promoted plots view' });
    await t.press('Escape', (s) => s.includes('PROFILE · @demo') && !s.includes('PLOT PAGE'), { what: 'the profile again' });
    await t.press('Escape', (s) => !s.includes('PROFILE · @demo'), { what: 'the members list' });
    await quit(t);
  });
});

// The accounts a members list shows, with their role cells, in user-name order.
function memberRoles(screen) {
  const found = [];
  for (const line of screen.split('\n')) {
    const m = line.match(/@(\S+)\s+(FOUNDER|ADMIN\??|SUPERUSER\??|MEMBER\??|—)\s/);
    if (m) found.push(`${m[1]} ${m[2]}`);
  }
  return found.sort();
}

test('a members list holds the people of its organisation or group, invitations marked, and no one else', async () => {
  await withShell(signedInHome(), async (t) => {
    await openOrgs(t);
    await t.press('S-Enter', (s) => s.includes('+team') && s.includes('GROUPS'), { what: 'acme\'s groups' });
    // The organisation's people are its four role lists and its pending invitations: ada is
    // an administrator, grace and linus are invited as administrators.
    let screen = await t.press('C-l', (s) => s.includes('MEMBERS') && s.includes('@linus'), { what: 'acme\'s members' });
    assert.deepEqual(memberRoles(screen), ['acme MEMBER', 'ada ADMIN', 'demo FOUNDER', 'grace ADMIN?', 'linus ADMIN?']);
    await t.press('C-h', (s) => s.includes('+team') && !s.includes('@linus'), { what: 'acme\'s groups again' });
    // A group lists its own people only.
    screen = await t.press('S-Enter', (s) => s.includes('ORGS / +acme~Ops') && s.includes('@grace'), { what: 'Ops\'s members' });
    assert.deepEqual(memberRoles(screen), ['demo ADMIN', 'grace FOUNDER']);
    await quit(t);
  });
});
