// SSH public keys of the signed-in user: a key is created empty (PUT), then gets its key
// material, name and summary by POSTs of plain text. The service answers a refused key
// text with status 200 and a body naming the failure, and a key already registered under
// another identifier with a "Duplicate" body; clients read those bodies.

import { HttpError } from '../lib/dispatch.mjs';
import { empty, error, json, text } from '../lib/http.mjs';

const KEY_LINE = /^(ssh-(rsa|dss|ed25519)|ecdsa-sha2-nistp(256|384|521)|sk-(ssh-ed25519|ecdsa-sha2-nistp256)@openssh\.com)\s+[A-Za-z0-9+/]+={0,3}(\s.*)?$/s;

function keysOf(ctx) {
  ctx.state.ssh_keys ??= {};
  ctx.state.ssh_keys[ctx.auth.user.username] ??= {};
  return ctx.state.ssh_keys[ctx.auth.user.username];
}

function existing(ctx) {
  const key = keysOf(ctx)[ctx.params.slug];
  if (!key) throw new HttpError(404, `SSH key ${ctx.params.slug} not found`);
  return key;
}

function keyMaterial(line) {
  return line.trim().split(/\s+/).slice(0, 2).join(' ');
}

export function register(router) {
  router.get('/v1/admin/keys', (ctx) => json(keysOf(ctx)), { auth: true });

  router.put('/v1/admin/keys/:slug', (ctx) => {
    const keys = keysOf(ctx);
    if (keys[ctx.params.slug]) return error(409, `SSH key ${ctx.params.slug} already exists`);
    keys[ctx.params.slug] = { key: null, name: ctx.params.slug, summary: '' };
    return empty(201);
  }, { auth: true });

  router.post('/v1/admin/keys/:slug/key', (ctx) => {
    const key = existing(ctx);
    const line = ctx.text().trim();
    if (!KEY_LINE.test(line)) return text('Failure: the key text is not an OpenSSH public key');
    for (const [slug, other] of Object.entries(keysOf(ctx))) {
      if (slug !== ctx.params.slug && other.key && keyMaterial(other.key) === keyMaterial(line)) {
        return text(`Duplicate: this key is registered as ${slug}`);
      }
    }
    key.key = line;
    return text('OK');
  }, { auth: true });

  for (const field of ['name', 'summary']) {
    router.post(`/v1/admin/keys/:slug/${field}`, (ctx) => {
      existing(ctx)[field] = ctx.text();
      return empty(204);
    }, { auth: true });
  }
}
