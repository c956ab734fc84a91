// The visual resources window under tmux against the double: opened with -p --tui and
// from the launcher, searched, a row expanded, the ANSI preview, the detail page of a
// named resource with its conversations.

import assert from 'node:assert/strict';
import { test } from 'node:test';
import { useDouble } from './helpers/double.mjs';
import { quit, shellHarness } from './helpers/shell.mjs';

const double = await useDouble();
const { signedInHome, withShell } = shellHarness(double);

test('-p --tui lists plots; search, expand and the ANSI preview work by keyboard', async () => {
  await withShell(signedInHome(), async (t) => {
    await t.run(['-p', '--tui']);
    let screen = await t.waitFor((s) => s.includes('PLOT ID') && s.includes('sales-q1') && s.includes('traffic'),
      { what: 'the plots list' });
    assert.match(screen, /PLOTS {2}MY {2}\d+ plots {2}a:all/);

    await t.press('/', (s) => s.includes('search:'), { what: 'the search prompt' });
    await t.type('traffic');
    screen = await t.waitFor((s) => s.includes('traffic') && !s.includes('sales-q1'), { what: 'the filtered list' });
    await t.press('Enter', (s) => !s.includes('search:'), { what: 'the search to close' });

    screen = await t.press('Enter', (s) => s.includes('PLOT · Site traffic'), { what: 'the expanded card' });
    assert.match(screen, /SHARED +Acme {2}conn/);

    screen = await t.press('x', (s) => s.includes('Static preview') && /\d+x\d+ preview/.test(s),
      { what: 'the preview with its rendering' });
    assert.match(screen, / PLOT @demo\/traffic /);
    await t.press('q', (s) => !s.includes('Static preview'), { what: 'the preview to close' });
    await quit(t);
  });
});

test('the launcher opens a grids window; a named plot opens on its detail page', async () => {
  await withShell(signedInHome(), async (t) => {
    await t.run(['-p', 'sales-q1', '--tui']);
    let screen = await t.waitFor((s) => s.includes('PLOT PAGE') && /\d+x\d+ full/.test(s) && s.includes('CONVERSATIONS (1)'),
      { what: 'the detail page with its rendering and conversations' });
    assert.match(screen, /Sales Q1 {2}PUBLIC/);
    assert.match(screen, /┌ @ada · .*· 1 comment/);
    assert.match(screen, /Does the forecast include March\?/);
    assert.match(screen, /└ @demo · .*\[\+1\]/);
    assert.match(screen, /Yes, through the 31st\./);
    assert.match(screen, /SUMMARY/);
    await t.press('q', (s) => s.includes('PLOT ID') && !s.includes('PLOT PAGE'), { what: 'the list' });

    await t.press('C-o', (s) => s.includes('Launch Application') && s.includes('Grids —'), { what: 'the launcher' });
    await t.type('grid');
    await t.waitFor((s) => s.includes('> grid_') && !s.includes('Plots —'), { what: 'the filtered launcher' });
    screen = await t.press('Enter', (s) => s.includes('GRID ID') && s.includes('GRIDS'), { what: 'the grids window' });
    assert.doesNotMatch(screen, /not available yet/);
    await quit(t);
  });
});
