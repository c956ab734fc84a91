// The computers window's create/edit dialog under tmux against the double: a new
// computer created from the form (image from the picker), then an existing one edited
// and saved, each checked in the double's own state.

import assert from 'node:assert/strict';
import { test } from 'node:test';
import { useDouble } from './helpers/double.mjs';
import { quit, shellHarness } from './helpers/shell.mjs';

const double = await useDouble();
const { signedInHome, withShell } = shellHarness(double);

test('C creates a computer from the form; E edits one and saves only what changed', async () => {
  const computers = double.state.computers;
  computers.accounts.push('demo');
  Object.assign(computers.machines['lab/node1'].files, { 'config/memory': '8Gi\n', 'config/disk': '50Gi\n' });

  await withShell(signedInHome(), async (t) => {
    await t.run(['-c', '--tui']);
    await t.waitFor((s) => s.includes('@lab/node1') && s.includes('accessible'), { what: 'the list with its access' });

    await t.press('C', (s) => s.includes('CREATE COMPUTER') && s.includes('New machine in @demo'), { what: 'the create form' });
    await t.type('box');
    await t.waitForText('@demo/box');
    await t.keys('Tab', 'Tab');
    await t.type('gpu');
    await t.waitForText('◆    lab/base:gpu');
    await t.press('Enter', (s) => s.includes('Ready · Dravik will apply config in dependency order and then boot'),
      { what: 'the chosen image' });
    // Image, CPU … SPACES, then the primary button.
    await t.keys(...Array(9).fill('Tab'));
    await t.press('Enter', (s) => s.includes('Created and started @demo/box') && !s.includes('CREATE COMPUTER'),
      { what: 'the created computer' });
    const box = computers.machines['demo/box'];
    assert.equal(box.files['config/image'], 'lab/base:gpu');
    assert.equal(box.files['config/memory'], '2Gi');
    assert.deepEqual(computers.statusPosts.at(-1), { key: 'demo/box', word: 'online' });

    await t.press('E', (s) => s.includes('EDIT COMPUTER') && s.includes('No unsaved changes'), { what: 'the loaded config' });
    assert.match(await t.screen(), /data\s+← @lab\/datasets\s+\[RO\]/);
    await t.keys('Tab', 'C-u');
    await t.type('16Gi');
    await t.waitForText('[APPLY + REBOOT]');
    // From MEMORY: DISK … SPACES, the attached list, then the primary button.
    await t.keys(...Array(8).fill('Tab'));
    await t.press('Enter', (s) => s.includes('Updated @lab/node1') && !s.includes('EDIT COMPUTER'), { what: 'the saved edit' });
    const node1 = computers.machines['lab/node1'].files;
    assert.equal(node1['config/memory'], '16Gi');
    assert.equal(node1['config/disk'], '50Gi\n', 'an unchanged file is not written');
    await quit(t, { exit: '0' });
  }, { width: 110, height: 34 });
});
