// The jobs window under tmux against the double: the list by keyboard, a run with an
// input file, the log and its reload, pausing two marked jobs (one refused), creating a
// job with its grammar typed in the chains pane and finished in a scripted $EDITOR, an
// edit that changes nothing, a job's page with its runs, and the terminal given back on
// quit.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { useDouble } from './helpers/double.mjs';
import { quit, shellHarness } from './helpers/shell.mjs';

const double = await useDouble();
const { signedInHome, withShell } = shellHarness(double);

function job(id, updated, extra = {}) {
  return {
    id, shortname: id, name: `${id} job`, type: 'chains', author: { username: 'demo' }, updated,
    last_run_status: 'success', enabled: 'true', schedule: '0 3 * * *', triggers: ['schedule'], ...extra,
  };
}

function seed() {
  double.state.jobs = {
    catalog: [
      job('nightly', '2024-06-03T00:00:00Z'),
      job('report', '2024-06-02T00:00:00Z', { last_run_status: 'failed' }),
      job('weekly', '2024-06-01T00:00:00Z'),
      job('theirs', '2024-06-04T00:00:00Z', { author: { username: 'ann' } }),
    ],
    records: {
      'demo/nightly': { files: { log: 'build started\nbuild done\n', 'config/type': 'chains', 'config/chains': 'step one' } },
      'demo/weekly': { files: {} },
    },
    runs: { nightly: { count: 3, everySeconds: 3600 } },
  };
}

function editorScript(home, script) {
  const file = path.join(home.home, 'edit.sh');
  fs.writeFileSync(file, `#!/bin/sh\n${script}\n`, { mode: 0o755 });
  return file;
}

test('-j --tui: move, run with an input, follow the log, pause two, create and edit', async () => {
  seed();
  const home = signedInHome();
  const input = path.join(home.home, 'input.csv');
  fs.writeFileSync(input, 'a,b\n1,2\n');
  const editor = editorScript(home, 'printf "\\nA -> B\\n" >> "$1"');
  await withShell(home, async (t) => {
    await t.run(['-j', '--tui']);
    let screen = await t.waitFor((s) => s.includes('JOB ID') && /›\s+nightly/.test(s) && s.includes('weekly'),
      { what: 'the jobs list' });
    assert.match(screen, /JOBS {2}MY {2}3 jobs {2}a:all/);
    assert.doesNotMatch(screen, /theirs/);

    await t.press('j', (s) => /›\s+report/.test(s), { what: 'the cursor on report' });
    await t.press('k', (s) => /›\s+nightly/.test(s), { what: 'the cursor back on nightly' });

    // A run with one input file, its output ignored.
    await t.press('R', (s) => s.includes(' RUN JOB ') && s.includes('@demo/nightly'), { what: 'the run dialog' });
    await t.type(input);
    await t.press('Enter', (s) => s.includes(`+ input.csv  ${input}`), { what: 'the input listed' });
    await t.keys('Tab');
    await t.press(['Right', 'Right'], (s) => s.includes('run the job and discard its returned artifact') &&
      /DESTINATION +not used/.test(s), { what: 'output IGNORE' });
    // Over the arguments (the destination passed over) to [RUN].
    await t.keys('Tab', 'Tab');
    await t.press('Enter', (s) => s.includes('Ran @demo/nightly · output ignored'), { what: 'the run outcome' });
    const received = double.state.jobs.runs_received;
    assert.equal(received.length, 1);
    assert.equal(received[0].job, 'demo/nightly');
    assert.deepEqual(received[0].parts.map((p) => [p.filename, p.text]), [['input.csv', 'a,b\n1,2\n']]);
    await t.press('Enter', (s) => !s.includes(' RUN JOB '), { what: 'the dialog to close' });

    // The log, then a reload that follows its end.
    screen = await t.press('L', (s) => s.includes('JOB LOG @demo/nightly') && s.includes('build done') && s.includes('● LOADED'),
      { what: 'the log viewer' });
    assert.match(screen, /\/v1\/users\/demo\/code\/jobs\/nightly\/log/);
    double.state.jobs.records['demo/nightly'].files.log = 'build started\nbuild done\ndeploy done\n';
    await t.press('R', (s) => s.includes('deploy done') && s.includes('1–4 / 4'), { what: 'the reloaded log' });
    await t.press('q', (s) => !s.includes('JOB LOG'), { what: 'the log to close' });

    // Two marked jobs paused; the service refuses one.
    double.inject({ method: 'POST', path: '/v1/users/demo/code/jobs/weekly/config/enabled', status: 403,
      body: { message: 'not allowed' } });
    await t.press('Space', (s) => s.includes('1 SELECTED'), { what: 'one mark' });
    await t.keys('j');
    await t.press('j', (s) => /›\s+weekly/.test(s), { what: 'the cursor on weekly' });
    await t.press('Space', (s) => s.includes('2 SELECTED'), { what: 'two marks' });
    screen = await t.press('P', (s) => s.includes('PAUSE JOBS') && s.includes('@demo/weekly'), { what: 'the pause dialog' });
    assert.match(screen, /@demo\/nightly/);
    screen = await t.press('Enter', (s) => s.includes('1 succeeded · 1 failed'), { what: 'both results' });
    assert.match(screen, /HTTP 403 Forbidden/);
    assert.equal(double.state.jobs.records['demo/nightly'].files['config/enabled'], 'paused');
    await t.press('Enter', (s) => !s.includes('PAUSE JOBS') && s.includes('1 SELECTED'),
      { what: 'the dialog to close, the refused job still marked' });

    // A new job (the refused job unmarked first: the marks' badge takes the footer).
    await t.press('Space', (s) => !s.includes('SELECTED'), { what: 'no marks' });
    await t.press('C', (s) => s.includes(' CREATE JOB ') && s.includes('A <- @kavro/extract'),
      { what: 'the job dialog with the example grammar' });
    await t.type('fresh-job');
    await t.keys('Tab', 'Tab', 'Tab', 'Tab', 'Tab');
    // The chains pane: typed lines, the line above by Ctrl+K, then the rest from $EDITOR.
    await t.press('Enter', (s) => s.includes('Enter newline · Esc close') && !s.includes('A <- @kavro/extract'),
      { what: 'the chains editor, empty' });
    await t.type('A <- @demo/step');
    await t.keys('Enter');
    await t.press('B', (s) => /│B *│/.test(s), { what: 'the second line' });
    await t.keys('C-k');
    await t.press('x', (s) => /│Ax <- @demo\/step *│/.test(s),
      { what: 'a letter typed on the line above, same column' });
    await t.press('E', (s) => /│A -> B *│/.test(s), { what: 'the grammar back from the editor' });
    await t.press('Escape', (s) => s.includes('Tab / Ctrl-j,k fields') && s.includes('Enter edit · Shift-E editor'),
      { what: 'the form again' });
    // Schedule, enabled, visibility, then [CREATE].
    await t.keys('Tab', 'Tab', 'Tab', 'Tab');
    await t.press('Enter', (s) => s.includes('Created @demo/fresh-job'), { what: 'the created notice' });
    assert.equal(double.state.jobs.records['demo/fresh-job'].files['config/chains'].replace(/\n+$/, ''),
      'Ax <- @demo/step\nB\nA -> B');
    // An edit that changes nothing.
    await t.keys('g');
    await t.press('g', (s) => /›\s+nightly/.test(s), { what: 'the cursor on the first job' });
    await t.press('E', (s) => s.includes(' EDIT JOB ') && s.includes('@demo/nightly  ·  ID and run history are preserved') &&
      /│step one *│/.test(s), { what: 'the edit dialog with its settings loaded' });
    // From NAME over eight positions to [SAVE].
    await t.keys('Tab', 'Tab', 'Tab', 'Tab', 'Tab', 'Tab', 'Tab', 'Tab');
    await t.press('Enter', (s) => s.includes('No changes to save'), { what: 'no changes' });
    await t.press('Escape', (s) => !s.includes('EDIT JOB'), { what: 'the list again' });
    await quit(t, { exit: '0', leavesAlternate: true });
  }, { width: 120, height: 36, env: { EDITOR: editor, VISUAL: undefined } });
});

test('-j NAME --tui opens the job page; runs expand and q walks back to the list', async () => {
  seed();
  await withShell(signedInHome(), async (t) => {
    await t.run(['-j', 'nightly', '--tui']);
    let screen = await t.waitFor((s) => s.includes('RUNS  3') && s.includes('LATEST FIRST') && s.includes('run-0'),
      { what: 'the job page with its runs' });
    assert.match(screen, /JOBS \/ @demo\/nightly/);
    assert.match(screen, /RUN HISTORY/);
    await t.press('j', (s) => /›\s+SUCCESS/.test(s), { what: 'the cursor on the second run' });
    screen = await t.press('l', (s) => s.includes('RUN · run-1'), { what: 'the run card' });
    assert.match(screen, /SOURCE +manual/);
    await t.press('q', (s) => !s.includes('RUN · run-1'), { what: 'the card to close' });
    await t.press('q', (s) => s.includes('JOB ID') && !s.includes('LATEST FIRST'), { what: 'the list' });
    await quit(t, { exit: '0', leavesAlternate: true });
  }, { width: 120, height: 36 });
});

// The chains pane of a new job's dialog, from which Shift-E hands the text to $EDITOR.
async function chainsPane(t) {
  await t.run(['-j', '--tui']);
  await t.waitFor((s) => s.includes('JOB ID') && /›\s+nightly/.test(s), { what: 'the jobs list' });
  await t.press('C', (s) => s.includes(' CREATE JOB ') && s.includes('A <- @kavro/extract'), { what: 'the job dialog' });
  await t.keys('Tab', 'Tab', 'Tab', 'Tab', 'Tab');
  await t.press('Enter', (s) => s.includes('Enter newline · Esc close'), { what: 'the chains pane' });
}

// A process as /proc shows it: none once it has gone (a zombie counts as gone).
function processState(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return fields[0] === 'Z' ? null : { ppid: Number(fields[1]), pgrp: Number(fields[2]) };
  } catch {
    return null;
  }
}

async function until(ready, what) {
  for (let i = 0; i < 2000; i++) {
    const value = ready();
    if (value) return value;
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
  throw new Error(`timed out waiting for ${what}`);
}

test('an editor that cannot start leaves no temporary file and says why', async () => {
  seed();
  const home = signedInHome();
  const tmp = fs.mkdtempSync(path.join(home.home, 'tmp-'));
  await withShell(home, async (t) => {
    await chainsPane(t);
    const screen = await t.press('E', (s) => s.includes('Failed to launch editor'), { what: 'the launch failure' });
    assert.match(screen, /no-such-editor/);
    assert.deepEqual(fs.readdirSync(tmp), []);
    await t.press('Escape', (s) => s.includes('Tab / Ctrl-j,k fields'), { what: 'the form again' });
    await t.press('Escape', (s) => !s.includes('CREATE JOB'), { what: 'the list again' });
    await quit(t, { exit: '0', leavesAlternate: true });
  }, { width: 120, height: 36, env: { EDITOR: path.join(home.home, 'no-such-editor'), VISUAL: undefined, TMPDIR: tmp } });
});

test('an editor still open when kavro is ended ends with it, and its untouched file goes', async () => {
  seed();
  const home = signedInHome();
  const tmp = fs.mkdtempSync(path.join(home.home, 'tmp-'));
  const started = path.join(home.home, 'editor-started');
  const editor = editorScript(home, `echo "$$ $1" > '${started}'\nexec sleep 600`);
  await withShell(home, async (t) => {
    await chainsPane(t);
    await t.keys('E');
    const [pid, file] = (await until(() => fs.existsSync(started) && fs.readFileSync(started, 'utf8').trim(),
      'the editor to start')).split(' ');
    assert.ok(fs.existsSync(file), 'the text is in the temporary file');
    assert.equal(path.dirname(file), tmp);
    const editorProcess = processState(pid);
    assert.equal(editorProcess.pgrp, Number(pid), 'the editor runs in a process group of its own');
    process.kill(editorProcess.ppid, 'SIGTERM');
    await t.waitForText('KAVRO_EXIT=143');
    await until(() => processState(pid) === null, 'the editor to end');
    assert.deepEqual(fs.readdirSync(tmp), []);
  }, { width: 120, height: 36, env: { EDITOR: editor, VISUAL: undefined, TMPDIR: tmp } });
});

test('-j -f with an unknown column says why the list is empty, not that there are no jobs', async () => {
  seed();
  await withShell(signedInHome(), async (t) => {
    await t.run(['-j', '-f', 'bogus=1', '--tui']);
    const screen = await t.waitFor((s) => s.includes('JOB ID') && /bogus/.test(s.split('\n').slice(2).join('\n')),
      { what: 'the filter error in the list' });
    assert.doesNotMatch(screen, /No jobs yet/);
    await quit(t, { exit: '0', leavesAlternate: true });
  });
});

test('-j -f status=failed shows its filter in the header until X clears it', async () => {
  seed();
  await withShell(signedInHome(), async (t) => {
    await t.run(['-j', '-f', 'status=failed', '--tui']);
    let screen = await t.waitFor((s) => s.includes('JOB ID') && /›\s+report/.test(s), { what: 'the filtered list' });
    assert.match(screen, /JOBS {2}MY {2}1 job {2}a:all {2}filter: status=failed · X clears/);
    assert.doesNotMatch(screen, /nightly|weekly/);

    screen = await t.press('X', (s) => /›\s+report/.test(s) && s.includes('nightly') && s.includes('weekly'),
      { what: 'every row back, the cursor still on report' });
    assert.match(screen, /JOBS {2}MY {2}3 jobs {2}a:all/);
    assert.doesNotMatch(screen, /filter:/);
    await quit(t, { exit: '0', leavesAlternate: true });
  });
});
