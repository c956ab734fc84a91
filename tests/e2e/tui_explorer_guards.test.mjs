// The explorer's guards under tmux against the double, each proved by what the
// double was sent: a name prompt acts on the node it was opened for, a folder
// delete asks first, a failed editor writes nothing, Y copies through the
// terminal's clipboard sequence; and the help keys: the overlay lists the
// explorer's sections and Ctrl+C closes it, not the window.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { useDouble } from './helpers/double.mjs';
import { quit, shellHarness } from './helpers/shell.mjs';

const double = await useDouble();
const { signedInHome, withShell } = shellHarness(double);

const XPLOT = '/v1/users/xann/vis/plots/xplot';
const treeRow = (s, name) => s.split('\n').find((row) => row.startsWith('│') && row.includes(`] ${name}`));
// The selected row draws no folder symbol: its text starts right after the indent.
const selected = (s, depth, text) => s.split('\n').some((row) => row.startsWith(`│${' '.repeat(2 * depth)}${text}`));

function script(home, body) {
  const file = path.join(home.home, 'edit.sh');
  fs.writeFileSync(file, `#!/bin/sh\n${body}\n`, { mode: 0o755 });
  return file;
}

async function openAt(t, where, extra = []) {
  await t.run(['--explore', ...extra, '--path', where]);
  return t.waitFor((s) => s.includes('[2] Log') && selected(s, 4, '[rwd] xplot/'), { what: 'xplot selected' });
}

test('a name prompt renames the node it was opened for, whatever keys come before Enter', async () => {
  const home = signedInHome();
  await withShell(home, async (t) => {
    await openAt(t, '/users/xann/vis/plots/xplot');
    await t.press('F2', (s) => s.includes('Rename'), { what: 'the rename prompt' });
    // Keys without a use in the prompt used to move the tree behind it.
    await t.keys('C-u', 'Home', 'PageUp', 'C-d', 'End');
    await t.press('!', (s) => s.includes('xplot!'), { what: 'the typed text' });
    await t.keys('Enter');
    await t.waitFor(() => double.log.entries({ method: 'PATCH' }).length > 0, { what: 'the rename request' });
    const patches = double.log.entries({ method: 'PATCH' });
    assert.equal(patches.length, 1);
    assert.equal(patches[0].path, XPLOT);
    assert.equal(patches[0].body, 'xplot!');
    await quit(t);
  }, { width: 120, height: 40 });
});

test('D on a folder asks the whole question first; Enter at once is Cancel, which sends nothing; Tab then Enter deletes', async () => {
  const home = signedInHome();
  await withShell(home, async (t) => {
    await openAt(t, '/users/xann/vis/plots/xplot');
    const screen = await t.press('D', (s) => s.includes('Delete the folder'), { what: 'the question' });
    // The question is shown to its end, however the box wraps it.
    assert.match(screen.replace(/[│\s]+/g, ' '), /everything in it\?/);
    assert.equal(double.log.entries({ method: 'DELETE' }).length, 0);
    await t.press('Enter', (s) => !s.includes('Delete the folder'), { what: 'the dialog to close' });
    await t.press('D', (s) => s.includes('Delete the folder'), { what: 'the question again' });
    assert.equal(double.log.entries({ method: 'DELETE' }).length, 0, 'cancelled: nothing sent');
    await t.keys('Tab');
    await t.press('Enter', (s) => !treeRow(s, 'xplot/'), { what: 'the folder gone' });
    const deletes = double.log.entries({ method: 'DELETE' });
    assert.equal(deletes.length, 1);
    assert.equal(deletes[0].path, XPLOT);
    await quit(t);
  }, { width: 120, height: 40 });
});

test('an editor that fails writes nothing, not even to a file the explorer may not read', async () => {
  const home = signedInHome();
  const editor = script(home, 'exit 1');
  await withShell(home, async (t) => {
    await openAt(t, '/users/xann/vis/plots/xplot', ['--editor', editor]);
    await t.waitFor((s) => treeRow(s, 'secret'), { what: 'xplot open' });
    // Walk to "secret" by search, whatever the rows around it.
    await t.press('/', (s) => s.includes('┤ / ├'), { what: 'the search caption' });
    await t.type('secret');
    await t.waitFor((s) => s.includes('┤ /secret ├'), { what: 'the typed search' });
    await t.press('Enter', (s) => !s.includes('┤ /secret ├'), { what: 'the search to close' });
    await t.press('E', (s) => s.includes('Nothing was written'), { what: 'the reason nothing was written' });
    assert.deepEqual(double.log.entries({ method: 'POST' }).filter((e) => e.path.startsWith('/v1/users')), []);
    await quit(t);
  }, { width: 120, height: 40 });
});

test('Y copies the selected path through the terminal; tmux keeps it as a buffer', async () => {
  const home = signedInHome();
  await withShell(home, async (t) => {
    await t.tmux('set', '-s', 'set-clipboard', 'on');
    await openAt(t, '/users/xann/vis/plots/xplot');
    await t.keys('Y');
    // Nothing on the screen changes: the buffer is polled, within a bound.
    let buffer = '';
    for (const deadline = Date.now() + 30_000; buffer !== XPLOT && Date.now() < deadline;) {
      buffer = await t.tmux('show-buffer').then((r) => r.stdout, () => '');
      if (buffer !== XPLOT) await new Promise((r) => setTimeout(r, 50));
    }
    assert.equal(buffer, XPLOT);
    await quit(t);
  }, { width: 120, height: 40 });
});

test('help lists the explorer sections; Ctrl+C closes the overlay and keeps the window', async () => {
  const home = signedInHome();
  await withShell(home, async (t) => {
    await openAt(t, '/users/xann/vis/plots/xplot');
    await t.press('?', (s) => s.includes('kavro Help'), { what: 'the help overlay' });
    await t.keys('/');
    await t.type('explorer');
    const found = await t.waitFor((s) => s.includes('Explorer Global'), { what: 'the explorer headings' });
    for (const name of ['Explorer Browse', 'Explorer Input', 'Explorer Log', 'Explorer View', 'Explorer Global']) {
      assert.ok(found.includes(name), name);
    }
    await t.press('Escape', (s) => s.includes('kavro Help'), { what: 'the search to end' });
    await t.press('C-c', (s) => !s.includes('kavro Help'), { what: 'the overlay to close' });
    assert.ok(treeRow(await t.screen(), 'xplot/'), 'the explorer window is still there');
    await quit(t);
  }, { width: 120, height: 40 });
});
