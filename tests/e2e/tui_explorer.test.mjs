// The explorer window under tmux against the double: the tree revealed from a start
// path, a delete that the service asks to confirm, a file opened and edited in a
// scripted editor, the request log with a request's details, and a file's revision
// history with a restore.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { useDouble } from './helpers/double.mjs';
import { quit, shellHarness } from './helpers/shell.mjs';

const double = await useDouble();
const { signedInHome, withShell } = shellHarness(double);

function editorScript(home, script) {
  const file = path.join(home.home, 'edit.sh');
  fs.writeFileSync(file, `#!/bin/sh\n${script}\n`, { mode: 0o755 });
  return file;
}

// The row of the tree pane that holds the name, selected or not.
// The bottom border rows of the tree box and of the log box.
const treeBottom = (s) => s.split('\n').find((row) => row.startsWith('└')) ?? '';
const logBottom = (s) => s.split('\n').filter((row) => row.startsWith('└')).at(-1) ?? '';
// The selected row draws no folder symbol: its text starts right after the indent.
const selected = (s, depth, text) => s.split('\n').some((row) => row.startsWith(`│${' '.repeat(2 * depth)}${text}`));
const treeRow = (s, name) => s.split('\n').find((row) => row.startsWith('│') && row.includes(`] ${name}`));

test('the explorer by keyboard: confirm a delete, edit a file, the log, its details, history and restore', async () => {
  const home = signedInHome();
  const editor = editorScript(home, 'printf "edited by the script\\n" > "$1"');
  await withShell(home, async (t) => {
    await t.run(['--explore', '--editor', editor, '--path', '/users/xann/vis/mails/guarded']);
    let screen = await t.waitFor((s) => treeRow(s, 'guarded') && s.includes('[2] Log'), { what: 'the revealed path' });
    assert.match(screen, /\[1\] demo @ http:\/\/127\.0\.0\.1:\d+/);

    // The service asks before deleting: the question is the service's own message.
    screen = await t.press('D', (s) => s.includes('This mail was already sent'), { what: 'the confirmation' });
    assert.match(screen, /Confirm/);
    await t.press('Enter', (s) => !s.includes('This mail was already sent') && !treeRow(s, 'guarded'),
      { what: 'the delete to go through' });
    const deletes = double.log.entries({ method: 'DELETE' });
    assert.equal(deletes.length, 2, 'the first DELETE is refused with 428, the retry confirmed');
    assert.equal(deletes[1].headers['x-kvr-confirm'], 'true');

    // Search the tree for the readme, open it, edit it in the scripted editor.
    await t.press('/', (s) => s.includes('┤ / ├'), { what: 'the tree search caption' });
    await t.type('readme');
    await t.waitFor((s) => s.includes('┤ /readme ├'), { what: 'the typed search' });
    await t.press('Enter', (s) => !s.includes('┤ /readme ├'), { what: 'the search to close' });
    screen = await t.press('Enter', (s) => s.includes('[3] Path: /v1/readme'), { what: 'the readme in the content pane' });
    screen = await t.press('E', (s) => s.includes('edited by the script'), { what: 'the edited text shown' });
    const posts = double.log.entries({ method: 'POST' }).filter((e) => e.path.endsWith('/readme'));
    assert.equal(posts.length, 1);
    assert.equal(posts[0].body, 'edited by the script\n');

    // The request log, focused with 2: its search keeps the POST, Esc drops the search;
    // k selects the last entry (nothing was selected), whose details Enter opens.
    // Focus moves show only in colours, so each is proved by the key after it.
    await t.keys('2');
    await t.press('/', (s) => logBottom(s).includes('┤ / ├'), { what: 'the log search caption' });
    await t.type('post');
    screen = await t.waitFor((s) => logBottom(s).includes('┤ /post ├') && !/ GET +http/.test(s),
      { what: 'the log filtered to POST' });
    assert.match(screen, /POST +http:\/\/127\.0\.0\.1:\d+\/v1\/readme/);
    await t.press('Escape', (s) => !logBottom(s).includes('┤'), { what: 'the log search to close' });
    await t.keys('k');
    screen = await t.press('Enter', (s) => s.includes('Request details'), { what: 'the request details' });
    assert.match(screen, /Status: +200/);
    await t.press('q', (s) => !s.includes('Request details'), { what: 'the details to close' });

    // A file with revisions: its history, the older revision's preview, restore.
    await t.keys('C-h');
    await t.press('/', (s) => treeBottom(s).includes('┤ / ├'), { what: 'the tree search caption' });
    await t.type('plots');
    await t.waitFor((s) => s.includes('┤ /plots ├'), { what: 'the typed search' });
    await t.press('Enter', (s) => !s.includes('┤ /plots ├'), { what: 'the search to close' });
    await t.press('Enter', (s) => treeRow(s, 'xplot/'), { what: 'plots opened' });
    await t.press('j', (s) => selected(s, 4, '[rwd] xplot/'), { what: 'xplot selected' });
    await t.press('Enter', (s) => treeRow(s, 'config'), { what: 'xplot opened' });
    await t.press('j', (s) => selected(s, 5, '[r--] files/'), { what: 'files selected' });
    await t.press('j', (s) => selected(s, 5, '[rw-] config'), { what: 'config selected' });
    screen = await t.press('H', (s) => s.includes('History: config') && s.includes('2026-11-01 10:00:00Z (15 bytes)'),
      { what: 'the revision history' });
    await t.press('j', (s) => s.includes('{"kind":"bar"}'), { what: 'the older revision previewed' });
    await t.press('Enter', (s) => !s.includes('History: config'), { what: 'the modal to close' });
    await t.waitFor(() => double.log.entries({ method: 'POST' }).some((e) => e.path.endsWith('/config')),
      { what: 'the restore request' });
    const restore = double.log.entries({ method: 'POST' }).find((e) => e.path.endsWith('/config'));
    assert.equal(restore.body, '{"kind":"bar"}');
    await quit(t);
  }, { width: 120, height: 40 });
});
