// What the bulk actions of the full-screen views change, one request per target:
// tags and shares of resources (PUT/DELETE ".../tags/{tag}", ".../shared/{entry}"),
// group creation with its profile fields and invitations under "admin/", and the
// two tag lists "tags" and "t".
//
// Fixture "bulk" (fixtures/bulk.json, state.bulk):
//   owners:   resource owners whose tags and shares this module answers (others pass
//             on to routes/resources.mjs)
//   tags, t:  the answers of GET "tags" and "t" (404 when absent)
//   conflict: resource names, group ids or user names answered 409 (already there)
//   delayMs:  how long each answer waits, so that requests overlap
//   gate:     answers are held until this many target requests have been in flight at
//             once (or 10 s have passed), so a test of concurrency doesn't depend on
//             how fast the client gets its requests out
// It counts the target requests in flight: state.bulk.inFlight and the highest
// count seen, state.bulk.maxInFlight. Failures come from injection rules.

import { PASS, empty, error, json } from '../lib/http.mjs';

const TARGET = /^\/v1\/users\/(?<owner>[^/]+)\/(?<area>vis|code)\/(?<plural>[a-z]+)\/(?<name>[^/]+)\/(?<list>tags|shared)\/(?<member>[^/]+)$/;

function bulk(ctx) {
  ctx.state.bulk ??= {};
  return ctx.state.bulk;
}

const GATE_LIMIT_MS = 10_000;
// Held answers per state object, outside the state so that it stays plain JSON.
const gateWaiters = new WeakMap();

// Waits until the gate has opened: the first time `gate` requests are in flight together.
function through_gate(b) {
  if (!b.gate || b.maxInFlight >= b.gate) {
    for (const open of gateWaiters.get(b) ?? []) open();
    gateWaiters.delete(b);
    return null;
  }
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, GATE_LIMIT_MS);
    if (!gateWaiters.has(b)) gateWaiters.set(b, []);
    gateWaiters.get(b).push(() => { clearTimeout(timer); resolve(); });
  });
}

// Answers after the gate and the fixture's delay, counting the requests that overlap.
async function counted(ctx, key) {
  const b = bulk(ctx);
  b.inFlight = (b.inFlight ?? 0) + 1;
  b.maxInFlight = Math.max(b.maxInFlight ?? 0, b.inFlight);
  try {
    const held = through_gate(b);
    if (held) await held;
    if (b.delayMs) await new Promise((resolve) => setTimeout(resolve, b.delayMs));
    if ((b.conflict ?? []).includes(key)) return error(409, `${key} is there already`);
    return empty(204);
  } finally {
    b.inFlight -= 1;
  }
}

export function register(router) {
  for (const segment of ['tags', 't']) {
    router.get(`/v1/${segment}`, (ctx) => {
      const list = bulk(ctx)[segment];
      if (list === undefined) return error(404, `No /${segment} list`);
      return json(list);
    }, { auth: true });
  }

  for (const method of ['put', 'delete']) {
    router[method](TARGET, (ctx) => {
      if (!(bulk(ctx).owners ?? []).includes(ctx.params.owner)) return PASS;
      return counted(ctx, ctx.params.name);
    }, { auth: true });
  }

  router.put('/v1/admin/groups/:group', (ctx) => counted(ctx, ctx.params.group), { auth: true });
  router.put('/v1/admin/orgs/:org', (ctx) => counted(ctx, ctx.params.org), { auth: true });
  router.put('/v1/admin/orgs/:org/groups/:group', (ctx) => counted(ctx, ctx.params.group), { auth: true });
  router.put(/^\/v1\/admin\/(?:orgs\/[^/]+\/)?(?:groups|orgs)\/[^/]+\/profile\/(?<field>name|description)$/,
    (ctx) => empty(204), { auth: true });
  router.put(/^\/v1\/admin\/(?:orgs\/[^/]+\/)?(?:groups|orgs)\/[^/]+\/roles\/(?<role>[a-z]+)\/(?<user>[^/]+)$/,
    (ctx) => counted(ctx, ctx.params.user), { auth: true });
}
