// The users window under tmux against the double: the catalogue, a profile whose plots
// tab is the hosted plots view, the images tab the users view lists itself, a promoted
// child and the Esc chain back, the invitation dialog for a marked user, and the terminal
// given back on quit.

import assert from 'node:assert/strict';
import { test } from 'node:test';
import { useDouble } from './helpers/double.mjs';
import { quit, shellHarness } from './helpers/shell.mjs';

const double = await useDouble();
const { signedInHome, withShell } = shellHarness(double);

test('-u --tui: list, profile, kind tabs, promotion, the Esc chain and an invitation', async () => {
  await withShell(signedInHome(), async (t) => {
    await t.run(['-u', '--tui']);
    let screen = await t.waitFor((s) => s.includes('USERS  4 profiles  1 connected') && s.includes('@linus'),
      { what: 'the users list' });
    assert.ok(screen.indexOf('@demo') < screen.indexOf('@ada'), screen);

    // The card of the selected account unfolds under its line and folds again.
    await t.keys('j');
    screen = await t.press('Enter', (s) => s.includes('╭ PROFILE · @ada'), { what: 'the card of ada' });
    assert.match(screen, /VERIFIED/);
    await t.press('Enter', (s) => !s.includes('╭ PROFILE'), { what: 'the card to fold' });

    screen = await t.press('S-Enter', (s) => s.includes(' PLOTS 1 ') && s.includes('weather'),
      { what: 'the profile with the hosted plots view' });
    assert.match(screen, / PROFILE · @ada/);
    assert.doesNotMatch(screen, /sales-q1/);

    screen = await t.press('C-l', (s) => s.includes('@ada/base') && s.includes('REPO / LABELS'),
      { what: 'the images tab' });
    assert.match(screen, /ada\/base \/ stable, small/);
    await t.press('C-h', (s) => s.includes('weather') && !s.includes('@ada/base'), { what: 'the plots tab again' });

    // Shift+Enter brings the plots view to the front on its detail page; Esc puts it back.
    await t.press('S-Enter', (s) => s.includes('PLOT PAGE') && !s.includes('PROFILE · @ada'),
      { what: 'the promoted plots view' });
    await t.press('Escape', (s) => s.includes('PROFILE · @ada') && !s.includes('PLOT PAGE'), { what: 'the profile' });
    await t.press('Escape', (s) => !s.includes('PROFILE · @ada') && s.includes('@linus'), { what: 'the list' });

    // ada, marked, invited into a group: the batch's outcome, then the list reloaded with
    // the mark gone and the outcome kept in the footer until the next key. The reload
    // brings an account the list did not have, so that its arrival can be seen.
    await t.press('Space', (s) => s.includes(' 1 SELECTED '), { what: 'the mark' });
    await t.press('i', (s) => s.includes('INVITE USERS') && s.includes('+acme~Ops'), { what: 'the invitation dialog' });
    await t.type('acme');
    await t.waitFor((s) => s.includes('GROUP: acme'), { what: 'the typed group' });
    await t.press('Enter', (s) => s.includes('ROLE') && s.includes('MEMBER'), { what: 'the roles' });
    screen = await t.press('Enter', (s) => s.includes('IMPACT REVIEW'), { what: 'the review' });
    assert.match(screen, /INVITE TO +\+acme~Ops as member/);
    assert.match(screen, /GAIN +member +@ada/);
    const before = double.log.entries({ operation: 'AccessibleUsers' }).length;
    double.state.user_catalog.users.push({ username: 'zed', name: 'Zed Newcomer', type: 'REGULAR' });
    await t.press('Enter', (s) => s.includes('OUTCOME  1 succeeded'), { what: 'the outcome' });
    await t.press('Enter',
      (s) => !s.includes('INVITE USERS') && !s.includes(' 1 SELECTED ') && s.includes('@zed'),
      { what: 'the list reloaded with the mark gone' });
    assert.ok(double.log.entries({ operation: 'AccessibleUsers' }).length > before, 'the catalogue asked for again');
    assert.match(await t.screen(), /Invite: 1 succeeded · 0 failed/);
    await t.press('j', (s) => !s.includes('Invite: 1 succeeded') && s.includes('i invite  / search'),
      { what: 'the hints after the next key' });

    await quit(t, { exit: '0' });
  });
});

test('a profile\'s tab and status count the rows its hosted view lists', async () => {
  // The catalogue counts three plots of ada's; the plots listed as hers are one.
  double.state.user_catalog.users.find((u) => u.username === 'ada').plots = [{ id: 'weather' }, { id: 'gone1' }, { id: 'gone2' }];
  await withShell(signedInHome(), async (t) => {
    await t.run(['-u', '--tui']);
    await t.waitFor((s) => s.includes('@linus'), { what: 'the users list' });
    await t.keys('j');
    const screen = await t.press('S-Enter', (s) => s.includes('PROFILE · @ada') && s.includes('@ada/weather'),
      { what: 'ada\'s profile with its plots' });
    assert.match(screen, /^ PLOTS 1 {3}IMAGES/m);
    assert.match(screen, /USERS {2}@ada {2}PLOTS {2}1 plot/);
    assert.match(screen, /@ada │ plots │ 1 resource │/);
    // The card keeps the account's own figure from the catalogue.
    assert.match(screen, /CONTENT {3}3 plots/);
    await quit(t, { exit: '0' });
  });
});

test('a failed invitation marks its account again and says so beside the mark until the next key', async () => {
  double.inject({ method: 'PUT', path: '/v1/admin/orgs/acme/groups/Ops/roles/members/ada', status: 500, body: '' });
  await withShell(signedInHome(), async (t) => {
    await t.run(['-u', '--tui']);
    await t.waitFor((s) => s.includes('@linus'), { what: 'the users list' });
    await t.keys('j');
    await t.press('Space', (s) => s.includes(' 1 SELECTED '), { what: 'the mark' });
    await t.press('i', (s) => s.includes('INVITE USERS') && s.includes('+acme~Ops'), { what: 'the invitation dialog' });
    await t.type('acme');
    await t.waitFor((s) => s.includes('GROUP: acme'), { what: 'the typed group' });
    await t.press('Enter', (s) => s.includes('ROLE') && s.includes('MEMBER'), { what: 'the roles' });
    await t.press('Enter', (s) => s.includes('IMPACT REVIEW'), { what: 'the review' });
    await t.press('Enter', (s) => s.includes('OUTCOME  0 succeeded'), { what: 'the outcome' });
    const screen = await t.press('Enter', (s) => !s.includes('INVITE USERS') && s.includes(' 1 SELECTED '),
      { what: 'the list with ada marked again' });
    assert.match(screen, / 1 SELECTED .*Invite: 0 succeeded · 1 failed/);
    await t.press('j', (s) => s.includes(' 1 SELECTED ') && !s.includes('Invite: 0 succeeded'),
      { what: 'the mark without the outcome after the next key' });
    await quit(t, { exit: '0' });
  });
});
