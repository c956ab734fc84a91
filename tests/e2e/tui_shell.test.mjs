// The full-screen shell under tmux: first start, launcher, command line, help,
// status bar, Ctrl+C, resizing and giving the terminal back.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { useDouble } from './helpers/double.mjs';
import { quit, shellHarness } from './helpers/shell.mjs';
import { makeHome } from './helpers/kavro.mjs';
import { lines } from './helpers/tmux.mjs';

const double = await useDouble();

const { signedInHome, withShell } = shellHarness(double);

async function started(t, args = ['--tui']) {
  await t.run(args);
  return t.waitForText('FPS:');
}

// Esc leaves a focused field of the explorer's sign-in form: the terminal
// cursor, shown only inside a focused field, goes away.
async function leaveField(t) {
  const cursorShown = async () => (await t.tmux('display', '-p', '-t', 'main', '#{cursor_flag}')).stdout.trim() === '1';
  if (!(await cursorShown())) return;
  await t.keys('Escape');
  const deadline = Date.now() + 30_000;
  while (await cursorShown()) {
    if (Date.now() > deadline) throw new Error('the field kept the terminal cursor after Esc');
    await new Promise((r) => setTimeout(r, 20));
  }
}

test('first start creates an owner-only kavro.conf and shows the shell', async () => {
  const home = makeHome();
  await withShell(home, async (t) => {
    await started(t);
    // No account yet: the first window is the explorer, which asks for a sign-in
    // with the user name field focused; Esc leaves the field for the shell's keys.
    await t.waitFor((s) => s.includes('[1:explore]') && s.includes('Login to kavro'), { what: 'the sign-in form' });
    await leaveField(t);
    const st = fs.statSync(home.configFile);
    assert.equal(st.mode & 0o777, 0o600);
    assert.equal(fs.statSync(path.dirname(home.configFile)).mode & 0o777, 0o700);
    assert.match(fs.readFileSync(home.configFile, 'utf8'), /\[profile:default\]/);
    const exit = await quit(t);
    assert.match(exit, /KAVRO_EXIT=0/);
  });
});

test('header and status bar show the user, the clock and the frame rate', async () => {
  await withShell(signedInHome(), async (t) => {
    const screen = await started(t);
    const rows = lines(screen);
    assert.match(rows[0], /^ ⠅⠅ kavro v1\.0\.1 /);
    assert.match(rows[0], /demo @ .*\| \d\d:\d\d:\d\d *$/); // capture-pane drops trailing blanks
    assert.doesNotMatch(screen, /not available yet/); // signed in: no explorer first
    assert.match(screen, /Message of the Day/); // no window yet
    const status = rows[28]; // row 29 of 30: the bottom row below it stays empty
    assert.match(status, /^ \[\d\d:\d\d\] /);
    assert.match(status, /FPS: \d+ *$/);
    await quit(t);
  });
});

test('the launcher opens, filters and opens the explorer', async () => {
  // An account without feature flags: the gated views are never offered.
  await withShell(signedInHome('ada-token', 'ada'), async (t) => {
    await started(t);
    // A frame may be caught half written: wait for the last row the test reads.
    let screen = await t.press('C-o', (s) => s.includes('Launch Application') && s.includes('Plots — Visualisations'),
      { what: 'the launcher' });
    assert.match(screen, /Explorer — Browse the Kavro API/);
    // Without the account's flags the gated rows are not offered.
    assert.doesNotMatch(screen, /Jobs — /);
    await t.type('explo');
    screen = await t.waitFor((s) => s.includes('> explo_') && s.includes('Explorer —') && !s.includes('Plots —'),
      { what: 'the filtered list' });
    assert.match(screen, /> explo_/);
    await t.keys('Enter');
    screen = await t.waitFor((s) => s.includes('[1] ada @') && s.includes(':explore]'), { what: 'the explorer window' });
    assert.doesNotMatch(screen, /Launch Application/);
    await t.press('C-o', (s) => s.includes('Launch Application'), { what: 'the launcher' });
    await t.press('Escape', (s) => !s.includes('Launch Application'), { what: 'the launcher to close' });
    await quit(t);
  });
});

test('":" runs commands and reports unknown ones in the header', async () => {
  await withShell(signedInHome(), async (t) => {
    await started(t);
    await t.type(':frobnicate');
    await t.keys('Enter');
    await t.waitForText('Unknown command: frobnicate');
    // The line stays open after an error, but without a window it is not drawn, so
    // closing it changes nothing on screen. Ctrl+C closes it with a byte that can't
    // merge with the ':' after it (Escape directly followed by ':' reads as Alt+: on a
    // legacy terminal). The help opening shows that the line was closed: a line left
    // open would have read "frobnicate:help" and reported it.
    await t.keys('C-c');
    await t.type(':help');
    await t.keys('Enter');
    await t.waitForText('kavro Help');
    await t.press('q', (s) => !s.includes('kavro Help'), { what: 'the help to close' });
    await t.type(':open');
    await t.keys('Enter');
    await t.waitForText('Launch Application');
    await t.press('Escape', (s) => !s.includes('Launch Application'), { what: 'the launcher to close' });
    await quit(t);
  });
});

test('the help overlay lists the bindings and searches them', async () => {
  await withShell(signedInHome(), async (t) => {
    await started(t);
    await t.type('?');
    // The frame is written top to bottom: with the box's bottom edge on screen, every row of
    // the overlay above it is there too (its title alone may be caught mid-frame).
    let screen = await t.waitFor((s) => s.includes('kavro Help') && s.includes('└'), { what: 'the whole help overlay' });
    assert.match(screen, /<C-o>\s+Open launcher|<C-o>\s+\S/);
    assert.match(screen, /Close window/);
    await t.type('/next');
    await t.waitFor((s) => s.includes('┤ /next ├') && /Next window/.test(s) && !/Close window/.test(s),
      { what: 'the search for "next"' });
    await t.press('Escape', (s) => s.includes('Close window') && !s.includes('/next'), { what: 'search mode to end' });
    await t.press('q', (s) => !s.includes('kavro Help'), { what: 'the help to close' });
    await quit(t);
  });
});

test('Ctrl+C closes the launcher first, and quits when no window is open', async () => {
  await withShell(signedInHome(), async (t) => {
    await started(t);
    await t.press('C-o', (s) => s.includes('Launch Application'), { what: 'the launcher' });
    await t.press('C-c', (s) => !s.includes('Launch Application') && s.includes('FPS:'), { what: 'the launcher to close' });
    // Not a wait for an effect: two presses within 500 ms are a double press, which
    // quits anyway. The first press was handled before the launcher closed on screen,
    // so after this pause the next one is read as a single press whatever the load.
    await new Promise((r) => setTimeout(r, 700));
    await t.keys('C-c');
    const screen = await t.waitForText('KAVRO_EXIT=0');
    assert.match(screen, /KAVRO_EXIT=0/);
  });
});

test('a resized terminal is redrawn at its new size', async () => {
  await withShell(signedInHome(), async (t) => {
    await started(t);
    await t.resize(60, 20);
    const screen = await t.waitFor((s) => {
      const rows = lines(s);
      return rows.length >= 19 && /FPS: \d+ *$/.test(rows[18] ?? '') && (rows[18] ?? '').length <= 60;
    }, { what: 'the status bar at row 19 of a 60x20 pane' });
    assert.match(lines(screen)[0], /\d\d:\d\d:\d\d *$/);
    await quit(t);
  });
});

test('quitting gives the terminal back: prompt visible, normal screen, no leftover modes', async () => {
  await withShell(signedInHome(), async (t) => {
    await started(t);
    assert.equal((await t.modes()).alternate, 1);
    const screen = await quit(t);
    assert.match(screen, /KAVRO_EXIT=0/);
    const modes = await t.modes();
    assert.deepEqual(modes, { alternate: 0, cursor: 1, mouseAny: 0, mouseButton: 0, mouseAll: 0, keypad: 0 });
    // The shell still reads lines normally (raw mode is off).
    await t.type('echo back-to-normal');
    await t.keys('Enter');
    await t.waitForText('\nback-to-normal');
  });
});

test('--debug writes an owner-only log.txt in the record format, without the token', async () => {
  const token = 'tok-e2e-SECRET-42';
  const home = signedInHome(token);
  await withShell(home, async (t) => {
    await started(t, ['--tui', '--debug']);
    // The frame statistics are written about once a second.
    const logFile = path.join(home.home, 'log.txt');
    const deadline = Date.now() + 30_000;
    while (!(fs.existsSync(logFile) && fs.readFileSync(logFile, 'utf8').includes('ui: frames='))) {
      if (Date.now() > deadline) throw new Error(`no statistics record in ${logFile}`);
      await new Promise((r) => setTimeout(r, 100));
    }
    await t.press('C-o', (s) => s.includes('Launch Application'), { what: 'the launcher' });
    await t.type('plots');
    await t.keys('Enter');
    await t.waitFor((s) => s.includes('PLOT ID') && s.includes('sales-q1'), { what: 'the plots window' });
    await quit(t);
    assert.equal(fs.statSync(logFile).mode & 0o777, 0o600);
    const text = fs.readFileSync(logFile, 'utf8');
    assert.ok(!text.includes(token), 'the token must never reach the log');
    for (const line of text.trimEnd().split('\n')) {
      assert.match(line, /^\d\d:\d\d:\d\d \[(ERROR|WARN|INFO|DEBUG)\] /, line);
      if (line.includes('[DEBUG]')) assert.match(line, /^\d\d:\d\d:\d\d \[DEBUG\] \(\d+\) [\w:]+: /, line);
    }
    assert.match(text, /\[DEBUG\] \(\d+\) kavro::performance: ui: frames=\d+ poll_max_ms=\d+\.\d{3} frame_max_ms=\d+\.\d{3} dispatched_input_to_frame_max_ms=\d+\.\d{3}/);
  });
});

test('--debug in a read-only directory fails before the screen changes', {
  skip: process.getuid?.() === 0 ? 'root writes to read-only directories' : false,
}, async () => {
  const home = signedInHome();
  const dir = path.join(home.home, 'ro');
  fs.mkdirSync(dir, { mode: 0o500 });
  await withShell(home, async (t) => {
    await t.run(['--tui', '--debug']);
    const screen = await t.waitForText('KAVRO_EXIT=');
    assert.match(screen, /Error: Permission denied \(os error 13\)/);
    assert.match(screen, /KAVRO_EXIT=1/);
    assert.equal((await t.modes()).alternate, 0);
  }, { cwd: dir });
});

test('the session check grants the views of the account and names its user', async () => {
  // The configuration names another user; the service's answer wins.
  await withShell(signedInHome('demo-token', 'someone-else'), async (t) => {
    await started(t);
    await t.waitFor((s) => /demo @ /.test(lines(s)[0]), { what: 'the user name of the session' });
    await t.keys('C-o');
    // The launcher's frame may be caught half written: wait for its last gated entry.
    const screen = await t.waitFor((s) => /Spaces — /.test(s) && /Repos — |Repositories — /.test(s),
      { what: 'the gated entries of the launcher' });
    assert.match(screen, /Jobs — /);
    await t.press('Escape', (s) => !s.includes('Launch Application'), { what: 'the launcher to close' });
    await quit(t);
  });
});

test('a start for a gated view waits for the session check, then opens it', async () => {
  await withShell(signedInHome(), async (t) => {
    await started(t, ['--tui', '-j']);
    // The jobs view opening at all shows that the check granted "f_jobs".
    await t.waitForText('JOB ID');
    await quit(t);
  });
});

test('a failed session check says why the requested view is missing', async () => {
  await withShell(signedInHome('not-a-known-token', 'demo'), async (t) => {
    const screen = await started(t, ['--tui', '-j']);
    // The double refuses the token: the header carries the service's advice. The wait
    // covers the whole notice, since a frame can be caught with its row half written.
    const advice = /Jobs cannot open yet: ! Your kavro token is invalid or has expired\. Re-authenticate with: kavro --init/;
    const notice = await t.waitFor((s) => advice.test(s), { what: 'the notice with its advice' });
    assert.match(lines(notice)[0], advice);
    assert.doesNotMatch(screen, /not available yet/);
    await quit(t);
  }, { width: 200 });
});

test('the explorer comes first when the profile cannot sign in or a path is given', async () => {
  const cases = [
    { what: 'a token of blanks', config: `[general]\nprofile = default\napi_root = ${double.url}\n\n[profile:default]\ntoken =    \nusername = demo\n`, args: ['--tui'] },
    { what: 'no [general] section', config: `[profile:default]\ntoken = demo-token\n`, args: ['--tui'] },
    { what: 'an API path', config: null, args: ['--tui', '--path', '/users/demo'] },
  ];
  for (const c of cases) {
    const home = c.config === null ? signedInHome() : makeHome();
    if (c.config !== null) home.writeConfig(c.config);
    await withShell(home, async (t) => {
      const screen = await started(t, c.args);
      // The sign-in form or the tree; Esc leaves a focused field of the form.
      await t.waitFor((s) => s.includes('[1:explore]') && (s.includes('Login to kavro') || s.includes('[1] demo @')),
        { what: c.what });
      await leaveField(t);
      assert.match(screen, /FPS:/);
      await quit(t);
    });
  }
});

test('bindings of the configuration file replace the built-in ones', async () => {
  const home = makeHome();
  home.writeConfig(`[general]\nprofile = default\napi_root = ${double.url}\n\n[profile:default]\ntoken = demo-token\nusername = demo\n\n` +
    `[app:shell.bindings.global]\n<C-o> = 'shell::help'\n<C-x> = shell::openLauncher\n<C-y> = "no::suchAction"\n`);
  await withShell(home, async (t) => {
    await started(t);
    await t.press('C-o', (s) => s.includes('kavro Help'), { what: 'the help from <C-o>' });
    await t.press('q', (s) => !s.includes('kavro Help'), { what: 'the help to close' });
    await t.press('C-x', (s) => s.includes('Launch Application'), { what: 'the launcher from <C-x>' });
    await t.press('Escape', (s) => !s.includes('Launch Application'), { what: 'the launcher to close' });
    await quit(t);
  });
});
