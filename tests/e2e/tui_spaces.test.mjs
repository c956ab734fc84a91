// The spaces window under tmux against the double: opened with -s --tui, a space opened
// and its tree walked, a file edited in a scripted $EDITOR and saved with its tag, the
// local pane, and the terminal given back on quit.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { useDouble } from './helpers/double.mjs';
import { shellHarness } from './helpers/shell.mjs';

const double = await useDouble();
const { signedInHome, withShell } = shellHarness(double);

function editorScript(home, script) {
  const file = path.join(home.home, 'edit.sh');
  fs.writeFileSync(file, `#!/bin/sh\n${script}\n`, { mode: 0o755 });
  return file;
}

async function quit(t) {
  await t.type(':quit');
  await t.keys('Enter');
  await t.waitForText('KAVRO_EXIT=');
  await t.waitForPrompt();
}

test('-s --tui: open a space, walk its tree, edit a file in $EDITOR and see it saved', async () => {
  const home = signedInHome();
  const editor = editorScript(home, 'printf "more\\n" >> "$1"');
  fs.mkdirSync(path.join(home.home, 'work'), { recursive: true });
  fs.writeFileSync(path.join(home.home, 'work', 'local.txt'), 'local\n');
  await withShell(home, async (t) => {
    await t.run(['-s', '--tui']);
    let screen = await t.waitFor((s) => s.includes('SPACES  MY  0 spaces  a:all') && s.includes('No spaces belong to this account'),
      { what: 'the empty MY list' });
    screen = await t.press('a', (s) => s.includes('@alice/notes') && s.includes('@bob/data'), { what: 'every space' });
    assert.match(screen, /SPACES {2}ALL {2}2 spaces {2}a:my/);
    screen = await t.press('Enter', (s) => s.includes('SPACE · Notes'), { what: 'the detail box' });
    assert.match(screen, /ACCESS +\[rwd\] · private · 1 shared · 12 views/);

    screen = await t.press('S-Enter', (s) => s.includes(' SPACE @alice/notes/') && s.includes('readme.md'),
      { what: 'the open space' });
    assert.match(screen, /\+ docs\//);
    screen = await t.press('l', (s) => s.includes('a.txt') && s.includes('sub/'), { what: 'the docs folder' });

    // Find the file, open it in the editor, and watch the save come back.
    await t.press('/', (s) => s.includes('search:'), { what: 'the tree search' });
    await t.type('readme');
    await t.waitFor((s) => !s.includes('a.txt') && s.includes('readme.md'), { what: 'the search hit' });
    await t.press('Enter', (s) => !s.includes('search:'), { what: 'the search to close' });
    screen = await t.press('E', (s) => s.includes('Saved /readme.md'), { what: 'the saved file' });
    const post = double.log.entries({ method: 'POST' }).find((e) => e.path === '/v1/users/alice/code/spaces/notes/content/readme.md');
    assert.ok(post, 'the save was posted');
    assert.equal(post.headers['if-match'], '"e1"');

    // The local pane beside the tree, then focused.
    screen = await t.press('s', (s) => s.includes(' LOCAL ') && s.includes('work/'), { what: 'the local pane' });
    // The focus moves: the tree pane's frame loses its " ACTIVE " title.
    const treeTitle = (s) => { const row = s.split('\n')[1]; return row.slice(0, row.indexOf('┐')); };
    assert.match(treeTitle(await t.screen()), / ACTIVE /);
    screen = await t.press('C-l', (s) => !treeTitle(s).includes('ACTIVE'), { what: 'the local pane focused' });
    await t.press('q', (s) => !s.includes(' LOCAL '), { what: 'the local pane to close' });
    await t.press('q', (s) => s.includes('SPACE ID'), { what: 'the list again' });
    await quit(t);
    const modes = await t.modes();
    assert.equal(modes.alternate, 0);
  }, { env: { EDITOR: editor, VISUAL: undefined } });
});

test('create a folder, upload a local folder, download a file back, then delete the space by its ID', async () => {
  const home = signedInHome();
  fs.mkdirSync(path.join(home.home, 'up', 'inner'), { recursive: true });
  fs.writeFileSync(path.join(home.home, 'up', 'one.txt'), 'one\n');
  fs.writeFileSync(path.join(home.home, 'up', 'inner', 'two.txt'), 'two\n');
  await withShell(home, async (t) => {
    await t.run(['-s', '--tui']);
    await t.waitForText('No spaces belong to this account');
    await t.press('a', (s) => s.includes('@alice/notes'), { what: 'every space' });
    await t.press('S-Enter', (s) => s.includes(' SPACE @alice/notes/') && s.includes('readme.md'), { what: 'the open space' });

    // A folder through the file dialog: the tree reloads and selects it.
    await t.press('C', (s) => s.includes('CREATE ENTRY · @alice/notes'), { what: 'the file dialog' });
    await t.keys('C-u');
    await t.type('made/');
    // The notice can show before the reloaded tree has put the cursor on the new folder:
    // the next key moves from there, so wait for both.
    await t.press('Enter', (s) => s.includes('Created folder /made') && /> [├└]── (?:[+-] )?made\//.test(s),
      { what: 'the created folder, selected' });
    assert.ok(double.log.entries({ method: 'PUT' }).some((e) => e.path === '/v1/users/alice/code/spaces/notes/content/made/'));

    // Upload the local folder "up" into the space's top folder.
    await t.press('k', (s) => /> [├└]── [+-] docs\//.test(s), { what: 'the docs line' });
    await t.press('s', (s) => s.includes(' LOCAL '), { what: 'the local pane' });
    const treeTitle = (s) => { const row = s.split('\n')[1]; return row.slice(0, row.indexOf('┐')); };
    await t.press('C-l', (s) => !treeTitle(s).includes('ACTIVE'), { what: 'the local pane focused' });
    await t.waitForText('up/');
    // Each j waits for a cursor line to change, not for any change: a status message that
    // goes away on its own also changes the screen, and a j sent before the last was read
    // could step past "up/".
    const cursorLines = (s) => (s.match(/> [├└]── [^│]*/g) ?? []).join('|');
    for (let i = 0; i < 10; i++) {
      const screen = await t.screen();
      if (/> [├└]── \+ up\//.test(screen)) break;
      await t.keys('j');
      await t.waitFor((s) => cursorLines(s) !== cursorLines(screen), { what: 'the cursor to move' });
    }
    await t.press('Space', (s) => /● [├└]── \+ up\//.test(s), { what: 'up marked' });
    // Enter starts it once the dialog has learnt what it replaces (here: nothing).
    let screen = await t.press('M', (s) => s.includes('UPLOAD TO SPACE') && s.includes('CONFIRM TRANSFER'),
      { what: 'the upload dialog' });
    assert.doesNotMatch(screen, /replaces/);
    assert.match(screen, /1 item\b/);
    screen = await t.press('Enter', (s) => s.includes('Enter/q close'), { what: 'the upload to finish' });
    assert.match(screen, /✓ {2}DIR {3}\/docs\/up\/ {2}← {2}/);
    await t.press('Enter', (s) => !s.includes('UPLOAD TO SPACE'), { what: 'the dialog to close' });
    const puts = double.log.entries({ method: 'PUT' }).map((e) => e.path);
    assert.ok(puts.includes('/v1/users/alice/code/spaces/notes/content/docs/up/inner/two.txt'), puts.join('\n'));
    // The same upload again would replace both files: the dialog names each before Enter
    // can start it, and Esc leaves them as they are.
    screen = await t.press('M', (s) => s.includes('UPLOAD TO SPACE') && s.includes('replaces /docs/up/inner/two.txt'),
      { what: 'the upload dialog naming what it replaces' });
    assert.match(screen, /replaces \/docs\/up\/one\.txt/);
    await t.press('Escape', (s) => !s.includes('UPLOAD TO SPACE'), { what: 'the dialog to close unsent' });
    assert.equal(double.log.entries({ method: 'PUT' }).length, puts.length);

    // Download readme.md into the local folder under the local cursor ("up").
    await t.press('C-h', (s) => treeTitle(s).includes('ACTIVE'), { what: 'the tree focused' });
    await t.press('/', (s) => s.includes('search:'), { what: 'the tree search' });
    await t.type('readme');
    await t.waitFor((s) => !s.includes('a.txt') && /> [├└]──   readme\.md/.test(s), { what: 'the search hit' });
    await t.press('Enter', (s) => !s.includes('search:'), { what: 'the search to close' });
    // Enter starts it once the dialog has learnt what it replaces (here: nothing).
    screen = await t.press('M', (s) => s.includes('DOWNLOAD TO LOCAL') && s.includes('CONFIRM TRANSFER'),
      { what: 'the download dialog' });
    assert.match(screen, /LOCAL DESTINATION/);
    screen = await t.press('Enter', (s) => s.includes('Enter/q close'), { what: 'the download to finish' });
    await t.press('q', (s) => !s.includes('DOWNLOAD TO LOCAL'), { what: 'the dialog to close' });
    assert.equal(fs.readFileSync(path.join(home.home, 'up', 'readme.md'), 'utf8'), '# Notes\n');
    // The same download again would replace that file: the dialog names it, and Esc
    // leaves it as it is.
    fs.writeFileSync(path.join(home.home, 'up', 'readme.md'), 'local edits\n');
    screen = await t.press('M', (s) => s.includes('DOWNLOAD TO LOCAL') && s.includes('CONFIRM TRANSFER'),
      { what: 'the download dialog again' });
    assert.match(screen, /FILE {2}\/readme\.md {2}→ {2}replaces \S*up\/readme\.md/);
    await t.press('Escape', (s) => !s.includes('DOWNLOAD TO LOCAL'), { what: 'the dialog to close unsent' });
    assert.equal(fs.readFileSync(path.join(home.home, 'up', 'readme.md'), 'utf8'), 'local edits\n');

    // Back to the list and delete the space: only its exact ID confirms.
    await t.press('q', (s) => !s.includes(' LOCAL '), { what: 'the local pane to close' });
    await t.press('q', (s) => s.includes('SPACE ID'), { what: 'the list' });
    await t.press('D', (s) => s.includes('DELETE SPACE'), { what: 'the delete dialog' });
    await t.type('Notes');
    await t.waitFor((s) => /│ {2}Notes +│/.test(s), { what: 'the typed text' });
    await t.keys('Enter');  // the letter case differs: nothing happens
    await t.press(['BSpace', 'BSpace', 'BSpace', 'BSpace', 'BSpace'], (s) => !/│ {2}Notes +│/.test(s), { what: 'the typed text removed' });
    await t.type('notes');
    await t.press('Enter', (s) => s.includes('Deleted @alice/notes') && !s.includes('DELETE SPACE'), { what: 'the deleted space' });
    assert.ok(double.log.entries({ method: 'DELETE' }).some((e) => e.path === '/v1/users/alice/code/spaces/notes'));
    await quit(t);
  });
});

test('two marked spaces are handed to the assistant as one launch', async () => {
  await withShell(signedInHome(), async (t) => {
    await t.run(['-s', '--tui']);
    await t.waitForText('No spaces belong to this account');
    await t.press('a', (s) => s.includes('@alice/notes') && s.includes('@bob/data'), { what: 'every space' });
    await t.press('Space', (s) => s.includes('1 SELECTED'), { what: 'one mark' });
    await t.keys('j');
    await t.press('Space', (s) => s.includes('2 SELECTED'), { what: 'two marks' });
    const screen = await t.press('m', (s) => s.includes('VELTRIN CHAT'), { what: 'the hand-over dialog' });
    assert.match(screen, /on these spaces\?/);
    assert.match(screen, /Notes \(@alice\/notes\)/);
    assert.match(screen, /Data \(@bob\/data\)/);
    // The launch reaches the shell: a second window, the assistant's, opens on both spaces.
    await t.press('Enter', (s) => !s.includes('VELTRIN CHAT') && s.includes('[2:veltrin]')
      && s.includes('VELTRIN  SPACE @alice/notes +1 space'), { what: 'the launched window' });
    await t.press('C-c', (s) => !s.includes('VELTRIN  SPACE'), { what: 'the assistant window to close' });
    await quit(t);
  });
});

test('create a space with a tag through the space dialog, then edit its name', async () => {
  await withShell(signedInHome(), async (t) => {
    await t.run(['-s', '--tui']);
    await t.waitForText('No spaces belong to this account');
    let screen = await t.press('C', (s) => s.includes(' CREATE SPACE ') && s.includes('Enter to manage'),
      { what: 'the space dialog with its tag catalogue' });
    assert.match(screen, /OWNER {2}@demo {3}Native cloud storage/);
    await t.type('lab');
    await t.waitFor((s) => /│ {3}ID {13}lab/.test(s), { what: 'the typed ID' });
    await t.keys('Tab');  // the name
    await t.type('Lab');
    await t.waitFor((s) => /│ {3}NAME {11}Lab/.test(s), { what: 'the typed name' });
    await t.keys('Enter', 'Enter');  // past the description to the tags
    await t.press('Enter', (s) => s.includes('CHOOSE TAGS @demo/lab'), { what: 'the staged tag chooser' });
    await t.type('fav');
    await t.waitFor((s) => s.includes('TAG  fav'), { what: 'the tag query' });
    await t.press('Enter', (s) => /ATTACHED {3}★ fav/.test(s), { what: 'the chosen tag' });
    assert.equal(double.log.entries({ method: 'PUT' }).length, 0, 'a staged tag waits for the submit');
    screen = await t.press('Escape', (s) => !s.includes('CHOOSE TAGS') && s.includes(' CREATE SPACE '), { what: 'the chooser to close' });
    assert.match(screen, /TAGS {3}★ fav {4}Enter to manage/);
    await t.keys('Tab');  // CREATE
    await t.press('Enter', (s) => s.includes('Created @demo/lab') && !s.includes(' CREATE SPACE '), { what: 'the created space' });
    const puts = double.log.entries({ method: 'PUT' }).map((e) => e.path);
    assert.deepEqual(puts, ['/v1/users/demo/code/spaces/lab', '/v1/users/demo/code/spaces/lab/tags/fav']);

    // The new space is listed and selected: edit it, changing only its name.
    screen = await t.press('E', (s) => s.includes(' EDIT SPACE '), { what: 'the edit dialog' });
    assert.match(screen, /ID {13}lab {2}LOCKED/);
    assert.match(screen, /Identity is fixed; metadata and tags remain live\./);
    await t.type(' two');
    await t.waitFor((s) => /NAME {11}Lab two/.test(s), { what: 'the edited name' });
    await t.keys('Tab', 'Tab', 'Tab');  // description, tags, SAVE
    await t.press('Enter', (s) => s.includes('Updated @demo/lab') && !s.includes(' EDIT SPACE '), { what: 'the saved edit' });
    const names = double.log.entries({ method: 'POST' }).filter((e) => e.path === '/v1/users/demo/code/spaces/lab/name');
    assert.equal(names.length, 2, 'the name at creation, then the edit');
    assert.equal(double.log.entries({ method: 'PUT' }).length, 2, 'the unchanged tag is not sent again');
    await quit(t);
  });
});
