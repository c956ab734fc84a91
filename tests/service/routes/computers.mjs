// The REST side of the computers view's backend, for the owners listed in
// state.computers.accounts (other owners pass on to routes/resources.mjs):
//
//   GET    users/:owner/code/computers               the owner's listing [{name, permissions}]
//   PUT    users/:owner/code/computers/:name         create (409 when it exists)
//   DELETE users/:owner/code/computers/:name         delete (404 when missing)
//   GET    .../:name/{config/*,info,log}             a text file (404 when missing)
//   POST   .../:name/config/*                        write a file
//   DELETE .../:name/config/*                        remove a file
//   POST   .../:name/status                          a lifecycle word (409 for names in `conflict`)
//   GET    .../:name/tags, PUT|DELETE .../tags/:tag  the computer's tags
//
// From state.computers (fixtures/computers.json):
//   accounts: [...]                 owners this module answers for
//   listings: {owner: [...]}        the owners' listings (404 when absent)
//   machines: {"owner/name": {files: {path: text}, tags: [...]}}
//   conflict: ["owner/name"]        status posts answered 409 (already in that state)
//   delayMs: n                      how long file reads, listings and status posts wait
//   gate: {status|listing|detail: n}  answers of that kind are held until n computers (or
//                                   owners) have requests of it in flight together (10 s at
//                                   most), so a concurrency test doesn't depend on timing
// The double counts what is in flight per kind: state.computers.flight[kind] = {now, max},
// "now" and "max" counting distinct computers (owners for listings). Status posts are
// recorded in state.computers.statusPosts as {key, word}.
//
// For the benchmark of the live feed (other processes drive it over HTTP):
//   POST /__computers/pace_perf {computers, seconds}: every computer "bench/c{i}" sends one
//        performance sample a second, spread evenly, to every open live session; answers
//        {sent, seconds, cpuSeconds} (the double's own processor time meanwhile)

import { PASS, empty, error, json, text } from '../lib/http.mjs';

const BASE = /^\/v1\/users\/(?<owner>[^/]+)\/code\/computers(?:\/(?<name>[^/]+)(?:\/(?<rest>.+))?)?$/;
const GATE_LIMIT_MS = 10_000;
const gates = new WeakMap();

function settings(ctx) {
  ctx.state.computers ??= {};
  return ctx.state.computers;
}

function claimed(ctx) {
  return (settings(ctx).accounts ?? []).includes(ctx.params.owner);
}

function keyOf(ctx) {
  return `${ctx.params.owner}/${ctx.params.name}`;
}

function machine(ctx) {
  const s = settings(ctx);
  s.machines ??= {};
  return s.machines[keyOf(ctx)];
}

// Waits (with the fixture's delay) while counting the distinct `who` with a request of
// `kind` in flight; held until the kind's gate has been reached.
async function counted(ctx, kind, who, answer) {
  const s = settings(ctx);
  s.flight ??= {};
  const flight = (s.flight[kind] ??= { now: 0, max: 0, holders: {} });
  flight.holders[who] = (flight.holders[who] ?? 0) + 1;
  flight.now = Object.keys(flight.holders).length;
  flight.max = Math.max(flight.max, flight.now);
  try {
    const gate = s.gate?.[kind];
    if (gate) {
      let waiting = gates.get(flight);
      if (!waiting) gates.set(flight, (waiting = []));
      if (flight.max >= gate) {
        for (const open of waiting.splice(0)) open();
      } else {
        await new Promise((resolve) => {
          const timer = setTimeout(resolve, GATE_LIMIT_MS);
          waiting.push(() => { clearTimeout(timer); resolve(); });
        });
      }
    }
    if (s.delayMs) await new Promise((resolve) => setTimeout(resolve, s.delayMs));
    return answer();
  } finally {
    flight.holders[who] -= 1;
    if (flight.holders[who] === 0) delete flight.holders[who];
    flight.now = Object.keys(flight.holders).length;
  }
}

const DETAIL_FILES = new Set(['info', 'config/spaces', 'config/network']);

function perfPayload(i, computers) {
  const n = i % computers;
  const sequence = Math.floor(i / computers) + 1;
  return {
    subscription: '/u/*/c/*/e/*', event_class: 'computer', event_type: 'perf', target_fqnp: `/u/bench/c/c${n}`,
    data: {
      stream_id: `cs_${String(n).padStart(22, '0')}`, sequence, sampled_at: new Date().toISOString(), interval_ms: 1000,
      cpu_percent: (sequence * 7 + n) % 100, memory_current_bytes: 1e9, memory_peak_bytes: 2e9,
      network_rx_bytes_per_second: 1000, network_tx_bytes_per_second: 500,
    },
  };
}

export function register(router, double) {
  router.post('/__computers/pace_perf', async (ctx) => {
    const { computers = 200, seconds = 60 } = ctx.json();
    const before = process.cpuUsage();
    const done = await double.live.pace(computers * seconds, computers, (i) => perfPayload(i, computers));
    const used = process.cpuUsage(before);
    return json({ ...done, cpuSeconds: (used.user + used.system) / 1e6 });
  });

  router.get(BASE, (ctx) => {
    if (!claimed(ctx)) return PASS;
    const { owner, name, rest } = ctx.params;
    if (!name) {
      return counted(ctx, 'listing', owner, () => {
        const listing = settings(ctx).listings?.[owner];
        return listing === undefined ? error(404, `No computers of ${owner}`) : json(listing);
      });
    }
    const m = machine(ctx);
    if (!m) return error(404, `Computer ${keyOf(ctx)} not found`);
    if (rest === 'tags') return json((m.tags ?? []).map((t) => ({ name: t, permissions: ['read'] })));
    const read = () => {
      const file = m.files?.[rest];
      return file === undefined ? error(404, `No file ${rest} in ${keyOf(ctx)}`) : text(file);
    };
    return DETAIL_FILES.has(rest) ? counted(ctx, 'detail', keyOf(ctx), read) : read();
  }, { auth: true });

  router.put(BASE, (ctx) => {
    if (!claimed(ctx) || !ctx.params.name) return PASS;
    const s = settings(ctx);
    const { rest } = ctx.params;
    if (!rest) {
      if (machine(ctx)) return error(409, `Computer ${keyOf(ctx)} already exists`);
      s.machines[keyOf(ctx)] = { files: {}, tags: [] };
      return empty(201);
    }
    const m = machine(ctx);
    if (!m) return error(404, `Computer ${keyOf(ctx)} not found`);
    const tag = /^tags\/(.+)$/.exec(rest)?.[1];
    if (tag === undefined) return error(405, 'Only tags are added by PUT');
    if (!m.tags.includes(tag)) m.tags.push(tag);
    return empty(204);
  }, { auth: true });

  router.post(BASE, (ctx) => {
    if (!claimed(ctx) || !ctx.params.name) return PASS;
    const m = machine(ctx);
    const { rest } = ctx.params;
    if (rest === 'status') {
      const s = settings(ctx);
      const word = ctx.text();
      return counted(ctx, 'status', keyOf(ctx), () => {
        (s.statusPosts ??= []).push({ key: keyOf(ctx), word });
        if ((s.conflict ?? []).includes(keyOf(ctx))) return error(409, `${keyOf(ctx)} is ${word} already`);
        if (!m) return error(404, `Computer ${keyOf(ctx)} not found`);
        return empty(204);
      });
    }
    if (!m) return error(404, `Computer ${keyOf(ctx)} not found`);
    if (!rest?.startsWith('config/')) return error(405, 'Only configuration files are written');
    m.files[rest] = ctx.text();
    return empty(204);
  }, { auth: true });

  router.delete(BASE, (ctx) => {
    if (!claimed(ctx) || !ctx.params.name) return PASS;
    const s = settings(ctx);
    const m = machine(ctx);
    if (!m) return error(404, `Computer ${keyOf(ctx)} not found`);
    const { rest } = ctx.params;
    if (!rest) {
      delete s.machines[keyOf(ctx)];
      return empty(204);
    }
    const tag = /^tags\/(.+)$/.exec(rest)?.[1];
    if (tag !== undefined) {
      const i = m.tags.indexOf(tag);
      if (i < 0) return error(404, `${tag} is not there`);
      m.tags.splice(i, 1);
      return empty(204);
    }
    if (m.files[rest] === undefined) return error(404, `No file ${rest} in ${keyOf(ctx)}`);
    delete m.files[rest];
    return empty(204);
  }, { auth: true });
}
