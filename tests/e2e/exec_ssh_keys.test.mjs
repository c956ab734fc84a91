// SSH key upload: the four requests, created versus updated, refusals of the key text,
// and a failure in one metadata step.

import assert from 'node:assert/strict';
import os from 'node:os';
import { describe, test } from 'node:test';
import { useDouble } from './helpers/double.mjs';
import { runKavro } from './helpers/kavro.mjs';

const double = await useDouble();
const TOKEN = 'demo-token';
const KEY = 'ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIGq2kHoVt0oLJ2nD7eRzXcT1aX2M5Pq3s8v8a8b8c8d8';
const upload = (args, input, opts = {}) => runKavro(['--add-ssh-key', ...args], { double, token: TOKEN, input, ...opts });
const keys = () => double.state.ssh_keys?.demo ?? {};
const requests = () => double.log.entries({ path: /^\/v1\/admin\/keys/ }).map((e) => `${e.method} ${e.path}`);

describe('SSH key upload', () => {
  test('a new key is created under its comment, with name and summary', async () => {
    const r = await upload([], `${KEY} Alice Laptop\n`);
    assert.equal(r.code, 0, r.stderr);
    assert.equal(r.stdout, ' ✓ SSH key "alice-laptop" created successfully\n');
    assert.deepEqual(requests(), [
      'PUT /v1/admin/keys/alice-laptop',
      'POST /v1/admin/keys/alice-laptop/key',
      'POST /v1/admin/keys/alice-laptop/name',
      'POST /v1/admin/keys/alice-laptop/summary',
    ]);
    assert.deepEqual(keys()['alice-laptop'], {
      key: `${KEY} Alice Laptop`,
      name: 'Alice Laptop',
      summary: `Key created from ${os.hostname()} with kavro cli v1.0.1`,
    });
    for (const e of double.log.entries({ method: 'POST' })) assert.equal(e.headers['content-type'], 'text/plain');
  });

  test('uploading again reports an update, and an ID wins over the comment', async () => {
    assert.equal((await upload([], `${KEY} Alice Laptop`)).code, 0);
    const again = await upload([], `${KEY} Alice Laptop`);
    assert.equal(again.code, 0, again.stderr);
    assert.equal(again.stdout, ' ✓ SSH key "alice-laptop" updated successfully\n');
    assert.match(keys()['alice-laptop'].summary, /^Key updated from /);

    double.state.ssh_keys = {};
    const named = await upload(['Work.Key@Home'], `${KEY} Alice Laptop`);
    assert.equal(named.code, 0, named.stderr);
    assert.equal(named.stdout, ' ✓ SSH key "work-key-home" created successfully\n');
    assert.equal(keys()['work-key-home'].name, 'Work.Key@Home');
  });

  test('colours mark the success line when asked for', async () => {
    const r = await upload(['--color'], `${KEY} c`);
    assert.equal(r.code, 0, r.stderr);
    assert.equal(r.stdout, '\x1b[92m ✓ \x1b[39mSSH key "\x1b[96mc\x1b[39m" created successfully\n');
  });

  test('a failed metadata step is reported after the key material went up', async () => {
    double.inject({ method: 'POST', path: '/v1/admin/keys/k/name', status: 500, body: { message: ' name store down ' } });
    const one = await upload(['k'], KEY);
    assert.equal(one.code, 1);
    assert.equal(one.stdout, '');
    assert.equal(one.stderr,
      'SSH key material was uploaded, but metadata configuration failed: Could not set SSH key name (HTTP 500): name store down\n');
    // The summary is still set.
    assert.equal(double.log.entries({ method: 'POST', path: '/v1/admin/keys/k/summary' }).length, 1);
    assert.equal(keys().k.key, KEY);

    double.clearInjections();
    double.inject({ method: 'POST', path: '/v1/admin/keys/k/name', status: 502, body: '' });
    double.inject({ method: 'POST', path: '/v1/admin/keys/k/summary', status: 400, body: { message: 'too long' } });
    const both = await upload(['k'], KEY);
    assert.equal(both.code, 1);
    assert.equal(both.stderr,
      'SSH key material was uploaded, but metadata configuration failed: Could not set SSH key name (HTTP 502); '
      + 'Could not set SSH key summary (HTTP 400): too long\n');
  });

  test('refused creation and refused key text', async () => {
    double.inject({ method: 'PUT', path: '/v1/admin/keys/k', status: 403, body: { message: 'keys are locked' } });
    const refused = await upload(['k'], KEY);
    assert.equal(refused.code, 1);
    assert.equal(refused.stderr, 'Error: Failed to create SSH key: keys are locked\n');
    assert.deepEqual(requests(), ['PUT /v1/admin/keys/k']);
    double.clearInjections();

    const invalid = await upload(['k'], 'not a key at all');
    assert.equal(invalid.code, 1);
    assert.equal(invalid.stderr, 'Error: Failed to add SSH key: Failure: the key text is not an OpenSSH public key\n');

    assert.equal((await upload(['first'], KEY)).code, 0);
    double.log.clear();
    const duplicate = await upload(['second'], `${KEY} other comment`);
    assert.equal(duplicate.code, 1);
    assert.equal(duplicate.stderr, 'Error: Failed to add SSH key: Duplicate: this key is registered as first\n');
    // Neither name nor summary is set for a refused key.
    assert.deepEqual(requests(), ['PUT /v1/admin/keys/second', 'POST /v1/admin/keys/second/key']);
  });

  test('no key, no identifier, no credentials: nothing is sent', async () => {
    const cases = [
      { args: [], input: '', err: 'Error: No SSH key provided on stdin\n' },
      { args: [], input: ' \n\t\n', err: 'Error: No SSH key provided on stdin\n' },
      {
        args: ['!!!'], input: KEY,
        err: 'Error: Could not make an SSH key identifier from "!!!"; give one with letters or digits: kavro --add-ssh-key ID\n',
      },
    ];
    for (const c of cases) {
      const r = await upload(c.args, c.input);
      assert.equal(r.code, 1, JSON.stringify(c));
      assert.equal(r.stderr, c.err);
    }
    const anonymous = await runKavro(['--add-ssh-key'], { double, input: KEY });
    assert.equal(anonymous.code, 1);
    assert.match(anonymous.stderr, /^No kavro credentials found\./);
    assert.deepEqual(requests(), []);
  });

  test('a refused token gives the re-authentication hint', async () => {
    const r = await runKavro(['--add-ssh-key'], { double, token: 'wrong-token', input: `${KEY} x` });
    assert.equal(r.code, 1);
    assert.equal(r.stderr, ' ! Your kavro token is invalid or has expired.\n   Re-authenticate with:  kavro --init\n');
  });
});
