// The bulk dialog in the visual resources window under tmux: two marked plots tagged in
// one batch against the double, one of them refused, each target's outcome on screen.

import assert from 'node:assert/strict';
import { test } from 'node:test';
import { useDouble } from './helpers/double.mjs';
import { quit, shellHarness } from './helpers/shell.mjs';

const double = await useDouble({
  fixtures: { bulk: { owners: ['demo'], tags: [{ tag: '+team', name: 'Team' }], t: [], conflict: [], delayMs: 0 } },
});
const { signedInHome, withShell } = shellHarness(double);

test('two marked plots are tagged in one batch and the dialog shows each outcome', async () => {
  double.inject({ path: '/v1/users/demo/vis/plots/traffic/tags/+team', status: 403, body: { message: 'Not your plot' } });
  await withShell(signedInHome(), async (t) => {
    await t.run(['-p', '--tui']);
    await t.waitFor((s) => s.includes('sales-q1') && s.includes('traffic'), { what: 'the plots list' });
    await t.press('Space', (s) => s.includes(' 1 SELECTED '), { what: 'the first mark' });
    await t.keys('j');
    await t.press('Space', (s) => s.includes(' 2 SELECTED '), { what: 'the second mark' });

    let screen = await t.press('t', (s) => s.includes('TAG RESOURCES') && s.includes('2 targets'), { what: 'the bulk dialog' });
    assert.match(screen, /@demo\/sales-q1/);
    assert.match(screen, /@demo\/traffic/);
    await t.waitFor((s) => s.includes('Favorite') && !s.includes('Loading users'), { what: 'the tag choices' });
    await t.type('+team');
    await t.waitFor((s) => s.includes('TAG: +team') && s.includes('Your tag'), { what: 'the typed tag' });
    await t.press('Enter', (s) => s.includes('✓ ADD'), { what: 'the planned tag' });

    screen = await t.press('S-Enter', (s) => s.includes('IMPACT REVIEW'), { what: 'the review' });
    assert.match(screen, /ADD TAG +\+team/);
    assert.match(screen, /2 gain\/change/);
    assert.match(screen, /\[APPLY TAGS\]/);

    screen = await t.press('Enter', (s) => s.includes('OUTCOME'), { what: 'the outcome of the batch' });
    assert.match(screen, /✓ SUCCESS +ADD TAG +\+team +@demo\/sales-q1/);
    assert.match(screen, /! FAILED +ADD TAG +\+team +@demo\/traffic/);
    assert.match(screen, /Not your plot/);
    assert.match(screen, /1 succeeded {2}· {2}1 failed/);

    // A capture can land while a frame is half written, so the wait names the whole
    // outcome: the dialog gone from every row it covered and the refused plot still marked.
    screen = await t.press('Enter',
      (s) => !s.includes('TAG RESOURCES') && !s.includes('OUTCOME') && s.includes(' 1 SELECTED '),
      { what: 'the dialog to close with the refused plot still marked' });
    assert.doesNotMatch(screen, / 2 SELECTED /);
    const puts = double.log.entries({ method: 'PUT' }).filter((e) => e.path.includes('/tags/'));
    assert.deepEqual(puts.map((e) => e.path).sort(),
      ['/v1/users/demo/vis/plots/sales-q1/tags/+team', '/v1/users/demo/vis/plots/traffic/tags/+team']);

    await quit(t);
  });
});
