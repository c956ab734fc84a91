// The metric history of computers, and the control requests of the full-screen live
// feed (protocols/live.mjs) for tests that drive the double from another process.
//
//   GET  /v1/users/:user/code/computers/:name/stats/perf|summary
//        state.live.history["user/name"][kind]: an array of rows (the answer), or
//        {rows, padTo} (the JSON padded with blanks to padTo bytes), or {raw} (sent as
//        is); no entry answers [].
//   POST /__live/config    merges the body into state.live and switches the feed on
//   POST /__live/history   {key, perf?, summary?}: one computer's history
//   POST /__live/emit      {payload} (or {payloads: [...]}) as 42["event",payload], or
//                          {raw} as is, to every open session -> {sessions}
//   POST /__live/close     {code?, reason?}: a close frame to every open session
//   POST /__live/drop      cuts every open session without a close frame
//   POST /__live/pace      {count, perSecond, subscription}: that many events at a steady
//                          rate to every open session; answers {sent, seconds, cpuSeconds}
//                          (the double's own processor time meanwhile) when done
//   GET  /__live/sessions  [{open, received, subscribed, authorization, userAgent}]
//   POST /__live/wait      resolves {ok} once the condition holds (false after 20 s):
//                          {sessions: n} sessions so far, {open: n} open ones,
//                          {received: text, count?} frames equal to text over all sessions,
//                          {subscribed: pattern, present: bool} in an open session

import { json, text } from '../lib/http.mjs';

function historyAnswer(entry) {
  if (entry === undefined) return json([]);
  if (Array.isArray(entry)) return json(entry);
  if (entry.raw !== undefined) return text(entry.raw, 200, { 'content-type': 'application/json' });
  let body = JSON.stringify(entry.rows ?? []);
  if (entry.padTo !== undefined) body = body + ' '.repeat(Math.max(0, entry.padTo - Buffer.byteLength(body)));
  return text(body, 200, { 'content-type': 'application/json' });
}

export function register(router, double) {
  router.get('/v1/users/:user/code/computers/:name/stats/:kind', (ctx) => {
    const { user, name, kind } = ctx.params;
    if (kind !== 'perf' && kind !== 'summary') return json({ message: 'Not Found' }, 404);
    return historyAnswer(ctx.state.live?.history?.[`${user}/${name}`]?.[kind]);
  }, { auth: true });

  router.post('/__live/config', (ctx) => {
    const settings = ctx.body.length ? ctx.json() : {};
    ctx.state.live = { ...(ctx.state.live ?? {}), enabled: true, ...settings };
    return json({ ok: true });
  });
  router.post('/__live/history', (ctx) => {
    const { key, ...kinds } = ctx.json();
    ctx.state.live ??= {};
    ctx.state.live.history ??= {};
    ctx.state.live.history[key] = kinds;
    return json({ ok: true });
  });
  router.post('/__live/emit', (ctx) => {
    const body = ctx.json();
    let sessions = 0;
    if (body.raw !== undefined) sessions = double.live.sendRaw(body.raw);
    else for (const payload of body.payloads ?? [body.payload]) sessions = double.live.emit(payload);
    return json({ sessions });
  });
  router.post('/__live/close', (ctx) => {
    const body = ctx.body.length ? ctx.json() : {};
    double.live.closeAll(body.code ?? 1000, body.reason ?? '');
    return json({ ok: true });
  });
  router.post('/__live/drop', () => {
    double.live.dropAll();
    return json({ ok: true });
  });
  router.post('/__live/pace', async (ctx) => {
    const { count, perSecond, subscription } = ctx.json();
    const before = process.cpuUsage();
    const done = await double.live.pace(count, perSecond, (i) => ({
      subscription, event_class: 'job', event_type: 'job.updated', target_fqnp: `/u/bench/j/job${i % 100}`, seq: i,
    }));
    const used = process.cpuUsage(before);
    return json({ ...done, cpuSeconds: (used.user + used.system) / 1e6 });
  });
  router.get('/__live/sessions', () => json(double.live.sessions.map((s) => ({
    open: s.open,
    received: s.received,
    subscribed: [...s.subscribed],
    authorization: s.headers.authorization ?? null,
    userAgent: s.headers['user-agent'] ?? null,
  }))));
  router.post('/__live/wait', async (ctx) => {
    const want = ctx.json();
    const { sessions } = double.live;
    let predicate;
    if (want.sessions !== undefined) predicate = () => sessions.length >= want.sessions;
    else if (want.open !== undefined) predicate = () => sessions.filter((s) => s.open).length === want.open;
    else if (want.received !== undefined) {
      const count = want.count ?? 1;
      predicate = () => sessions.reduce((n, s) => n + s.received.filter((t) => t === want.received).length, 0) >= count;
    } else if (want.subscribed !== undefined) {
      const present = want.present ?? true;
      predicate = () => sessions.some((s) => s.open && s.subscribed.has(want.subscribed)) === present;
    } else {
      return json({ message: 'unknown condition' }, 400);
    }
    return json({ ok: await double.live.waitFor(predicate, want.ms ?? 20000) });
  });
}
