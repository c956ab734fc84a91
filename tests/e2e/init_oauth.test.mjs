// `kavro --init oauth`: the browser sign-in with PKCE and a loopback callback, the
// pasted-code fallback, and the double's side of the grant.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { useDouble } from './helpers/double.mjs';
import { request } from './helpers/http.mjs';
import { kavroBin, kavroEnv, makeHome, runKavro } from './helpers/kavro.mjs';
import { tempDir } from './helpers/tmp.mjs';

const double = await useDouble();

const challengeOf = (verifier) => crypto.createHash('sha256').update(verifier).digest('base64url');

// A directory holding a stand-in `xdg-open` that plays the browser.
function openerDir(body) {
  const dir = tempDir('kavro-e2e-opener-');
  const file = path.join(dir, 'xdg-open');
  fs.writeFileSync(file, `#!/bin/sh\nprintf '%s\\n' "$1" >> "${dir}/opened.log"\n${body}\n`, { mode: 0o755 });
  return dir;
}
const FOLLOW = `exec curl -s --noproxy '*' -L -o /dev/null "$1"`;
const FAVICON_FIRST = [
  `location=$(curl -s --noproxy '*' -o /dev/null -w '%{redirect_url}' "$1")`,
  `origin=$(printf '%s' "$location" | sed -E 's#^(http://[^/]+)/.*#\\1#')`,
  `curl -s --noproxy '*' -o /dev/null "$origin/favicon.ico"`,
  `exec curl -s --noproxy '*' -o /dev/null "$location"`,
].join('\n');

function withOpener(dir) {
  return { PATH: `${dir}:/usr/bin:/bin` };
}

// Runs kavro and answers the paste prompt with the code of the out-of-band page
// (or with `typed`).
function runPasting(args, { env, typed } = {}) {
  const home = makeHome();
  return new Promise((resolve, reject) => {
    const child = spawn(kavroBin(), args, { cwd: home.home, env: kavroEnv({ home, double, env }), stdio: 'pipe' });
    let stdout = '';
    let stderr = '';
    let answered = false;
    child.stdout.on('data', async (chunk) => {
      stdout += chunk;
      if (answered || !stdout.endsWith('Paste the authorization code here: ')) return;
      answered = true;
      let code = typed;
      if (code === undefined) {
        const manual = /Open this URL in your browser to sign in:\n\n {2}(\S+)\n/.exec(stdout)[1];
        const page = await request(manual);
        code = /<code id="code">([0-9a-f]+)<\/code>/.exec(page.body)[1];
      }
      child.stdin.end(`${code}\n`);
    });
    child.stderr.on('data', (c) => { stderr += c; });
    child.on('error', reject);
    child.on('close', (code) => resolve({ code, stdout, stderr, home }));
  });
}

describe('kavro --init oauth', () => {
  test('the browser comes back with the code and the profile is written', async () => {
    const dir = openerDir(FOLLOW);
    const r = await runKavro(['--init', 'oauth'], { double, env: withOpener(dir) });
    assert.equal(r.code, 0, r.stdout + r.stderr);
    const [url] = fs.readFileSync(path.join(dir, 'opened.log'), 'utf8').trim().split('\n');
    assert.match(url, /^http:\/\/127\.0\.0\.1:\d+\/oauth\/authorize\?client_id=kavro-cli&redirect_uri=http%3A%2F%2Flocalhost%3A\d+%2Fcallback&response_type=code&state=[\w-]{22}&code_challenge=[\w-]{43}&code_challenge_method=S256$/);
    assert.ok(r.stdout.startsWith(`\n  Opening browser to sign in...\n\n  If the browser doesn't open, visit:\n  ${url}\n\n`), r.stdout);
    const text = fs.readFileSync(r.home.configFile, 'utf8');
    assert.match(text, /\[profile:demo\]\nusername = demo\ntoken_name = kavro-browser\ntoken = kvr_[0-9a-f]+\n/);
    assert.equal(fs.statSync(r.home.configFile).mode & 0o777, 0o600);
    assert.ok(r.stdout.endsWith(` ✓ new token "kavro-browser" created and saved to ${r.home.configFile}\n`), r.stdout);
  });

  test('a page-icon request does not end the wait', async () => {
    const r = await runKavro(['--init', 'oauth', '--profile', 'web'], { double, env: withOpener(openerDir(FAVICON_FIRST)) });
    assert.equal(r.code, 0, r.stdout + r.stderr);
    assert.doesNotMatch(r.stdout, /State mismatch/);
    assert.match(fs.readFileSync(r.home.configFile, 'utf8'), /\[profile:web\]\nusername = demo\n/);
  });

  test('without an opener the code is pasted', async () => {
    const r = await runPasting(['--init', 'oauth'], { env: { PATH: tempDir('kavro-e2e-empty-path-') } });
    assert.equal(r.code, 0, r.stdout + r.stderr);
    const exchange = double.log.entries({ method: 'POST', path: '/oauth/token' });
    assert.equal(new URLSearchParams(exchange[0].body).get('redirect_uri'), 'urn:ietf:wg:oauth:2.0:oob');
    assert.match(fs.readFileSync(r.home.configFile, 'utf8'), /\[profile:demo\]/);
  });

  test('a browser that never comes back falls back after the wait', async () => {
    const r = await runKavro(['--init', 'oauth'], {
      double, env: { ...withOpener(openerDir('exit 0')), KAVRO_OAUTH_WAIT_SECONDS: '1' },
    });
    assert.equal(r.code, 1);
    assert.ok(r.stdout.endsWith('  Paste the authorization code here: Authentication cancelled.\n'), r.stdout);
    assert.equal(fs.existsSync(r.home.configFile), false);
  });

  test('an error answer or a forged state falls back to pasting', async () => {
    const cases = [
      [{ error: 'access_denied', error_description: '<b>No</b>' }, '  Authentication error: access_denied\n'],
      [{ forged_state: 'forged' }, '  State mismatch — possible CSRF attack.\n'],
    ];
    for (const [oauth, line] of cases) {
      double.reset();
      Object.assign(double.state.oauth, oauth);
      const r = await runKavro(['--init', 'oauth'], { double, env: withOpener(openerDir(FOLLOW)) });
      assert.equal(r.code, 1, JSON.stringify(oauth));
      assert.ok(r.stdout.includes(`\n\n${line}\n  Open this URL in your browser to sign in:\n\n`), r.stdout);
      assert.ok(r.stdout.endsWith('Authentication cancelled.\n'));
    }
  });

  test('a refused exchange writes nothing', async () => {
    double.inject({ method: 'POST', path: '/oauth/token', status: 400, body: { error: 'invalid_grant', error_description: 'code expired' } });
    const r = await runKavro(['--init', 'oauth'], { double, env: withOpener(openerDir(FOLLOW)) });
    assert.equal(r.code, 1);
    assert.ok(r.stdout.endsWith('  Token exchange failed: code expired\n'), r.stdout);
    assert.equal(fs.existsSync(r.home.configFile), false);
  });
});

describe('the double plays the authorization server', () => {
  const verifier = 'v'.repeat(43) + crypto.randomBytes(16).toString('base64url');
  const redirect = 'http://localhost:5000/callback';
  const authorize = (query) => request(`${double.origin}/oauth/authorize?${new URLSearchParams(query)}`);
  const exchange = (form) => request(`${double.origin}/oauth/token`, {
    method: 'POST', headers: { 'content-type': 'application/x-www-form-urlencoded' }, body: new URLSearchParams(form).toString(),
  });
  const grant = {
    client_id: 'kavro-cli', redirect_uri: redirect, response_type: 'code', state: 's1',
    code_challenge: challengeOf(verifier), code_challenge_method: 'S256',
  };

  test('redirects with the state and a code that only the verifier redeems, once', async () => {
    const page = await authorize(grant);
    assert.equal(page.status, 302);
    const location = new URL(page.headers.location);
    assert.equal(`${location.origin}${location.pathname}`, redirect);
    assert.equal(location.searchParams.get('state'), 's1');
    const code = location.searchParams.get('code');
    const form = { grant_type: 'authorization_code', code, client_id: 'kavro-cli', code_verifier: verifier, redirect_uri: redirect };

    const wrongVerifier = await exchange({ ...form, code_verifier: 'w'.repeat(43) });
    assert.equal(wrongVerifier.status, 400);
    assert.equal(wrongVerifier.json().error_description, 'PKCE verification failed');
    const wrongRedirect = await exchange({ ...form, redirect_uri: 'urn:ietf:wg:oauth:2.0:oob' });
    assert.equal(wrongRedirect.status, 400);

    const granted = await exchange(form);
    assert.equal(granted.status, 200);
    const token = granted.json().access_token;
    const who = await request(`${double.url}whoami`, { token });
    assert.equal(who.body, 'demo');
    assert.equal((await exchange(form)).status, 400, 'a code is redeemed once');
  });

  test('shows the code for the out-of-band redirect and refuses other redirects', async () => {
    const page = await authorize({ ...grant, redirect_uri: 'urn:ietf:wg:oauth:2.0:oob' });
    assert.equal(page.status, 200);
    assert.match(page.body, /<code id="code">[0-9a-f]{32}<\/code>/);
    const elsewhere = await authorize({ ...grant, redirect_uri: 'https://evil.example/callback' });
    assert.equal(elsewhere.status, 400);
    const plain = await authorize({ ...grant, code_challenge_method: 'plain' });
    assert.equal(plain.status, 400);
  });
});
