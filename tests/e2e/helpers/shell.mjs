// The full-screen shell against one double, for the tmux tests:
//
//   const { signedInHome, withShell } = shellHarness(double);
//   await withShell(signedInHome(), async (t) => { ... });   // tmux closed however fn ends
//   await quit(t);                                           // :quit, back at the prompt

import assert from 'node:assert/strict';
import fs from 'node:fs';
import { makeHome } from './kavro.mjs';
import { PROMPT, lastLine, startTmux } from './tmux.mjs';

export function shellHarness(double) {
  return {
    // A home whose configuration names the double and a token, so that the shell
    // starts without opening the explorer. The user name is the token's account,
    // which the session check confirms once the shell runs.
    signedInHome(token = 'demo-token', username = 'demo') {
      const home = makeHome();
      home.writeConfig(`[general]\nprofile = default\napi_root = ${double.url}\n\n[profile:default]\ntoken = ${token}\nusername = ${username}\n`);
      return home;
    },
    async withShell(home, fn, options = {}) {
      const t = await startTmux({ home, double, ...options });
      try {
        await fn(t);
      } finally {
        await t.close();
      }
    },
  };
}

// Quits the shell with :quit and waits for the prompt again; returns the screen that showed
// the exit status. `exit` names the status that must show ('' takes any); `leavesAlternate`
// also checks that the terminal is back on its normal screen. `resumed` is for a program
// stopped and brought back with fg: its line printed its status when it stopped, so only
// an empty prompt shows that it ended (the normal screen still ends with the line "fg").
export async function quit(t, { exit = '', leavesAlternate = false, resumed = false } = {}) {
  await t.type(':quit');
  await t.keys('Enter');
  let screen;
  if (resumed) {
    screen = await t.waitFor((s) => lastLine(s).trim() === PROMPT.trim(), { what: 'an empty shell prompt' });
  } else {
    screen = await t.waitForText(`KAVRO_EXIT=${exit}`);
    await t.waitForPrompt();
  }
  if (leavesAlternate) {
    const modes = await t.modes();
    assert.ok(!modes.alternate, 'the alternate screen is left');
  }
  return screen;
}

// kavro's process: a descendant of the pane's shell.
export async function kavroPid(t) {
  const { stdout } = await t.tmux('display', '-p', '-t', 'main', '#{pane_pid}');
  const shell = Number(stdout.trim());
  const parents = new Map();
  const names = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    let stat;
    try {
      stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
    } catch {
      continue;
    }
    // pid (comm) state ppid ...
    const close = stat.lastIndexOf(')');
    names.set(Number(entry), stat.slice(stat.indexOf('(') + 1, close));
    parents.set(Number(entry), Number(stat.slice(close + 2).split(' ')[1]));
  }
  for (const [pid, name] of names) {
    if (name !== 'kavro') continue;
    for (let p = parents.get(pid); p; p = parents.get(p)) if (p === shell) return pid;
  }
  throw new Error('no kavro process under the pane');
}
