// The spaces view hands its selection to the assistant under tmux: marked files of an open
// space (or marked spaces) go through the confirmation dialog into an assistant window whose
// badge names them, whose conversation request carries them, and which refuses to go on when
// the service does not confirm what was asked for.

import assert from 'node:assert/strict';
import { test } from 'node:test';
import { useDouble } from './helpers/double.mjs';
import { quit, shellHarness } from './helpers/shell.mjs';

const double = await useDouble();
const { signedInHome, withShell } = shellHarness(double);

const NOTES = '/v1/users/alice/code/spaces/notes';
const DATA = '/v1/users/bob/code/spaces/data';

// The path under the tree's cursor, as the status bar shows it.
const cursorPath = (screen) => / │ (\/[^ ]*) │ \d+ loaded/.exec(screen)?.[1];

// Moves the tree's cursor down onto `path`, then marks it.
async function mark(t, path, selected) {
  let screen = await t.screen();
  for (let i = 0; i < 8 && cursorPath(screen) !== path; i++) {
    const from = cursorPath(screen);
    screen = await t.press('j', (s) => cursorPath(s) !== from, { what: `the cursor to move from ${from}` });
  }
  assert.equal(cursorPath(screen), path);
  await t.press('Space', (s) => s.includes(`${selected} SELECTED`), { what: `${path} marked` });
}

function conversationRequests() {
  return (double.state.sulvane?.sessions ?? []).map((s) => s.received.find((m) => m.type === 'conversation')).filter(Boolean);
}

test('two marked files of an open space: m, CHAT opens the assistant with their context confirmed', async () => {
  await withShell(signedInHome(), async (t) => {
    await t.run(['-s', '--tui']);
    await t.waitForText('No spaces belong to this account');
    await t.press('a', (s) => s.includes('@alice/notes'), { what: 'every space' });
    await t.press('S-Enter', (s) => s.includes(' SPACE @alice/notes/') && s.includes('readme.md'), { what: 'the open space' });
    await t.press('l', (s) => s.includes('a.txt'), { what: 'the docs folder' });
    await mark(t, '/docs/a.txt', 1);
    await mark(t, '/readme.md', 2);

    let screen = await t.press('m', (s) => s.includes(' VELTRIN CHAT '), { what: 'the chat dialog' });
    assert.match(screen, /on these files\?/);
    assert.match(screen, /Notes \(@alice\/notes\) · \/docs\/a\.txt/);
    assert.match(screen, /Notes \(@alice\/notes\) · \/readme\.md/);
    screen = await t.press('Enter', (s) => s.includes('VELTRIN  SPACE @alice/notes/docs/a.txt +1 file'),
      { what: 'the assistant window with its badge' });
    screen = await t.waitFor((s) => s.includes('veltrin ●'), { what: 'the conversation connected' });
    assert.doesNotMatch(screen, /did not confirm/);

    const [request] = conversationRequests();
    assert.equal(request.action, 'new');
    assert.deepEqual(request.context, {
      type: 'kavro-resources',
      resources: [{ kind: 'space', path: NOTES, selected_paths: ['docs/a.txt', 'readme.md'] }],
    });
    // The window answers questions inside that context.
    await t.type('answer the notes are short');
    await t.press('Enter', (s) => s.includes('the notes are short') && s.includes('@veltrin'), { what: 'the answer' });

    await t.press('C-c', (s) => !s.includes('VELTRIN  SPACE'), { what: 'the assistant window to close' });
    await quit(t);
  }, { width: 140 });
});

test('marked spaces whose context the service does not confirm: the conversation is refused with the reason', async () => {
  // Without a confirmation, and with one that drops a resource.
  const answers = [
    { what: 'no context', options: { ack: { context: null } } },
    { what: 'one space fewer', options: { context: { mode: 'analytics', resources: [{ kind: 'space', path: NOTES, mount_path: '/mnt/alice-notes', mount_mode: 'ro' }] } } },
  ];
  for (const { what, options } of answers) {
    double.reset();
    double.state.sulvane = { ...(double.state.sulvane ?? {}), options };
    await withShell(signedInHome(), async (t) => {
      await t.run(['-s', '--tui']);
      await t.waitForText('No spaces belong to this account');
      await t.press('a', (s) => s.includes('@alice/notes') && s.includes('@bob/data'), { what: 'every space' });
      const marks = (s) => (s.match(/◆/g) ?? []).length;
      const onBob = (s) => /›\s+@bob\/data/.test(s);
      const marked = await t.press('Space', (s) => marks(s) === 1, { what: 'the first space marked' });
      if (!onBob(marked)) await t.press('j', onBob, { what: 'the cursor on the second space' });
      await t.press('Space', (s) => marks(s) === 2, { what: 'the second space marked' });
      let screen = await t.press('m', (s) => s.includes(' VELTRIN CHAT '), { what: `the chat dialog (${what})` });
      assert.match(screen, /on these spaces\?/);
      // The refusal shows in the conversation pane's status row, and is the engine's log
      // line (timed) in the logs pane that Ctrl+L opens.
      const refusal = 'Could not open Veltrin: Veltrin did not confirm the selected Space context';
      screen = await t.press('Enter', (s) => s.includes('VELTRIN  SPACE @alice/notes +1 space') && s.includes(refusal),
        { what: `the assistant window with the refusal (${what})` });
      screen = await t.press('C-l', (s) => new RegExp(`\\d\\d:\\d\\d:\\d\\d ${refusal}`).test(s),
        { what: `the refusal in the logs (${what})` });
      assert.doesNotMatch(screen, /veltrin ●/);
      const [request] = conversationRequests();
      // Whole spaces: no selected paths on the wire.
      assert.deepEqual(request.context.resources, [{ kind: 'space', path: NOTES }, { kind: 'space', path: DATA }]);
      await t.press('C-c', (s) => !s.includes('VELTRIN  SPACE'), { what: 'the assistant window to close' });
      await quit(t);
    }, { width: 140 });
  }
});
