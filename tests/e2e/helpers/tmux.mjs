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
// loaded machine only makes them slower. The polls go through one control-mode
// client (tmux -C) rather than a new tmux process each: on two cores, forking the
// test process and starting a tmux client twenty times a second for every waiting
// test took more CPU than the program under test.

import { execFile, spawn } from 'node:child_process';
import { promisify } from 'node:util';
import { kavroBin, kavroEnv } from './kavro.mjs';

const exec = promisify(execFile);
let counter = 0;

export const PROMPT = 'PROMPT$ ';
// How long after a first match the screen is taken again (see waitFor).
const SETTLE_MS = 25;

export async function startTmux({ home, double, token, env = {}, width = 100, height = 30, cwd } = {}) {
  const socket = `kavro-e2e-${process.pid}-${Date.now()}-${counter++}`;
  const paneEnv = { ...kavroEnv({ home, double, token, env }), TERM: 'xterm-256color', PS1: PROMPT, ENV: '' };
  const tmux = (...args) => exec('tmux', ['-L', socket, ...args], { env: paneEnv, cwd: cwd ?? home.home });
  await tmux('-f', '/dev/null', 'new-session', '-d', '-s', 'main', '-x', String(width), '-y', String(height), '/bin/sh');
  // The control client's session (below), made before the options: tmux 3.3 ends its
  // server on a second new-session once focus-events and window-size are set.
  await tmux('new-session', '-d', '-s', 'control', '-x', '80', '-y', '24', '/bin/sh');
  await tmux('set', '-g', 'extended-keys', 'on');
  await tmux('set', '-g', 'focus-events', 'on');
  await tmux('set', '-s', 'escape-time', '0');
  await tmux('set', '-g', 'window-size', 'manual');
  await tmux('set', '-g', 'status', 'off');
  const control = controlClient(socket, paneEnv, cwd ?? home.home);

  const harness = {
    socket,
    tmux,
    async screen() {
      return control.command('capture-pane -p -t main');
    },
    // Resolves with the screen once `predicate(screen)` holds; rejects with the
    // last screen after `timeoutMs`.
    //
    // tmux takes a frame in as the pty hands it over, a few KB at a time, and may
    // answer a capture in between: the first screen that matches can hold the top
    // of a frame over the rest of the one before. So the screen a wait resolves
    // with is taken a moment after the first match (when it still matches), and
    // what a caller asserts of it belongs to one whole frame.
    async waitFor(predicate, { timeoutMs = 30_000, what = 'the expected screen' } = {}) {
      const deadline = Date.now() + timeoutMs;
      let last = '';
      for (;;) {
        last = await harness.screen();
        if (predicate(last)) {
          await new Promise((r) => setTimeout(r, SETTLE_MS));
          const settled = await harness.screen();
          return predicate(settled) ? settled : last;
        }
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
      control.hold();
      await tmux('kill-server').catch(() => {});
      await control.closed;
    },
  };
  // dash ignores an inherited PS1 when it runs as root, so the prompt is set in the pane.
  await harness.type(`PS1='${PROMPT}'; clear`);
  await harness.keys('Enter');
  await harness.waitForPrompt();
  return harness;
}

// A control-mode client on a session of its own: attached to the tested session it
// would give that pane the focus (and the program a focus-in) that a detached pane
// never has. Commands are answered in order, each as the lines between %begin and
// %end (or %error); lines outside a block are notifications, which nothing here needs.
function controlClient(socket, env, cwd) {
  const child = spawn('tmux', ['-L', socket, '-C', 'attach-session', '-t', 'control'], {
    env, cwd, stdio: ['pipe', 'pipe', 'ignore'],
  });
  // The attach itself is answered first, like any command.
  const pending = [{ resolve() {}, reject() {} }];
  let block = null;
  let partial = '';
  let ended = null;
  let closing = false;
  const closed = new Promise((resolve) => {
    child.on('exit', (code, signal) => {
      ended = new Error(`the tmux control client ended (${signal ?? code})`);
      for (const p of pending.splice(0)) p.reject(ended);
      resolve();
    });
  });
  child.on('error', () => {});
  child.stdin.on('error', () => {});
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (chunk) => {
    const parts = (partial + chunk).split('\n');
    partial = parts.pop();
    for (const line of parts) {
      if (block) {
        // The end line repeats the begin line's time, number and flags.
        if (line === `%end ${block.id}` || line === `%error ${block.id}`) {
          const p = pending.shift();
          if (line.startsWith('%end')) p?.resolve(block.lines.map((l) => `${l}\n`).join(''));
          else p?.reject(new Error(`tmux: ${block.lines.join('\n')}`));
          block = null;
        } else {
          block.lines.push(line);
        }
      } else if (line.startsWith('%begin ')) {
        block = { id: line.slice('%begin '.length), lines: [] };
      }
    }
  });
  // A harness left open must not keep its test file's process alive: the client holds
  // it only while an answer is awaited, and from close() until it has gone with the server.
  let held = false;
  const hold = (on) => {
    if (on === held) return;
    held = on;
    for (const h of [child, child.stdout]) on ? h.ref() : h.unref();
  };
  child.stdin.unref();
  hold(false);
  return {
    closed,
    hold() {
      closing = true;
      hold(true);
    },
    command(line) {
      if (ended) return Promise.reject(ended);
      hold(true);
      return new Promise((resolve, reject) => {
        pending.push({ resolve, reject });
        child.stdin.write(`${line}\n`);
      }).finally(() => hold(closing || pending.length > 0));
    },
  };
}

export function lines(screen) {
  return screen.replace(/\n+$/, '').split('\n');
}

export function lastLine(screen) {
  const all = lines(screen).filter((l) => l.trim() !== '');
  return all.length ? all[all.length - 1] : '';
}
