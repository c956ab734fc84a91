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
