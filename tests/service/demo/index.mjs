// What `--demo` adds to the double: the stores made from the demo world (demo/world.mjs),
// kept in step before every request and WebSocket upgrade, the demo's own routes ahead of
// the others (demo/routes.mjs), and the live feed's steady stream (demo/feed.mjs).

import { requestContext } from '../lib/dispatch.mjs';
import { PASS, error } from '../lib/http.mjs';
import { startFeed } from './feed.mjs';
import { register as registerMemberships } from './memberships.mjs';
import { register } from './routes.mjs';
import { demoState, syncWorld } from './world.mjs';

export { demoState };

// The request and upgrade handlers with the world brought up to date first.
export function inStep(core, handler) {
  return (...args) => {
    syncWorld(core.store.state);
    return handler(...args);
  };
}

// The request answered as if it had been asked under `path` (and `rawPath`): the routes
// that match it in turn, as the dispatcher walks them, until one answers.
async function reroute(core, ctx, path, rawPath) {
  const target = { path, rawPath, query: ctx.query, rawQuery: ctx.rawQuery };
  const passed = new Set();
  for (;;) {
    const found = core.router.match(ctx.method, path, passed);
    if (!found || found.allowed) return error(404, 'Not Found');
    const inner = requestContext(core, ctx.req, target, found.params, ctx.body);
    if (found.route.auth && !inner.auth) return error(401, 'Authentication required: missing or invalid token');
    const result = await found.route.handler(inner);
    if (result !== PASS) return result;
    passed.add(found.route);
  }
}

// Registers the demo's routes first and starts its feed; returns what stops the feed.
export function installDemo(core, double) {
  const add = core.router.add.bind(core.router);
  const router = {
    get: (p, h, o = {}) => add('GET', p, h, { ...o, first: true }),
    post: (p, h, o = {}) => add('POST', p, h, { ...o, first: true }),
    put: (p, h, o = {}) => add('PUT', p, h, { ...o, first: true }),
    delete: (p, h, o = {}) => add('DELETE', p, h, { ...o, first: true }),
    reroute: (ctx, path, rawPath) => reroute(core, ctx, path, rawPath),
    emit: (payload) => double.live?.emit(payload),
  };
  // Behind the demo's other routes, which answer a request first (each added route goes
  // ahead of those before it).
  registerMemberships(router);
  register(router);
  return startFeed(double);
}
