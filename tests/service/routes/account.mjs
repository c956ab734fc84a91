// Who is signed in, and tokens.
// (Browser sign-in lives beside these under "/oauth/" once it is needed.)

import { checkPassword, issueToken } from '../lib/auth.mjs';
import { HttpError } from '../lib/dispatch.mjs';
import { json, text } from '../lib/http.mjs';

export function register(router) {
  // The user name as plain text, without a line end.
  router.get('/v1/whoami', (ctx) => text(ctx.auth.user.username), { auth: true });

  // The name of the token the request carries.
  router.get('/v1/token', (ctx) => json({ token_name: ctx.auth.tokenRecord.token_name }), { auth: true });

  // Password sign-in: issues a new token. Needs no bearer.
  router.post('/v1/token', (ctx) => {
    const body = ctx.json();
    if (body === null || typeof body !== 'object' || typeof body.username !== 'string' || typeof body.password !== 'string') {
      throw new HttpError(400, 'username and password are required');
    }
    const user = checkPassword(ctx.state, body.username, body.password);
    if (!user) throw new HttpError(401, 'Invalid username or password');
    const record = issueToken(ctx.state, {
      username: user.username,
      token_name: typeof body.token_name === 'string' ? body.token_name : '',
      token_description: typeof body.token_description === 'string' ? body.token_description : '',
    });
    return json({ token: record.token, token_name: record.token_name });
  });
}
