// `kavro --init` with a password or an existing token, and `kavro --refresh`.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import { describe, test } from 'node:test';
import { useDouble } from './helpers/double.mjs';
import { makeHome, runKavro } from './helpers/kavro.mjs';

const double = await useDouble();

describe('kavro --init (credentials)', () => {
  test('signs in and writes a private kavro.conf', async () => {
    const r = await runKavro(['--init'], { double, input: 'demo\ndemo-password\n' });
    assert.equal(r.code, 0, r.stdout + r.stderr);
    assert.match(r.stdout, /^ • kavro username:  • kavro password:  ✓ new token "kq-[a-z0-9._-]+" created and saved to /);
    const text = fs.readFileSync(r.home.configFile, 'utf8');
    assert.ok(text.startsWith(`[general]\nprofile = demo\napi_root = ${double.url}\n\n[app:cli]\nversion = 1.0.1\n\n[app:pylib]\n\n[app:fuse]\n\n[profile:demo]\nusername = demo\ntoken_name = kq-`), text);
    assert.equal(fs.statSync(r.home.configFile).mode & 0o777, 0o600);
    const body = JSON.parse(double.log.entries({ method: 'POST', path: '/v1/token' })[0].body);
    assert.deepEqual(Object.keys(body), ['username', 'password', 'token_name', 'token_description']);
  });

  test('keeps the other sections of an existing file', async () => {
    const home = makeHome();
    home.writeConfig(`[general]\nprofile = old\napi_root = ${double.url}\n\n[app:tui.general]\ntimestamps = relative\n\n[profile:old]\nusername = old\ntoken = t0\n`);
    const r = await runKavro(['--init', '--profile', 'work'], { double, home, input: 'demo\ndemo-password\n' });
    assert.equal(r.code, 0, r.stdout + r.stderr);
    const text = fs.readFileSync(home.configFile, 'utf8');
    assert.match(text, /\[app:tui\.general\]\ntimestamps = relative\n/);
    assert.match(text, /\[profile:old\]\nusername = old\ntoken = t0\n/);
    assert.match(text, /\[profile:work\]\nusername = demo\ntoken_name = kq-/);
  });

  test('failures are worded and leave no file', async () => {
    const cases = [
      { input: 'demo\nwrong\n', code: 1, stdout: /Invalid username and\/or password\n$/ },
      { input: 'demo\n', code: 1, stderr: /^EOFError: \n$/ },
      { input: 'demo\nx\n', rule: { status: 500, body: '' }, code: 1, stdout: /Failed to create token: HTTP 500\n$/ },
    ];
    for (const c of cases) {
      double.reset();
      if (c.rule) double.inject({ method: 'POST', path: '/v1/token', ...c.rule });
      const r = await runKavro(['--init'], { double, input: c.input });
      assert.equal(r.code, c.code, r.stdout + r.stderr);
      if (c.stdout) assert.match(r.stdout, c.stdout);
      if (c.stderr) assert.match(r.stderr, c.stderr);
      assert.equal(fs.existsSync(r.home.configFile), false);
    }
  });

  test('refuses unknown types and existing profiles without --force', async () => {
    const unknown = await runKavro(['--init', 'Token'], { double });
    assert.equal(unknown.code, 1);
    assert.equal(unknown.stdout, ' ! Unknown init type "Token". Valid options: credentials, oauth, token\n');

    const home = makeHome();
    home.writeConfig(`[general]\nprofile = demo\napi_root = ${double.url}\n\n[profile:demo]\nusername = demo\ntoken = t\n`);
    const exists = await runKavro(['--init', '--profile', 'demo'], { double, home, input: 'demo\ndemo-password\n' });
    assert.equal(exists.code, 1);
    assert.equal(exists.stdout, ' !  The supplied profile "demo" already exist, use --force to override\n');
    const forced = await runKavro(['--init', '--profile', 'demo', '--force'], { double, home, input: '\ndemo-password\n' });
    assert.equal(forced.code, 0, forced.stdout + forced.stderr);
  });
});

describe('kavro --init token', () => {
  test('a given token is checked and stored under the user name', async () => {
    const r = await runKavro(['--init', 'token', '--token', 'demo-token'], { double });
    assert.equal(r.code, 0, r.stdout + r.stderr);
    assert.match(fs.readFileSync(r.home.configFile, 'utf8'), /\[profile:demo\]\nusername = demo\ntoken_name = demo-cli\ntoken = demo-token\n/);
  });

  test('a bare --token asks for it; empty and invalid tokens are refused', async () => {
    const typed = await runKavro(['--init', 'token', '--token'], { double, input: 'ada-token\n' });
    assert.equal(typed.code, 0, typed.stdout + typed.stderr);
    assert.ok(typed.stdout.startsWith(' • kavro token: '));
    assert.doesNotMatch(typed.stdout, /ada-token/);
    const empty = await runKavro(['--init', 'token', '--token'], { double, input: '\n' });
    assert.equal(empty.code, 1);
    assert.equal(empty.stdout, ' • kavro token: No token provided\n');
    const invalid = await runKavro(['--init', 'token', '--token', 'nope'], { double });
    assert.equal(invalid.code, 1);
    assert.equal(invalid.stdout, 'Invalid or expired token\n');
  });
});

describe('kavro --refresh', () => {
  test('a new token for the stored user', async () => {
    const home = makeHome();
    home.writeConfig(`[general]\nprofile = demo\napi_root = ${double.url}\n\n[profile:demo]\nusername = demo\ntoken_name = old\ntoken = old\n`);
    const r = await runKavro(['--refresh'], { double, home, input: 'demo-password\n' });
    assert.equal(r.code, 0, r.stdout + r.stderr);
    assert.ok(r.stdout.startsWith('Refresh token for profile: demo\n • kavro username: demo\n • kavro password: '), r.stdout);
    assert.match(fs.readFileSync(home.configFile, 'utf8'), /\[profile:demo\]\nusername = demo\ntoken_name = kq-[^\n]+\ntoken = kvr_/);
  });
});
