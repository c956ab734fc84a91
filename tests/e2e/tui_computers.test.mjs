// The computers window under tmux against the double: the list from -c --tui, a terminal
// pane on a running computer through the double's compute endpoint (typing, a
// full-screen program, a resize, scroll-back), keys given back to the list, the pane
// closed, and the terminal restored at the end.

import assert from 'node:assert/strict';
import { test } from 'node:test';
import { useDouble } from './helpers/double.mjs';
import { quit, shellHarness } from './helpers/shell.mjs';

const double = await useDouble();
const { signedInHome, withShell } = shellHarness(double);

const sessions = () => double.state.computers.sessions;

// Bounded polling of the double's own state for a change only the last key can make.
async function until(ready, what) {
  for (let i = 0; i < 2000; i++) {
    if (ready()) return;
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
  throw new Error(`timed out waiting for ${what}`);
}

test('-c --tui: a terminal pane on a running computer, typed into, resized, scrolled back and closed', async () => {
  double.state.computers.computers.push({ owner: 'lab', name: 'node1' });
  await withShell(signedInHome(), async (t) => {
    await t.run(['-c', '--tui']);
    let screen = await t.waitFor((s) => s.includes('COMPUTER') && s.includes('@lab/node1') && s.includes('accessible'),
      { what: 'the computers list' });
    assert.match(screen, /COMPUTERS {2}\d+ accessible {2}\S/);

    screen = await t.press('o', (s) => s.includes('kavro double shell') && s.includes('$ '), { what: 'the pane with its shell' });
    assert.match(screen, /● node1/);
    assert.match(screen, /\^\\ release · S-PgUp scroll/);
    assert.equal(sessions().length, 1);
    assert.equal(sessions()[0].opens[0].kind, 'pty');
    assert.equal(sessions()[0].opens[0].target, '/v1/users/lab/code/computers/node1');

    await t.type('echo hello-pane');
    await t.waitForText('$ echo hello-pane');
    screen = await t.press('Enter', (s) => /│hello-pane/.test(s), { what: 'the echo of the command' });

    // A key the list would take (q) goes to the remote shell while the pane has the focus.
    await t.type('q');
    await t.waitForText('$ q');
    await t.keys('BSpace');
    await t.waitFor((s) => !s.includes('$ q'), { what: 'the erased q' });

    // The window grows: the remote side gets the new size.
    const sizesBefore = sessions()[0].sizes.length;
    await t.resize(110, 36);
    await until(() => sessions()[0].sizes.length > sizesBefore, 'the resize message');
    const { rows, cols } = sessions()[0].sizes.at(-1);
    await t.type('size');
    await t.press('Enter', (s) => s.includes(`${rows}x${cols}`), { what: 'the new size from the remote side' });

    // A full-screen program, then back to the shell.
    await t.type('fullscreen');
    screen = await t.press('Enter', (s) => s.includes('TOP BAR') && s.includes('PRESS ANY KEY'), { what: 'the full-screen program' });
    assert.match(screen, /italic under inverse red256 rgb 漢字/);
    await t.press('x', (s) => !s.includes('TOP BAR') && s.includes('$ '), { what: 'the program to end' });

    // Scroll-back.
    await t.type('lines 40');
    await t.press('Enter', (s) => s.includes('line 40'), { what: 'forty lines' });
    await t.press('S-PPage', (s) => !s.includes('line 40') && /line \d+/.test(s), { what: 'the scroll-back' });
    await t.type('echo back');
    await t.press('Enter', (s) => s.includes('line 40') && /│back/.test(s), { what: 'the live screen again' });

    // Keys back to the list, the pane stays; W closes it and the double sees the close.
    await t.press('C-\\', (s) => s.includes('o focus · N new'), { what: 'the list keys' });
    await t.press('W', (s) => !s.includes('● node1'), { what: 'the pane to close' });
    await until(() => sessions()[0].closedByClient, 'the close message');
    await quit(t, { exit: '0' });
    const modes = await t.modes();
    assert.equal(modes.alternate, 0);
  }, { width: 100, height: 30 });
});

test('a pane whose shell has exited keeps the keys: a command typed after the end reaches neither the list nor the service', async () => {
  double.state.computers.computers.push({ owner: 'lab', name: 'node1' });
  await withShell(signedInHome(), async (t) => {
    await t.run(['-c', '--tui']);
    await t.waitFor((s) => s.includes('@lab/node1') && s.includes('accessible'), { what: 'the computers list' });
    await t.press('o', (s) => s.includes('kavro double shell') && s.includes('$ '), { what: 'the pane with its shell' });
    await t.type('exit');
    await t.waitForText('$ exit');
    await t.press('Enter', (s) => s.includes('× node1') && s.includes('W close · Esc back to the list'),
      { what: 'the ended pane with its way out' });
    // On the list, Shift+R opens the power dialog and Enter applies it.
    await t.type('Rscript report.R');
    await t.keys('Enter', 'Enter');
    // The swallowed keys show nothing; Esc is read after them, so once it has given the
    // keys to the list every one of them has been handled.
    const screen = await t.press('Escape', (s) => s.includes('W to close'), { what: 'the list keys' });
    assert.doesNotMatch(screen, /POWER|SHUT DOWN/);
    assert.match(screen, /× node1/);
    const statusPosts = double.log.entries({ method: 'POST' }).filter((e) => e.path.endsWith('/status'));
    assert.deepEqual(statusPosts.map((e) => e.path), []);
    assert.equal(sessions()[0].typed, 'exit\r');
    await t.press('W', (s) => !s.includes('× node1'), { what: 'the pane to close' });
    await quit(t, { exit: '0' });
  });
});

test('a stopped computer gets no terminal; the message says why', async () => {
  await withShell(signedInHome(), async (t) => {
    await t.run(['-c', '--tui']);
    await t.waitFor((s) => s.includes('@ann/scratch'), { what: 'the list' });
    // The move shows only in colour; the refusal that follows proves it was read first.
    await t.keys('j');
    await t.press('o', (s) => s.includes('@ann/scratch is not online'), { what: 'the refusal' });
    assert.equal(sessions().length, 0);
    await quit(t, { exit: '0' });
  });
});

test('O hands the terminal to an interactive shell on the computer and takes it back after', async () => {
  double.state.computers.computers.push({ owner: 'lab', name: 'node1' });
  await withShell(signedInHome(), async (t) => {
    await t.run(['-c', '--tui']);
    await t.waitFor((s) => s.includes('@lab/node1') && s.includes('accessible'), { what: 'the computers list' });
    await t.press('O', (s) => s.includes('kavro double shell') && !s.includes('accessible'), { what: 'the remote shell' });
    await t.type('echo via-shell');
    await t.press('Enter', (s) => /\nvia-shell/.test(s), { what: 'the echo on the real terminal' });
    await t.type('exit 3');
    await t.press('Enter', (s) => s.includes('Shell closed with status 3') && s.includes('@lab/node1'),
      { what: 'the list again with the outcome' });
    assert.equal(sessions().at(-1).opens[0].kind, 'pty');
    await quit(t, { exit: '0' });
  });
});
