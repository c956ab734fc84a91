// The repositories window under tmux against the double: the list, a repository's
// browser from branches to a highlighted C++ file, the read-only editor hand-off, a
// repository created with a tag and deleted with its typed ID, and the way back out.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { useDouble } from './helpers/double.mjs';
import { quit, shellHarness } from './helpers/shell.mjs';

const double = await useDouble();
const { signedInHome, withShell } = shellHarness(double);

test('browse a repository down to a highlighted C++ file and hand it to the editor read-only', async () => {
  const home = signedInHome();
  // The editor copies what it was given and leaves a mark, so the hand-off can be checked.
  const seen = path.join(home.home, 'seen.txt');
  const editor = path.join(home.home, 'editor.sh');
  fs.writeFileSync(editor, `#!/bin/sh\ncat "$1" > '${seen}'\n`, { mode: 0o755 });
  await withShell(home, async (t) => {
    await t.run(['-r', '--tui']);
    let screen = await t.waitFor((s) => s.includes('REPO ID') && s.includes('Web front end'), { what: 'the list' });
    assert.match(screen, /REPOS {2}MY {2}1 repo {2}a:all/);

    screen = await t.press('B', (s) => s.includes('REPOSITORY BROWSER') && s.includes('README.md'),
      { what: 'the browser with the top folder of main' });
    assert.match(screen, /REF main {3}COMMIT c0ffee12/);
    assert.match(screen, /MESSAGE Make the front page load faster/);

    // Branches → commits → tree, then open src and walk to the C++ file.
    // Pane focus shows only in colour: the two Tabs are seen through the Enter after them.
    await t.keys('Tab', 'Tab');
    screen = await t.press('Enter', (s) => s.includes('app.cpp'), { what: 'src opened' });
    assert.match(screen, /├─ - src/);
    assert.match(screen, /│  ├─ {3}app\.cpp/);
    screen = await t.press('j', (s) => s.includes('#include <cstdio>'), { what: 'the C++ preview' });
    assert.match(screen, /src\/app\.cpp {2}· {2}C\+\+/);

    screen = await t.press('E', (s) => s.includes('Closed read-only src/app.cpp'), { what: 'the editor to return' });
    assert.equal(fs.readFileSync(seen, 'utf8'), '#include <cstdio>\n\n// Entry point of the front end.\nint main() {\n  std::puts("hi");\n}\n');

    screen = await t.press('Escape', (s) => s.includes('REPO ID') && !s.includes('REPOSITORY BROWSER'), { what: 'the list again' });
    assert.match(screen, /Returned to repository management/);
    await quit(t, { exit: '0' });
  }, { width: 140, height: 40, env: { EDITOR: editor, VISUAL: editor } });
});

test('create a repository with a tag, then delete it by typing its ID', async () => {
  await withShell(signedInHome(), async (t) => {
    await t.run(['-r', '--tui']);
    let screen = await t.waitFor((s) => s.includes('REPO ID') && s.includes('Web front end'), { what: 'the list' });
    await t.press('C', (s) => s.includes('CREATE REPOSITORY'), { what: 'the create dialog' });
    await t.type('newrepo');
    await t.waitForText('newrepo');
    // ID → TAGS is eight steps down.
    for (let i = 0; i < 8; i += 1) await t.keys('Down');
    screen = await t.press('Enter', (s) => s.includes('CHOOSE TAGS @demo/newrepo'), { what: 'the tag chooser' });
    screen = await t.press('Enter', (s) => /ATTACHED +★ fav/.test(s), { what: 'fav staged' });
    screen = await t.press('Escape', (s) => !s.includes('CHOOSE TAGS') && s.includes('★ fav'), { what: 'the dialog with its tag' });
    await t.keys('Down');
    // The double's catalogue does not follow writes: it lists the repository the way the
    // service would once created, and drops it again before the deletion below.
    double.state.repos.catalogue.push({ id: 'newrepo', type: 'pod', updated: '2026-12-01T00:00:00Z',
      author: { username: 'demo' }, tags: [{ id: 'fav', name: 'fav' }] });
    screen = await t.press('Enter', (s) => s.includes('Created @demo/newrepo'), { what: 'the repository created' });
    assert.match(screen, /›\*  newrepo/);
    assert.deepEqual(double.log.entries().filter((e) => e.path.includes('newrepo/tags')).map((e) => e.path),
      ['/v1/users/demo/code/repos/newrepo/tags/fav']);

    screen = await t.press('D', (s) => s.includes('DELETE REPOSITORY'), { what: 'the delete dialog' });
    assert.match(screen, /This permanently deletes @demo\/newrepo and its Git history\./);
    await t.type('newrep');
    await t.waitForText('newrep ');
    await t.keys('Enter');
    double.state.repos.catalogue = double.state.repos.catalogue.filter((r) => r.id !== 'newrepo');
    await t.type('o');
    screen = await t.press('Enter', (s) => s.includes('Deleted @demo/newrepo'), { what: 'the repository deleted' });
    assert.doesNotMatch(screen, /newrepo  /);
    await quit(t, { exit: '0' });
  }, { width: 120, height: 40 });
});
