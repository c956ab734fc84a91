// Files a transfer would replace, under tmux against the double: a job's output into a
// local folder that holds its name, a space folder downloaded over a local folder, a
// download racing a local edit, and an upload racing another client. Each is named before
// Enter replaces it, or refused and named after; a held job output is kept or removed on
// every way out; and closing the last window mid-upload waits for the upload, saying what
// was not sent.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { PASS } from '../service/lib/http.mjs';
import { useDouble } from './helpers/double.mjs';
import { kavroPid, quit, shellHarness } from './helpers/shell.mjs';

const double = await useDouble();
const { signedInHome, withShell } = shellHarness(double);

// A promise of the double's, bounded like the screen waits.
function within(promise, what) {
  let timer;
  const expired = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`timed out waiting for ${what}`)), 30_000);
  });
  return Promise.race([promise, expired]).finally(() => clearTimeout(timer));
}

// The screen as one line: a dialog's wrapped text read across its borders.
const flat = (s) => s.replace(/│/g, ' ').replace(/\s+/g, ' ');

const treeTitle = (s) => { const row = s.split('\n')[1]; return row.slice(0, row.indexOf('┐')); };

function spaceFolder(name, children) {
  double.state.spaces.spaces['alice/notes'].root.children[name] = { type: 'dir', children };
}

function remoteFile(folder, name) {
  const node = double.state.spaces.spaces['alice/notes'].root.children[folder]?.children?.[name];
  if (!node) return undefined;
  return node.content ?? Buffer.from(node.bytes ?? '', 'base64').toString('utf8');
}

// The open space alice/notes with the local pane beside it, the tree's cursor on `row`
// (found by the tree search).
async function openSpaceAt(t, row) {
  await t.run(['-s', '--tui']);
  await t.waitForText('No spaces belong to this account');
  await t.press('a', (s) => s.includes('@alice/notes'), { what: 'every space' });
  await t.press('S-Enter', (s) => s.includes(' SPACE @alice/notes/') && s.includes('readme.md'), { what: 'the open space' });
  await t.press('s', (s) => s.includes(' LOCAL '), { what: 'the local pane' });
  await t.press('/', (s) => s.includes('search:'), { what: 'the tree search' });
  await t.type(row);
  await t.waitFor((s) => new RegExp(`> [├└]── [^│]*${row}`).test(s) && !s.includes('a.txt'), { what: 'the search hit' });
  await t.press('Enter', (s) => !s.includes('search:'), { what: 'the search to close' });
}

// The download dialog of the tree's row, checked, into the home folder (the local pane's
// cursor on "..").
async function askDownloadHere(t) {
  await t.press('C-l', (s) => !treeTitle(s).includes('ACTIVE'), { what: 'the local pane focused' });
  const inHome = (s) => !/LOCAL \S*\/\.config/.test(s);
  if (!inHome(await t.screen())) await t.press('k', inHome, { what: 'the cursor on ..' });
  await t.press('C-h', (s) => treeTitle(s).includes('ACTIVE'), { what: 'the tree focused' });
  return t.press('M', (s) => s.includes('DOWNLOAD TO LOCAL') && s.includes('CONFIRM TRANSFER'),
    { what: 'the download dialog, checked' });
}

// The local pane focused, the cursor on its row `name`, marked.
async function markLocal(t, name) {
  await t.press('C-l', (s) => !treeTitle(s).includes('ACTIVE'), { what: 'the local pane focused' });
  const cursorLines = (s) => (s.match(/> [├└]── [^│]*/g) ?? []).join('|');
  const onIt = (s) => new RegExp(`> [├└]── \\+ ${name}/`).test(s);
  for (let i = 0; i < 12 && !onIt(await t.screen()); i++) {
    const screen = await t.screen();
    await t.keys('j');
    await t.waitFor((s) => cursorLines(s) !== cursorLines(screen), { what: 'the cursor to move' });
  }
  await t.press('Space', (s) => new RegExp(`● [├└]── \\+ ${name}/`).test(s), { what: `${name} marked` });
}

// A job whose output is named nightly-etl.txt, run into the folder outdir that holds a
// file of that name.
function jobIntoOutdir(home) {
  double.state.jobs = {
    catalog: [{ id: 'nightly', shortname: 'nightly', name: 'nightly job', type: 'chains', author: { username: 'demo' },
      updated: '2024-06-03T00:00:00Z', last_run_status: 'success', enabled: 'true', schedule: '0 3 * * *',
      triggers: ['schedule'] }],
    records: { 'demo/nightly': { files: {} } },
    output: { body: 'fresh output\n', headers: { 'content-disposition': 'attachment; filename=nightly-etl.txt' } },
  };
  fs.mkdirSync(path.join(home.home, 'outdir'));
  fs.writeFileSync(path.join(home.home, 'outdir', 'nightly-etl.txt'), 'kept\n');
  fs.writeFileSync(path.join(home.home, 'input.csv'), 'a,b\n');
}

// The run dialog's question, asked once the job ran: its output waits for the answer.
async function askJobOutput(t, home) {
  await t.run(['-j', '--tui']);
  await t.waitFor((s) => s.includes('JOB ID') && /›\s+nightly/.test(s), { what: 'the jobs list' });
  await t.press('R', (s) => s.includes(' RUN JOB '), { what: 'the run dialog' });
  await t.type(path.join(home.home, 'input.csv'));
  await t.press('Enter', (s) => s.includes('+ input.csv'), { what: 'the input listed' });
  await t.keys('Tab', 'Tab');
  await t.type('outdir');
  await t.waitFor((s) => /DESTINATION +outdir/.test(s), { what: 'the destination typed' });
  await t.keys('Tab', 'Tab');
  return t.press('Enter', (s) => flat(s).includes('Enter again to replace it'), { what: 'the question' });
}

// Every case: what is there before, the keys up to the question, what the question
// shows, what happens meanwhile, and what Enter leaves.
const cases = [
  {
    name: 'job output into a local folder holding its name',
    setup: jobIntoOutdir,
    ask: askJobOutput,
    dialog: ' RUN JOB ',
    named: /The output replaces the existing file outdir\/nightly-etl\.txt · Enter again to replace it/,
    done: 'Ran @demo/nightly · wrote outdir/nightly-etl.txt',
    file: (home) => fs.readFileSync(path.join(home.home, 'outdir', 'nightly-etl.txt'), 'utf8'),
    before: 'kept\n',
    after: 'fresh output\n',
    check: () => assert.equal(double.state.jobs.runs_received.length, 1, 'the job ran once'),
  },
  {
    name: 'job output into a folder whose file changed before Enter',
    setup: jobIntoOutdir,
    ask: askJobOutput,
    dialog: ' RUN JOB ',
    named: /The output replaces the existing file outdir\/nightly-etl\.txt · Enter again to replace it/,
    meanwhile: (home) => fs.writeFileSync(path.join(home.home, 'outdir', 'nightly-etl.txt'), 'edited by hand\n'),
    done: 'outdir/nightly-etl.txt, changed since it was named · Enter again to replace it',
    file: (home) => fs.readFileSync(path.join(home.home, 'outdir', 'nightly-etl.txt'), 'utf8'),
    before: 'edited by hand\n',
    after: 'edited by hand\n',
    // Asked again about the file as it is now, Enter replaces it; the job ran once.
    async then(t, home) {
      await t.press('Enter', (s) => flat(s).includes('Ran @demo/nightly · wrote outdir/nightly-etl.txt'),
        { what: 'the output in place' });
      assert.equal(fs.readFileSync(path.join(home.home, 'outdir', 'nightly-etl.txt'), 'utf8'), 'fresh output\n');
      assert.equal(double.state.jobs.runs_received.length, 1, 'the job ran once');
    },
  },
  {
    name: 'a space folder downloaded over a local folder',
    setup(home) {
      spaceFolder('data', { 'sales.csv': { type: 'file', content: 'remote,sales\n' } });
      fs.mkdirSync(path.join(home.home, 'data'));
      fs.writeFileSync(path.join(home.home, 'data', 'sales.csv'), 'local,sales\n');
      fs.writeFileSync(path.join(home.home, 'data', 'notes.txt'), 'only here\n');
    },
    async ask(t) {
      await openSpaceAt(t, 'data');
      return askDownloadHere(t);
    },
    dialog: 'DOWNLOAD TO LOCAL',
    named: /replaces \S*\/data\/sales\.csv/,
    unnamed: /notes\.txt/,
    done: 'Enter/q close',
    file: (home) => fs.readFileSync(path.join(home.home, 'data', 'sales.csv'), 'utf8'),
    before: 'local,sales\n',
    after: 'remote,sales\n',
  },
  {
    name: 'a space folder downloaded while a local file appears in it',
    setup(home) {
      spaceFolder('data', { 'sales.csv': { type: 'file', content: 'remote,sales\n' },
        'fresh2.txt': { type: 'file', content: 'remote fresh\n' } });
      fs.mkdirSync(path.join(home.home, 'data'));
      fs.writeFileSync(path.join(home.home, 'data', 'sales.csv'), 'local,sales\n');
    },
    async ask(t) {
      await openSpaceAt(t, 'data');
      return askDownloadHere(t);
    },
    dialog: 'DOWNLOAD TO LOCAL',
    named: /replaces \S*\/data\/sales\.csv/,
    unnamed: /fresh2/,
    meanwhile: (home) => fs.writeFileSync(path.join(home.home, 'data', 'fresh2.txt'), 'mine\n'),
    done: 'data/fresh2.txt was created meanwhile',
    file: (home) => fs.readFileSync(path.join(home.home, 'data', 'fresh2.txt'), 'utf8'),
    before: 'mine\n',
    after: 'mine\n',
    check: (screen, home) => {
      assert.doesNotMatch(screen, /✓ {2}DIR/);
      assert.equal(fs.readFileSync(path.join(home.home, 'data', 'sales.csv'), 'utf8'), 'remote,sales\n');
    },
  },
  {
    name: 'a file the download named, changed before Enter',
    setup(home) {
      fs.writeFileSync(path.join(home.home, 'readme.md'), 'old\n');
    },
    async ask(t) {
      await openSpaceAt(t, 'readme');
      return askDownloadHere(t);
    },
    dialog: 'DOWNLOAD TO LOCAL',
    named: /replaces \S*\/readme\.md/,
    meanwhile: (home) => fs.writeFileSync(path.join(home.home, 'readme.md'), 'edited by hand\n'),
    done: '1 file changed since named · Enter asks again',
    file: (home) => fs.readFileSync(path.join(home.home, 'readme.md'), 'utf8'),
    before: 'edited by hand\n',
    after: 'edited by hand\n',
    check: (screen) => assert.match(flat(screen), /readme\.md changed since it was named/),
    // Asked again, the file as it is now is named, and Enter replaces it.
    async then(t, home) {
      const screen = await t.press('Enter', (s) => s.includes('DOWNLOAD TO LOCAL') && s.includes('CONFIRM TRANSFER'),
        { what: 'the question asked again' });
      assert.match(flat(screen), /replaces \S*\/readme\.md/);
      await t.press('Enter', (s) => flat(s).includes('Enter/q close'), { what: 'the download done' });
      assert.equal(fs.readFileSync(path.join(home.home, 'readme.md'), 'utf8'), '# Notes\n');
    },
  },
  {
    name: 'an upload racing another client',
    setup(home) {
      fs.mkdirSync(path.join(home.home, 'fresh'));
      fs.writeFileSync(path.join(home.home, 'fresh', 'fresh1.txt'), 'mine 1\n');
      fs.writeFileSync(path.join(home.home, 'fresh', 'fresh2.txt'), 'mine 2\n');
    },
    async ask(t) {
      await openSpaceAt(t, 'readme');
      await markLocal(t, 'fresh');
      return t.press('M', (s) => s.includes('UPLOAD TO SPACE') && s.includes('CONFIRM TRANSFER'),
        { what: 'the upload dialog, checked' });
    },
    dialog: 'UPLOAD TO SPACE',
    unnamed: /replaces/,
    // Another client creates one of the files after the check.
    meanwhile: () => spaceFolder('fresh', { 'fresh2.txt': { type: 'file', content: 'theirs\n' } }),
    done: 'not uploaded: /fresh/fresh2.txt was created meanwhile',
    file: () => remoteFile('fresh', 'fresh2.txt'),
    before: 'theirs\n',
    after: 'theirs\n',
    check: (screen) => {
      assert.doesNotMatch(screen, /✓ {2}DIR/);
      assert.equal(remoteFile('fresh', 'fresh1.txt'), 'mine 1\n', 'the rest of the folder went');
    },
  },
];

for (const c of cases) {
  test(`a replaced file is named first: ${c.name}`, async () => {
    const home = signedInHome();
    c.setup(home);
    await withShell(home, async (t) => {
      let screen = await c.ask(t, home);
      if (c.named) assert.match(flat(screen), c.named);
      if (c.unnamed) assert.doesNotMatch(screen, c.unnamed);
      c.meanwhile?.(home);
      assert.equal(c.file(home), c.before, 'nothing replaced before Enter');
      screen = await t.press('Enter', (s) => flat(s).includes(c.done), { what: 'the transfer done' });
      assert.equal(c.file(home), c.after);
      c.check?.(screen, home);
      await c.then?.(t, home);
      await t.press('Escape', (s) => !s.includes(c.dialog), { what: 'the dialog to close' });
      await quit(t, { exit: '0' });
    }, { width: 120, height: 34 });
  });
}

// The output held while its question is open never stays behind as a hidden file, on any
// way out; Esc keeps it beside the old file under a free name and says where. A file an
// earlier kavro left there when it was killed goes with the next run into the folder.
const waysOut = [
  {
    name: 'Esc',
    async leave(t) {
      await t.press('Escape', (s) => flat(s).includes('kept as outdir/nightly-etl (1).txt'), { what: 'where it was kept' });
      await quit(t, { exit: '0' });
    },
    files: ['nightly-etl (1).txt', 'nightly-etl.txt'],
  },
  // Closing the window or quitting the program leaves nobody to answer: the output is kept
  // as Esc keeps it, and the program says where as it ends.
  ...[':quit', ':close'].map((command) => ({
    name: command,
    async leave(t) {
      await t.type(command);
      await t.keys('Enter');
      const screen = flat(await t.waitForText('KAVRO_EXIT=0'));
      await t.waitForPrompt();
      assert.match(screen, /kavro: Output of @demo\/nightly kept as \S*outdir\/nightly-etl \(1\)\.txt · \S*outdir\/nightly-etl\.txt left as it was/);
    },
    files: ['nightly-etl (1).txt', 'nightly-etl.txt'],
  })),
  ...['SIGTERM', 'SIGHUP'].map((signal) => ({
    name: signal,
    async leave(t) {
      process.kill(await kavroPid(t), signal);
      await t.waitForText('KAVRO_EXIT=');
      await t.waitForPrompt();
    },
    files: ['nightly-etl.txt'],
  })),
];

for (const way of waysOut) {
  test(`a held job output does not stay behind: ${way.name}`, async () => {
    const home = signedInHome();
    jobIntoOutdir(home);
    const outdir = path.join(home.home, 'outdir');
    const leftover = path.join(outdir, '.kavro-output\\0123abcd');
    fs.writeFileSync(leftover, 'an earlier run\'s\n');
    const longAgo = new Date(Date.now() - 5 * 60_000);
    fs.utimesSync(leftover, longAgo, longAgo);
    await withShell(home, async (t) => {
      await askJobOutput(t, home);
      const held = fs.readdirSync(outdir).filter((name) => name.startsWith('.kavro-output'));
      assert.equal(held.length, 1, `only the output held now: ${held}`);
      assert.notEqual(held[0], '.kavro-output\\0123abcd');
      await way.leave(t);
    }, { width: 120, height: 34 });
    assert.deepEqual(fs.readdirSync(outdir).sort(), way.files);
    assert.equal(fs.readFileSync(path.join(outdir, 'nightly-etl.txt'), 'utf8'), 'kept\n');
    if (way.files.includes('nightly-etl (1).txt')) {
      assert.equal(fs.readFileSync(path.join(outdir, 'nightly-etl (1).txt'), 'utf8'), 'fresh output\n');
    }
  });
}

test('closing the last window mid-upload waits for it and says what was not sent', async () => {
  const home = signedInHome();
  fs.mkdirSync(path.join(home.home, 'slow'));
  fs.writeFileSync(path.join(home.home, 'slow', 'a.txt'), 'a\n');
  fs.writeFileSync(path.join(home.home, 'slow', 'b.txt'), 'b\n');
  // The first file's answer waits until the window is closed; the second is refused.
  let release;
  const released = new Promise((r) => { release = r; });
  let reached;
  const arrived = new Promise((r) => { reached = r; });
  const remove = double.route('PUT', '/v1/users/alice/code/spaces/notes/content/slow/a.txt', async () => {
    reached();
    await released;
    return PASS;
  });
  double.inject({ method: 'PUT', path: '/v1/users/alice/code/spaces/notes/content/slow/b.txt', status: 500 });
  try {
    await withShell(home, async (t) => {
      await openSpaceAt(t, 'readme');
      await markLocal(t, 'slow');
      await t.press('M', (s) => s.includes('UPLOAD TO SPACE') && s.includes('CONFIRM TRANSFER'), { what: 'the upload dialog' });
      await t.press('Enter', (s) => s.includes('Transferring…'), { what: 'the upload under way' });
      await within(arrived, 'the first file to reach the double');
      await t.press('C-c', (s) => s.includes('Finishing what the closed windows sent'), { what: 'the wait said' });
      release();
      const screen = await t.waitForText('KAVRO_EXIT=0');
      assert.match(screen.replace(/\s+/g, ' '),
        /kavro: Could not upload \/slow\/b\.txt \(HTTP 500 Internal Server Error\): injected failure/);
      assert.equal(remoteFile('slow', 'a.txt'), 'a\n', 'the file under way was sent');
    }, { width: 120, height: 34 });
  } finally {
    release();
    remove();
  }
});
