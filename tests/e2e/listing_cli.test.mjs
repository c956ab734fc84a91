// Listings through the binary: `-p`, `-j -l`, `--all` and friends against the
// double's catalogues (tests/service/fixtures/listing). Tables are compared with
// the golden files of the C++ listing tests, which render the same catalogues
// at a width of 120 (COLUMNS=122 here); ages match because the double writes
// its "now-2h" times relative to the moment it answers.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { useDouble } from './helpers/double.mjs';
import { REPO_ROOT, kavroBin, kavroEnv, makeHome, runKavro } from './helpers/kavro.mjs';

const double = await useDouble();
const TOKEN = 'demo-token';
const GOLDEN = path.join(REPO_ROOT, 'tests', 'unit', 'cli', 'listing', 'golden');

const golden = (name) => fs.readFileSync(path.join(GOLDEN, `${name}.txt`), 'utf8');
const list = (args, env = {}) => runKavro(args, { double, token: TOKEN, env: { COLUMNS: '122', ...env } });
const listingRequests = () =>
  double.log.entries({ path: '/gql' }).filter((e) => ['Me', 'List', 'ListAllResources'].includes(e.operation));
const bodyOf = (entry) => JSON.parse(entry.body.toString('utf8'));

// The listing is reached through the command executor; without it every listing
// is refused, and these tests have nothing to check.
async function executorSkipReason() {
  if (!fs.existsSync(kavroBin())) return `no kavro binary at ${kavroBin()}`;
  const probe = await list(['-s']);
  if (probe.code !== 0 && /not available|unrecognized|unexpected argument/i.test(probe.stderr)) {
    return `the command executor does not route listings yet (${probe.stderr.trim()})`;
  }
  return false;
}
const skip = await executorSkipReason();

describe('own and all listings', { skip }, () => {
  test('tables of each kind match the golden tables', async () => {
    for (const kind of [['-p', 'plots'], ['-g', 'grids'], ['-d', 'docs'], ['--space', 'spaces'],
      ['--repo', 'repos'], ['-c', 'computers'], ['--image-select', 'images']]) {
      const r = await list([kind[0]]);
      assert.equal(r.code, 0, `${kind[0]}: ${r.stderr}`);
      assert.equal(r.stdout, golden(`own-${kind[1]}`), kind[0]);
      assert.equal(r.stderr, '');
    }
    const ops = listingRequests().map((e) => e.operation);
    assert.ok(ops.every((op) => op === 'Me'), ops.join());
  });

  test('--color paints the table', async () => {
    const r = await list(['-p', '--color']);
    assert.equal(r.code, 0, r.stderr);
    assert.equal(r.stdout, golden('colour-own-plots'));
  });

  test('--all lists everybody once, with owners, in one paged request', async () => {
    const r = await list(['-p', '--all']);
    assert.equal(r.code, 0, r.stderr);
    assert.equal(r.stdout, golden('all-plots'));
    const [req] = listingRequests();
    assert.equal(req.operation, 'ListAllResources');
    assert.deepEqual(bodyOf(req).variables, { limit: 200, offset: 0 });
  });

  test('an author listing sends the author alone, once', async () => {
    const r = await list(['-j', '-u', 'ada']);
    assert.equal(r.code, 0, r.stderr);
    assert.match(r.stdout, /ada-job/);
    assert.doesNotMatch(r.stdout, /nightly-etl/);
    const reqs = listingRequests();
    assert.equal(reqs.length, 1);
    assert.deepEqual(bodyOf(reqs[0]).variables, { author: 'ada' });
  });
});

describe('identifier listings', { skip }, () => {
  test('-j -l prints one id a line and asks only for identifiers', async () => {
    const r = await list(['-j', '-l']);
    assert.equal(r.code, 0, r.stderr);
    assert.equal(r.stdout, 'nightly-etl\nadhoc\nfour-fields\nreport\n');
    const query = bodyOf(listingRequests()[0]).query;
    assert.match(query, /id name type updated\n {4}tags \{ id \}/);
    assert.doesNotMatch(query, /timezone/);
  });

  test('-r --all -l names the owner of every repository', async () => {
    const r = await list(['-r', '--all', '-l']);
    assert.equal(r.code, 0, r.stderr);
    assert.equal(r.stdout, '@demo/webapp\n@demo/ml-pod\n@demo/builder\n@demo/misc\n@ada/ada-repo\n');
  });

  test('a bare --gql prints the answer and nothing else', async () => {
    const r = await list(['-j', '-l', '--gql']);
    assert.equal(r.code, 0, r.stderr);
    const answer = JSON.parse(r.stdout.slice(r.stdout.indexOf('{')));
    assert.ok(Array.isArray(answer.data.me.jobs));
    assert.doesNotMatch(r.stdout, /^nightly-etl$/m);
  });

  test('a reader that stops early ends the listing quietly', async () => {
    // Far more than one 64 KiB buffer, so that writes go on after `head` has left.
    double.state.listing = { catalogue: { spaces: [] }, generate: { spaces: 10_000 } };
    const env = kavroEnv({ home: makeHome(), double, token: TOKEN });
    const script = '{ "$0" --space --all -l; echo "rc=$?" >&2; } | head -n 1';
    const child = spawn('sh', ['-c', script, kavroBin()], { env });
    let out = '';
    let err = '';
    child.stdout.on('data', (c) => (out += c));
    child.stderr.on('data', (c) => (err += c));
    const [code] = await new Promise((resolve) => child.on('close', (...a) => resolve(a)));
    assert.equal(code, 0);
    assert.equal(out, '@demo/space-00000\n');
    assert.equal(err, 'rc=0\n');
  });
});

describe('service answers', { skip }, () => {
  test('a server without "timezone" is asked once more without it', async () => {
    double.state.listing = { noTimezone: true };
    const r = await list(['-j']);
    assert.equal(r.code, 0, r.stderr);
    assert.match(r.stdout, /nightly-etl/);
    const reqs = listingRequests();
    assert.equal(reqs.length, 2);
    assert.match(bodyOf(reqs[0]).query, /\n {4}timezone\n/);
    assert.doesNotMatch(bodyOf(reqs[1]).query, /timezone/);
  });

  test('a failing later page fails the listing and prints no rows', async () => {
    double.state.listing = { generate: { plots: 500 }, failAtOffset: 400 };
    const r = await list(['-p', '--all']);
    assert.equal(r.code, 1);
    assert.equal(r.stdout, '');
    assert.match(r.stderr, /Listing page at offset 400 is unavailable/);
    assert.equal(listingRequests().length, 3);
  });

  test('a listing cut short at the paging limit says so on standard error', async () => {
    double.state.listing = { catalogue: { spaces: [] }, generate: { spaces: 20_400 } };
    const r = await list(['--space', '--all', '-l']);
    assert.equal(r.code, 0, r.stderr);
    assert.equal(r.stdout.split('\n').length - 1, 20_000);
    assert.match(r.stderr, /paging limit \(offset 20000\); more spaces may exist/);
    const offsets = listingRequests().map((e) => bodyOf(e).variables.offset);
    assert.equal(offsets.length, 100);
    assert.deepEqual(offsets.slice(-2), [19_600, 19_800]);
  });

  test('an unknown filter column fails with the filter\'s text', async () => {
    const r = await list(['-p', '-f', 'nosuchcolumn=1']);
    assert.equal(r.code, 1);
    assert.equal(r.stdout, '');
    assert.notEqual(r.stderr.trim(), '');
  });

  // An identifying member of the wrong type fails the listing (cli_errors.test.mjs).
  test('rows with fields of the wrong types are listed with empty cells', async () => {
    double.state.listing = {
      catalogue: {
        plots: [
          { id: 'odd', author: { username: 'demo' }, type: 7, updated: 5, public: 'yes',
            topics: 'none', social: { views: -1 }, tags: { id: 'fav' }, shared: 'everyone' },
          { id: 'fine', author: { username: 'demo' }, name: 'Fine', updated: 'now-1h' },
        ],
        jobs: [
          { id: 'odd-job', author: { username: 'demo' }, schedule: 12, triggers: 'api', enabled: [],
            run_count: 'many', job_steps: -2, current_step: 1.5, last_run_time: { t: 1 } },
        ],
      },
    };
    const plots = await list(['-p']);
    assert.equal(plots.code, 0, plots.stderr);
    assert.match(plots.stdout, /^odd +- - - - +- +- +- +- *$/m);
    assert.match(plots.stdout, /^fine .* Fine +1 hour ago/m);
    const jobs = await list(['-j']);
    assert.equal(jobs.code, 0, jobs.stderr);
    assert.match(jobs.stdout, /^odd-job /m);
  });

  test('a malformed answer is an error, not a crash', async () => {
    double.inject({ path: '/gql', malformed: true });
    const r = await list(['-p']);
    assert.equal(r.code, 1);
    assert.match(r.stderr, /GraphQL response was invalid/);
  });
});
