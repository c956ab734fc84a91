// The live-events feed as the full-screen application's manager speaks it, on "/ws/"
// beside the command line's feed (protocols/events.mjs): while state.live.enabled is
// set, this module takes the upgrade; otherwise it hands it on to the next "/ws/" route.
//
// Flow: the open packet "0{...}"; on "40" the namespace answer "40{sid}" and
// 42["connected",{user}]; each 42["subscribe_events",{subscription}] is answered with
// 42[ack,{subscription}], or with 42["subscribe_error",{subscription,reason}] for a
// pattern in state.live.reject, or with nothing for a pattern in state.live.noAck;
// 42["unsubscribe_events",{subscription}] drops it. Engine.IO pings ("2") every
// pingInterval.
//
// state.live (fixtures/live.json): enabled, pingInterval, pingTimeout, ack, noAck,
// reject, history (routes/live.mjs). `double.live` reaches the sessions:
//   sessions                {user, received (text frames), subscribed (set), open}
//   emit(payload), sendRaw(text), closeAll(code, reason), dropAll()
//   publish(payload)        the event to the sessions holding a subscription it falls
//                           under, once per such pattern, named in "subscription" (a
//                           pattern's "*" stands for one segment of the event's path,
//                           "{target_fqnp}/e/{event_type}"), as the service sends events
//   waitFor(predicate, ms)  resolves true once predicate() holds (checked after every
//                           change), false after ms
//   pace(count, perSecond, payloadOf)  events at a steady rate to every open session
import { EventEmitter } from 'node:events';
import { randomBytes } from 'node:crypto';

// Whether an event pattern ("/u/*/c/*/e/*") covers an event's path, segment by segment.
function covers(pattern, path) {
  const want = pattern.split('/');
  const have = path.split('/');
  return want.length === have.length && want.every((w, i) => w === '*' || w === have[i]);
}

export function register(wsRouter, double) {
  const changes = new EventEmitter();
  changes.setMaxListeners(0);
  const sessions = [];
  const open = () => sessions.filter((s) => s.open);
  const changed = () => changes.emit('change');

  double.live = {
    sessions,
    emit(payload) {
      for (const s of open()) s.send(`42${JSON.stringify(['event', payload])}`);
      return open().length;
    },
    publish(payload) {
      const path = `${payload.target_fqnp}/e/${payload.event_type}`;
      let sent = 0;
      for (const s of open()) {
        for (const pattern of s.subscribed) {
          if (pattern !== payload.subscription && !covers(pattern, path)) continue;
          s.send(`42${JSON.stringify(['event', { ...payload, subscription: pattern }])}`);
          sent += 1;
        }
      }
      return sent;
    },
    sendRaw(text) {
      for (const s of open()) s.send(text);
      return open().length;
    },
    closeAll(code = 1000, reason = '') {
      for (const s of open()) s.ws.close(code, reason);
    },
    dropAll() {
      for (const s of open()) s.ws.terminate();
    },
    waitFor(predicate, ms = 20000) {
      return new Promise((resolve) => {
        if (predicate()) return resolve(true);
        const timer = setTimeout(() => {
          changes.off('change', check);
          resolve(false);
        }, ms);
        const check = () => {
          if (!predicate()) return;
          clearTimeout(timer);
          changes.off('change', check);
          resolve(true);
        };
        changes.on('change', check);
      });
    },
    pace(count, perSecond, payloadOf) {
      return new Promise((resolve) => {
        const started = process.hrtime.bigint();
        let sent = 0;
        const tick = () => {
          const elapsed = Number(process.hrtime.bigint() - started) / 1e9;
          const due = Math.min(count, Math.floor(elapsed * perSecond));
          for (; sent < due; sent += 1) double.live.emit(payloadOf(sent));
          if (sent >= count) return resolve({ sent, seconds: elapsed });
          setTimeout(tick, 5);
        };
        tick();
      });
    },
  };

  let mine = null;
  wsRouter.get('/ws/', async (ctx) => {
    const config = ctx.state.live ?? {};
    if (!config.enabled) {
      const next = wsRouter.match('GET', '/ws/', new Set([mine]));
      return next.route.handler(ctx);
    }
    if (!ctx.auth) return ctx.refuse(401, { message: 'not authenticated' });
    if (ctx.query.EIO !== '4' || ctx.query.transport !== 'websocket') {
      return ctx.refuse(400, { code: 0, message: 'Transport unknown' });
    }
    const ws = await ctx.accept();
    const sid = randomBytes(10).toString('base64url');
    const session = {
      ws,
      user: ctx.auth.user?.username ?? ctx.auth.user,
      headers: ctx.headers,
      received: [],
      subscribed: new Set(),
      open: true,
      send: (text) => {
        if (ws.readyState === ws.OPEN) ws.send(text);
      },
    };
    sessions.push(session);
    let pinger = null;
    ws.on('close', (code) => {
      session.open = false;
      session.closeCode = code;
      if (pinger) clearInterval(pinger);
      changed();
    });
    ws.on('error', () => {});
    session.send(`0${JSON.stringify({ sid, upgrades: [], pingInterval: config.pingInterval, pingTimeout: config.pingTimeout, maxPayload: 1000000 })}`);
    pinger = setInterval(() => session.send('2'), config.pingInterval);
    changed();

    ws.on('message', (data, isBinary) => {
      if (isBinary) return;
      const text = data.toString('utf8');
      session.received.push(text);
      const now = ctx.state.live ?? {};
      if (text === '40' || text.startsWith('40{')) {
        session.send(`40${JSON.stringify({ sid: randomBytes(10).toString('base64url') })}`);
        session.send(`42${JSON.stringify(['connected', { user: session.user, sid }])}`);
      } else if (text.startsWith('42')) {
        let packet = null;
        try {
          packet = JSON.parse(text.slice(2));
        } catch {}
        const subscription = Array.isArray(packet) ? packet[1]?.subscription : undefined;
        if (packet?.[0] === 'subscribe_events') {
          const reason = now.reject?.[subscription];
          if (reason !== undefined) {
            session.send(`42${JSON.stringify(['subscribe_error', { subscription, reason }])}`);
          } else {
            session.subscribed.add(subscription);
            if (!(now.noAck ?? []).includes(subscription)) {
              session.send(`42${JSON.stringify([now.ack ?? 'events_subscribed', { subscription }])}`);
            }
          }
        } else if (packet?.[0] === 'unsubscribe_events') {
          session.subscribed.delete(subscription);
        }
      }
      changed();
    });
  }, { first: true });
  mine = wsRouter.match('GET', '/ws/').route;
}
