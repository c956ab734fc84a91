// Bearer tokens and accounts, from the "users" and "tokens" fixtures:
//   users.json:  [{"username", "password", "feature_flags": [...], ...}]
//   tokens.json: [{"token", "username", "token_name", "token_description"?}]

import crypto from 'node:crypto';

export function bearerToken(headers) {
  const h = headers.authorization;
  if (typeof h !== 'string') return null;
  const m = /^Bearer[ \t]+(.*)$/i.exec(h.trim());
  if (!m) return null;
  const token = m[1].trim();
  return token === '' ? null : token;
}

export function findUser(state, username) {
  return (state.users ?? []).find((u) => u.username === username) ?? null;
}

// -> {token, tokenRecord, user} for a known token whose user exists, else null.
export function authenticate(state, headers) {
  const token = bearerToken(headers);
  if (token === null) return null;
  const tokenRecord = (state.tokens ?? []).find((t) => t.token === token);
  if (!tokenRecord) return null;
  const user = findUser(state, tokenRecord.username);
  return user ? { token, tokenRecord, user } : null;
}

export function checkPassword(state, username, password) {
  const user = findUser(state, username);
  if (!user || typeof user.password !== 'string') return null;
  const a = Buffer.from(String(password));
  const b = Buffer.from(user.password);
  return a.length === b.length && crypto.timingSafeEqual(a, b) ? user : null;
}

export function issueToken(state, { username, token_name, token_description = '' }) {
  const record = {
    token: `kvr_${crypto.randomBytes(20).toString('hex')}`,
    username,
    token_name,
    token_description,
  };
  state.tokens = [...(state.tokens ?? []), record];
  return record;
}
