// Browser sign-in: the OAuth 2.0 authorization-code grant with PKCE (S256) for the
// public client "kavro-cli", at the origin (not under "/v1").
//
// The "oauth" fixture steers the authorization page:
//   user               who signs in (a user of the "users" fixture)
//   token_name         the name of the tokens issued
//   error, error_description   redirect with these instead of a code
//   forged_state       redirect with this state instead of the client's
//   omit_code          redirect without a code
//   codes              issued codes: {code: {challenge, redirect_uri, username, used}}
// With the out-of-band redirect the page shows the code in <code id="code">…</code>.

import crypto from 'node:crypto';
import { issueToken } from '../lib/auth.mjs';
import { json } from '../lib/http.mjs';

export const CLIENT_ID = 'kavro-cli';
export const OOB_REDIRECT = 'urn:ietf:wg:oauth:2.0:oob';

const LOOPBACK_REDIRECT = /^http:\/\/(localhost|127\.0\.0\.1|\[::1\]):\d+\/callback$/;
const CHALLENGE = /^[A-Za-z0-9_-]{43}$/;
const VERIFIER = /^[A-Za-z0-9._~-]{43,128}$/;

function oauthError(status, error, description) {
  return json({ error, error_description: description }, status);
}

function single(value) {
  return Array.isArray(value) ? value[value.length - 1] : value;
}

export function challengeOf(verifier) {
  return crypto.createHash('sha256').update(verifier, 'ascii').digest('base64url');
}

function html(status, body) {
  return { status, headers: { 'content-type': 'text/html; charset=utf-8' }, body };
}

function redirect(location) {
  return { status: 302, headers: { location, 'cache-control': 'no-store' }, body: '' };
}

export function register(router) {
  router.get('/oauth/authorize', (ctx) => {
    const q = Object.fromEntries(Object.entries(ctx.query).map(([k, v]) => [k, single(v)]));
    const config = ctx.state.oauth ?? {};
    if (q.client_id !== CLIENT_ID) return oauthError(400, 'invalid_client', `unknown client ${q.client_id}`);
    if (q.response_type !== 'code') return oauthError(400, 'unsupported_response_type', 'response_type must be code');
    if (q.code_challenge_method !== 'S256') return oauthError(400, 'invalid_request', 'code_challenge_method must be S256');
    if (typeof q.code_challenge !== 'string' || !CHALLENGE.test(q.code_challenge)) {
      return oauthError(400, 'invalid_request', 'code_challenge must be 43 URL-safe characters');
    }
    if (typeof q.state !== 'string' || q.state === '') return oauthError(400, 'invalid_request', 'state is required');
    const oob = q.redirect_uri === OOB_REDIRECT;
    if (!oob && !LOOPBACK_REDIRECT.test(q.redirect_uri ?? '')) {
      return oauthError(400, 'invalid_request', `redirect_uri not allowed: ${q.redirect_uri}`);
    }

    const target = oob ? null : new URL(q.redirect_uri);
    if (config.error) {
      if (oob) return html(400, `<p>Sign-in failed: ${config.error}</p>`);
      target.searchParams.set('state', config.forged_state ?? q.state);
      target.searchParams.set('error', config.error);
      if (config.error_description) target.searchParams.set('error_description', config.error_description);
      return redirect(target.toString());
    }

    const code = crypto.randomBytes(16).toString('hex');
    config.codes = { ...(config.codes ?? {}) };
    config.codes[code] = { challenge: q.code_challenge, redirect_uri: q.redirect_uri, username: config.user ?? 'demo', used: false };
    ctx.state.oauth = config;
    if (oob) {
      return html(200, `<html><body><p>Copy this code into the terminal:</p><code id="code">${code}</code></body></html>`);
    }
    target.searchParams.set('state', config.forged_state ?? q.state);
    if (!config.omit_code) target.searchParams.set('code', code);
    return redirect(target.toString());
  });

  router.post('/oauth/token', (ctx) => {
    const type = String(ctx.headers['content-type'] ?? '').split(';')[0].trim().toLowerCase();
    if (type !== 'application/x-www-form-urlencoded') {
      return oauthError(400, 'invalid_request', 'the body must be application/x-www-form-urlencoded');
    }
    const form = new URLSearchParams(ctx.text());
    if (form.get('grant_type') !== 'authorization_code') {
      return oauthError(400, 'unsupported_grant_type', 'grant_type must be authorization_code');
    }
    if (form.get('client_id') !== CLIENT_ID) return oauthError(401, 'invalid_client', 'unknown client');
    const config = ctx.state.oauth ?? {};
    const record = config.codes?.[form.get('code') ?? ''];
    if (!record || record.used) return oauthError(400, 'invalid_grant', 'Unknown or already used authorization code');
    if (form.get('redirect_uri') !== record.redirect_uri) {
      return oauthError(400, 'invalid_grant', 'redirect_uri does not match the authorization request');
    }
    const verifier = form.get('code_verifier') ?? '';
    if (!VERIFIER.test(verifier) || challengeOf(verifier) !== record.challenge) {
      return oauthError(400, 'invalid_grant', 'PKCE verification failed');
    }
    record.used = true;
    const issued = issueToken(ctx.state, {
      username: record.username,
      token_name: config.token_name ?? 'kavro-browser',
      token_description: 'browser sign-in',
    });
    return json({ access_token: issued.token, token_type: 'Bearer' });
  });
}
