// Driving the full-screen program inside tmux.
//
//   const t = await startTmux({ home, double });   // a private tmux server with /bin/sh in one pane
//   await t.run(['--tui']);                         // types "kavro --tui" at the prompt
//   await t.waitFor((screen) => screen.includes('FPS:'));
//   await t.press('C-o', (s) => s.includes('Launch Application'));  // a key, then its own effect
//   await t.type('grid');
//   await t.close();
//
// Every harness has its own server socket (tmux -L), so tests never see each
// other's panes; the pane's environment is built from scratch as runKavro's is.
// Waits poll capture-pane until the screen matches, with a bounded time, so a
// loaded machine only makes them slower.

import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { kavroBin, kavroEnv } from './kavro.mjs';

const exec = promisify(execFile);
let counter = 0;

export const PROMPT = 'PROMPT$ ';

export async function startTmux({ home, double, token, env = {}, width = 100, height = 30, cwd } = {}) {
  const socket = `kavro-e2e-${process.pid}-${Date.now()}-${counter++}`;
  const paneEnv = { ...kavroEnv({ home, double, token, env }), TERM: 'xterm-256color', PS1: PROMPT, ENV: '' };
  const tmux = (...args) => exec('tmux', ['-L', socket, ...args], { env: paneEnv, cwd: cwd ?? home.home });
  await tmux('-f', '/dev/null', 'new-session', '-d', '-s', 'main', '-x', String(width), '-y', String(height), '/bin/sh');
  await tmux('set', '-g', 'extended-keys', 'on');
  await tmux('set', '-g', 'focus-events', 'on');
  await tmux('set', '-s', 'escape-time', '0');
  await tmux('set', '-g', 'window-size', 'manual');
  await tmux('set', '-g', 'status', 'off');

  const harness = {
    socket,
    tmux,
    async screen() {
      const { stdout } = await tmux('capture-pane', '-p', '-t', 'main');
      return stdout;
    },
    // Resolves with the screen once `predicate(screen)` holds; rejects with the
    // last screen after `timeoutMs`.
    async waitFor(predicate, { timeoutMs = 30_000, what = 'the expected screen' } = {}) {
      const deadline = Date.now() + timeoutMs;
      let last = '';
      for (;;) {
        last = await harness.screen();
        if (predicate(last)) return last;
        if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}; screen:\n${last}`);
        await new Promise((r) => setTimeout(r, 50));
      }
    },
    async waitForText(text, options = {}) {
      return harness.waitFor((s) => s.includes(text), { what: JSON.stringify(text), ...options });
    },
    async waitForPrompt(options = {}) {
      return harness.waitFor((s) => lastLine(s).startsWith(PROMPT.trim()), { what: 'the shell prompt', ...options });
    },
    // Sends keys and waits for the change they make: `until(screen)` must be false on
    // the screen before the keys (else the wait could hold before they were read) and
    // becomes true once the program has handled them. A key whose effect can't be
    // seen is sent with keys() and followed by keys that make an effect of their own.
    async press(names, until, { what = 'the effect of the keys', ...options } = {}) {
      const before = await harness.screen();
      if (until(before)) throw new Error(`the wait for ${what} already holds before ${[].concat(names).join(' ')}; screen:\n${before}`);
      await harness.keys(...[].concat(names));
      return harness.waitFor(until, { what, ...options });
    },
    // tmux key names: 'C-o', 'Escape', 'Enter', 'BTab', ...
    async keys(...names) {
      await tmux('send-keys', '-t', 'main', ...names);
    },
    // Literal text.
    async type(text) {
      await tmux('send-keys', '-t', 'main', '-l', text);
    },
    async run(args) {
      const quoted = [kavroBin(), ...args].map((a) => `'${a.replaceAll("'", "'\\''")}'`).join(' ');
      // The marker is split in the typed line so that only the echo's output matches it.
      await harness.type(`${quoted}; echo "KAVRO""_EXIT=$?"`);
      await harness.keys('Enter');
    },
    async resize(w, h) {
      await tmux('resize-window', '-t', 'main', '-x', String(w), '-y', String(h));
    },
    // Pane flags: alternate screen, cursor visibility, mouse reporting.
    async modes() {
      const { stdout } = await tmux(
        'display', '-p', '-t', 'main',
        '#{alternate_on} #{cursor_flag} #{mouse_any_flag} #{mouse_button_flag} #{mouse_all_flag} #{keypad_flag}',
      );
      const [alternate, cursor, mouseAny, mouseButton, mouseAll, keypad] = stdout.trim().split(' ').map(Number);
      return { alternate, cursor, mouseAny, mouseButton, mouseAll, keypad };
    },
    async close() {
      await tmux('kill-server').catch(() => {});
    },
  };
  // dash ignores an inherited PS1 when it runs as root, so the prompt is set in the pane.
  await harness.type(`PS1='${PROMPT}'; clear`);
  await harness.keys('Enter');
  await harness.waitForPrompt();
  return harness;
}

export function lines(screen) {
  return screen.replace(/\n+$/, '').split('\n');
}

export function lastLine(screen) {
  const all = lines(screen).filter((l) => l.trim() !== '');
  return all.length ? all[all.length - 1] : '';
}
