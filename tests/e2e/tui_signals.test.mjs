// The full-screen program and its terminal: signals that end it, a stop
// and a continuation, a start without a terminal, a terminal not sized yet,
// and the demo's recipe for the full screen.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { useDouble } from './helpers/double.mjs';
import { kavroPid, quit, shellHarness } from './helpers/shell.mjs';
import { REPO_ROOT, kavroBin, kavroEnv, makeHome, runKavro } from './helpers/kavro.mjs';
import { PROMPT, lastLine, lines } from './helpers/tmux.mjs';

const double = await useDouble();

const { signedInHome, withShell } = shellHarness(double);

// Runs a command line in the pane's shell and waits for its own marker.
let markers = 0;
async function shellLine(t, command) {
  const marker = `DONE${++markers}`;
  // Split in the typed line so that only the echo's output matches.
  await t.type(`${command}; echo "${marker.slice(0, 2)}""${marker.slice(2)}"`);
  await t.keys('Enter');
  await t.waitFor((s) => s.split('\n').some((l) => l.trim() === marker), { what: `the end of: ${command}` });
}

// What `stty -a` says of the pane's terminal, through a file so that the
// screen's wrapping does not matter.
async function sttyOf(t, home, name) {
  const file = path.join(home.home, name);
  await shellLine(t, `stty -a > ${file}`);
  return fs.readFileSync(file, 'utf8');
}

// Everything the pane's programs write, from now on, into a file.
async function recordOutput(t, home) {
  const file = path.join(home.home, 'pane-output');
  fs.writeFileSync(file, '');
  await t.tmux('pipe-pane', '-o', '-t', 'main', `cat >> '${file}'`);
  return () => fs.readFileSync(file, 'latin1');
}

async function waitForFile(read, predicate, what) {
  const deadline = Date.now() + 30_000;
  for (;;) {
    const text = read();
    if (predicate(text)) return text;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}; output ends with ${JSON.stringify(text.slice(-300))}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// The modes kavro switches on, each with the sequence that switches it off.
const MODES = [
  ['alternate screen', '\x1b[?1049h', '\x1b[?1049l'],
  ['focus reporting', '\x1b[?1004h', '\x1b[?1004l'],
  ['bracketed paste', '\x1b[?2004h', '\x1b[?2004l'],
  ['hidden cursor', '\x1b[?25l', '\x1b[?25h'],
];
const KEYBOARD = [['kitty keyboard', '\x1b[>3u', '\x1b[<u'], ['modifyOtherKeys', '\x1b[>4;2m', '\x1b[>4;0m']];

// Every mode that was switched on was switched off after its last switch-on.
function allModesOff(output) {
  const used = KEYBOARD.filter(([, on]) => output.includes(on));
  return [...MODES, ...used].every(([, on, off]) => output.includes(on) && output.lastIndexOf(off) > output.lastIndexOf(on));
}

function assertAllModesOff(output) {
  assert.ok(KEYBOARD.some(([, on]) => output.includes(on)), 'a keyboard mode was switched on');
  for (const [what, on, off] of [...MODES, ...KEYBOARD.filter(([, on]) => output.includes(on))]) {
    assert.ok(output.lastIndexOf(off) > output.lastIndexOf(on), `${what} is switched off at the end`);
  }
}

// An interactive dash that sees its job die of SIGINT interrupts itself and
// drops the rest of the line, so the exit status is echoed by a shell
// without job control.
async function runReportingExit(t) {
  await t.type(`sh -c '"${kavroBin()}" --tui; echo "KAVRO""_EXIT=$?"'`);
  await t.keys('Enter');
}

// bash in the pane: it puts its own line settings back when a job stops,
// as interactive shells with job control do (dash leaves them as the job
// had them).
async function switchToBash(t) {
  await t.type(`exec env PS1='${PROMPT}' bash --norc --noprofile`);
  await t.keys('Enter');
  await t.waitFor((s) => s.includes('bash') && lastLine(s).trim() === PROMPT.trim(), { what: 'the bash prompt' });
}

async function waitForAlternate(t, value) {
  const deadline = Date.now() + 30_000;
  while ((await t.modes()).alternate !== value) {
    if (Date.now() > deadline) throw new Error(`the alternate screen never became ${value}; screen:\n${await t.screen()}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// The pane's shell prompts again with nothing typed: only the end of the
// full-screen program brings that line (the normal screen still ends with
// the line that started it).
async function waitForEmptyPrompt(t) {
  return t.waitFor((s) => lastLine(s).trim() === PROMPT.trim(), { what: 'an empty shell prompt' });
}

async function started(t, args = ['--tui']) {
  await t.run(args);
  return t.waitForText('FPS:');
}

const SIGNALS = [['SIGINT', 2], ['SIGQUIT', 3], ['SIGTERM', 15], ['SIGHUP', 1]];

for (const [signal, number] of SIGNALS) {
  test(`${signal} ends the full screen with the terminal as it was before`, async () => {
    const home = signedInHome();
    await withShell(home, async (t) => {
      await shellLine(t, 'ulimit -c 0');
      const before = await sttyOf(t, home, 'stty-before');
      const output = await recordOutput(t, home);
      await runReportingExit(t);
      await t.waitForText('FPS:');
      assert.equal((await t.modes()).alternate, 1);
      process.kill(await kavroPid(t), signal);
      const screen = await t.waitForText('KAVRO_EXIT=');
      assert.match(screen, new RegExp(`KAVRO_EXIT=${128 + number}\\b`));
      assert.deepEqual(await t.modes(), { alternate: 0, cursor: 1, mouseAny: 0, mouseButton: 0, mouseAll: 0, keypad: 0 });
      assert.equal(await sttyOf(t, home, 'stty-after'), before);
      assertAllModesOff(await waitForFile(output, allModesOff, 'every mode switched off'));
    });
  });
}

test('SIGTSTP gives the terminal back while stopped; fg takes it again and redraws', async () => {
  const home = signedInHome();
  await withShell(home, async (t) => {
    const before = await sttyOf(t, home, 'stty-before');
    const output = await recordOutput(t, home);
    await started(t);
    process.kill(await kavroPid(t), 'SIGTSTP');
    // The shell goes on with the line once the job stops (128 + SIGTSTP).
    await t.waitForText('KAVRO_EXIT=148');
    await waitForEmptyPrompt(t);
    assert.equal((await t.modes()).alternate, 0);
    assert.equal((await t.modes()).cursor, 1);
    assert.equal(await sttyOf(t, home, 'stty-stopped'), before);
    assertAllModesOff(await waitForFile(output, allModesOff, 'every mode switched off'));

    await t.type('fg');
    await t.keys('Enter');
    // The whole frame again, on the alternate screen.
    const screen = await t.waitFor((s) => /^ ⠅⠅ kavro v1\.0\.1 /.test(lines(s)[0] ?? '') && s.includes('FPS:'),
      { what: 'the frame drawn again' });
    assert.doesNotMatch(screen, /KAVRO_EXIT/);
    assert.equal((await t.modes()).alternate, 1);
    // Keys arrive one by one again (raw mode): no Enter needed.
    await t.press('C-o', (s) => s.includes('Launch Application'), { what: 'the launcher' });
    await t.press('Escape', (s) => !s.includes('Launch Application'), { what: 'the launcher to close' });
    await quit(t, { resumed: true });
    assert.equal((await t.modes()).alternate, 0);
    assert.equal(await sttyOf(t, home, 'stty-after'), before);
  });
});

test('a continuation after a stop it did not see switches the full screen on again', async () => {
  const home = signedInHome();
  await withShell(home, async (t) => {
    await switchToBash(t);
    await started(t);
    // SIGSTOP cannot be caught: the shell takes the terminal back as it was
    // (line mode) and prints over the frame.
    process.kill(await kavroPid(t), 'SIGSTOP');
    // Printed from where kavro's cursor was: the first letters may land on the frame's last cell.
    await t.waitForText('EXIT=147');
    await t.type('fg');
    await t.keys('Enter');
    // Drawn anew: what the shell printed over the frame is gone.
    await t.waitFor((s) => !s.includes('EXIT=147') && s.includes('FPS:'), { what: 'the frame drawn again' });
    await t.press('C-o', (s) => s.includes('Launch Application'), { what: 'the launcher' });
    await t.press('Escape', (s) => !s.includes('Launch Application'), { what: 'the launcher to close' });
    await quit(t, { resumed: true });
    assert.equal((await t.modes()).alternate, 0);
  });
});

test('without a terminal the full screen says it needs one', async () => {
  // A new session has no controlling terminal, as under ssh without -t.
  const home = signedInHome();
  const child = spawn(kavroBin(), ['--tui'], {
    cwd: home.home,
    env: kavroEnv({ home, double }),
    stdio: ['pipe', 'pipe', 'pipe'],
    detached: true,
  });
  child.stdin.end();
  let stdout = '';
  let stderr = '';
  child.stdout.on('data', (d) => { stdout += d; });
  child.stderr.on('data', (d) => { stderr += d; });
  const code = await new Promise((resolve) => child.on('close', resolve));
  assert.equal(code, 1);
  assert.equal(stderr, 'Error: the full-screen application needs a terminal, and standard input or output is not one (over ssh, pass -t)\n');
  assert.equal(stdout, '');
});

test('a terminal of size 0x0 at the start is drawn on once it is resized', async () => {
  await withShell(signedInHome(), async (t) => {
    await shellLine(t, 'stty rows 0 cols 0');
    await t.run(['--tui']);
    // Full-screen mode is on, and the program waits rather than ending.
    await waitForAlternate(t, 1);
    assert.doesNotMatch(await t.screen(), /KAVRO_EXIT/);
    await t.resize(90, 26);
    const screen = await t.waitFor((s) => /FPS: \d+ *$/.test(lines(s)[24] ?? ''), { what: 'the status bar of a 90x26 pane' });
    assert.match(lines(screen)[0], /^ ⠅⠅ kavro v1\.0\.1 /);
    await quit(t, { exit: '0' });
  });
});

test('the demo recipe signs in the full screen and the command line', async () => {
  const demo = spawn(path.join(REPO_ROOT, 'scripts', 'demo'), [], {
    cwd: REPO_ROOT,
    env: { PATH: process.env.PATH, HOME: os.tmpdir(), TMPDIR: os.tmpdir() },
    stdio: ['ignore', 'pipe', 'ignore'],
    detached: true,
  });
  const ended = new Promise((resolve) => demo.on('close', resolve));
  try {
    let printed = '';
    await new Promise((resolve, reject) => {
      demo.stdout.on('data', (d) => {
        printed += d;
        if (printed.includes('Press Ctrl-C to stop.')) resolve();
      });
      demo.on('close', () => reject(new Error(`the demo ended early:\n${printed}`)));
    });
    const fullScreen = printed.match(/scripts\/run --config (\S+) --tui/);
    assert.ok(fullScreen, printed);
    const conf = fullScreen[1];
    assert.match(printed, new RegExp(`scripts/run --config ${conf.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')} --info`));
    assert.equal(fs.statSync(conf).mode & 0o777, 0o600);
    assert.equal(fs.statSync(path.dirname(conf)).mode & 0o777, 0o700);

    // The command line, with the user's own (empty) home and that file.
    const home = makeHome();
    const info = await runKavro(['--config', conf, '--info'], { home });
    assert.equal(info.code, 0, info.stderr);
    assert.equal(JSON.parse(info.stdout).username, 'demo');

    // The full screen, without the variables: signed in from the file.
    await withShell(home, async (t) => {
      await started(t, ['--config', conf, '--tui']);
      await t.waitFor((s) => /demo @ /.test(lines(s)[0]), { what: 'the signed-in user in the header' });
      assert.doesNotMatch(await t.screen(), /not available yet/); // signed in: no explorer first
      await quit(t, { exit: '0' });
    }, { env: { KAVRO_API_ROOT: undefined, KAVRO_TOKEN: undefined } });

    process.kill(-demo.pid, 'SIGTERM');
    await ended;
    assert.equal(fs.existsSync(path.dirname(conf)), false, 'the private configuration is removed with the demo');
  } finally {
    try {
      process.kill(-demo.pid, 'SIGKILL');
    } catch {
      // already gone
    }
  }
});
