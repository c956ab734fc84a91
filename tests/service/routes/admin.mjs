// The signed-in user's own administration pages.

import { error, json } from '../lib/http.mjs';

export function register(router) {
  // Profile overview: the "profiles" fixture, keyed by user name.
  router.get('/v1/admin/profile/overview', (ctx) => {
    const profile = ctx.state.profiles?.[ctx.auth.user.username];
    return profile ? json(profile) : error(404, 'Profile not found');
  }, { auth: true });
}
