// The assistant window under tmux against the double's assistant endpoint: opened from
// the launcher, a question with an "@" reference chosen from the popup, the answer
// streamed in, browsing in NORMAL mode with the tool-call overlay, a large paste, and the
// session-closed dialog when the service replaces the session.

import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { useDouble } from './helpers/double.mjs';
import { quit, shellHarness } from './helpers/shell.mjs';

const double = await useDouble();
const { signedInHome, withShell } = shellHarness(double);

async function openAssistant(t) {
  await t.run(['--tui']);
  await t.waitForText('FPS:');
  await t.press('C-o', (s) => s.includes('Launch Application') && s.includes('Veltrin —'), { what: 'the launcher' });
  await t.type('veltrin');
  await t.waitFor((s) => s.includes('> veltrin_') && !s.includes('Plots —'), { what: 'the filtered launcher' });
  return t.press('Enter', (s) => s.includes('[+demo]') && s.includes('Send a message to start the conversation'),
    { what: 'the assistant window' });
}

// Closes the assistant window (Ctrl+C is the shell's), then quits from the window below.
async function closeAndQuit(t) {
  await t.press('C-c', (s) => !s.includes('[+demo]') && !s.includes('[:demo]'), { what: 'the window to close' });
  await quit(t);
}

test('a question with an @ file reference streams its answer; NORMAL mode browses the tool call', async () => {
  const home = signedInHome();
  const work = join(home.home, 'work');
  mkdirSync(join(work, 'docs'), { recursive: true });
  writeFileSync(join(work, 'notes.txt'), 'n');
  await withShell(home, async (t) => {
    await t.type(`cd ${work}`);
    await t.keys('Enter');
    let screen = await openAssistant(t);
    assert.match(screen, /VELTRIN/);
    screen = await t.waitFor((s) => s.includes('veltrin ●'), { what: 'the conversation connected' });
    assert.match(screen, /INSERT │ 0\/0 │ 0 │ S │ veltrin ●/);

    await t.type('answer hello from the double @no');
    // The popup is as wide as its longest name, so its title shows only in part.
    await t.waitFor((s) => s.includes('┌Files (') && s.includes('notes.txt'), { what: 'the file popup' });
    await t.press('Tab', (s) => s.includes('@notes.txt') && !s.includes('┌Files ('), { what: 'the accepted name' });
    // The question is ticked once the service accepted it, which only the Enter can bring.
    screen = await t.press('Enter', (s) => /\+demo ✓ │ answer hello from the double @notes\.txt/.test(s),
      { what: 'the question accepted' });
    assert.match(screen, /Files: @notes\.txt/);

    await t.type('tool');
    screen = await t.press('Enter', (s) => /\[✓ [Pp]ython\]/.test(s), { what: 'the tool chip' });
    await t.press('Escape', (s) => s.includes('NORMAL │'), { what: 'NORMAL mode' });
    // The overlay opens on "Preparing tool content…"; the wait is for its content.
    screen = await t.press('S-Enter',
      (s) => s.includes('TOOL CALL') && s.includes('INPUT') && s.includes('OUTPUT') && /TOOL │/.test(s),
      { what: 'the tool-call overlay with its content' });
    await t.press('q', (s) => !s.includes('TOOL CALL') && s.includes('NORMAL │'), { what: 'the overlay to close' });
    await closeAndQuit(t);
  });
});

// A bracketed paste of 100 KB into the input line, as a terminal delivers it.
async function pasteHundredKilobytes(t, home) {
  const file = join(home.home, 'paste.txt');
  writeFileSync(file, `${'x'.repeat(100 * 1024 - 4)}tail`);
  await t.tmux('load-buffer', '-b', 'big', file);
  await t.tmux('paste-buffer', '-p', '-d', '-b', 'big', '-t', 'main');
  await t.waitFor((s) => /\[\+demo\] x{40}/.test(s), { what: 'the pasted text' });
}

test('a 100 KB paste lands in the input line; a replaced session shows the closed dialog', async () => {
  const home = signedInHome();
  await withShell(home, async (t) => {
    await openAssistant(t);
    await t.waitFor((s) => s.includes('veltrin ●'), { what: 'the conversation connected' });
    await pasteHundredKilobytes(t, home);
    await t.keys('C-a');
    await t.press('C-k', (s) => !/\[\+demo\] x/.test(s), { what: 'the input emptied' });
    double.state.sulvane.options.replaceCid = 'c-elsewhere';
    await t.type('drop');
    await t.press('Enter', (s) => s.includes('SESSION CLOSED') && s.includes('[CLOSE]'),
      { what: 'the session-closed dialog', timeoutMs: 40_000 });
    await t.press('Enter', (s) => !s.includes('SESSION CLOSED') && !s.includes('[×demo]'), { what: 'the window to close' });
    await quit(t);
  });
});

test('a question past 64 KiB is refused on screen with its text kept; a rejected question is marked with the reason', async () => {
  const home = signedInHome();
  const questions = () => (double.state.sulvane.sessions ?? [])
    .flatMap((session) => session.received).filter((m) => m.type === 'question');
  await withShell(home, async (t) => {
    await openAssistant(t);
    await t.waitFor((s) => s.includes('veltrin ●'), { what: 'the conversation connected' });
    await pasteHundredKilobytes(t, home);
    let screen = await t.press('Enter',
      (s) => s.includes('Message was not sent: it is 102400 bytes, more than the 65536 a question may have'),
      { what: 'the refusal' });
    assert.match(screen, /\[\+demo\] x{40}/, 'the text stays in the input');
    assert.doesNotMatch(screen, /\+demo [✓✗] │/, 'nothing echoed into the transcript');
    assert.deepEqual(questions(), []);

    await t.keys('C-a');
    await t.press('C-k', (s) => !/\[\+demo\] x/.test(s), { what: 'the input emptied' });
    await t.type('reject not today');
    await t.waitFor((s) => s.includes('[+demo] reject not today'), { what: 'the typed question' });
    // The transcript marks the question and gives the reason; the status row says it whole.
    screen = await t.press('Enter', (s) => s.includes('✗ Message was not accepted by Veltrin'), { what: 'the rejection' });
    assert.match(screen, /\+demo ✗ │ reject not today/);
    assert.match(screen, /^ *Message was not accepted by Veltrin: not today$/m);
    assert.deepEqual(questions().map((q) => q.text ?? q.question ?? q.content), ['reject not today']);
    await closeAndQuit(t);
  });
});
