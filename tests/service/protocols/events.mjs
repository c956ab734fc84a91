// The live event feed on "/ws/": Socket.IO (protocol 5) over Engine.IO 4, WebSocket
// transport only, written out by hand so that a test can make it misbehave.
//
// Flow: the open packet "0{...}"; on "40" the namespace answer "40{sid}" and
// 42["connected",{user}]; each 42["subscribe_events",{subscription}] is answered with
// 42[ack,{subscription}] or, for a pattern in state.events.reject, with
// 42["subscribe_error",{reason}]. Engine.IO pings ("2") go out every pingInterval.
//
// state.events (fixtures/events.json) sets the behaviour for one test; the library API
// `double.events` reaches the live sessions:
//   sessions                  every session so far: {user, received (text frames), subscriptions, open}
//   emit(payload)             42["event",payload] to every open session
//   sendRaw(text)             a text frame to every open session
//   closeAll(code?)           a close frame to every open session
//   dropAll()                 the TCP connections cut without a close frame
//   next(name, predicate?)    resolves on the next 'session', 'frame', 'subscribed', 'burst' or 'closed'
//                             ({session, text?}) that the predicate accepts
import { EventEmitter } from 'node:events';
import { randomBytes } from 'node:crypto';

export function register(wsRouter, double) {
  const emitter = new EventEmitter();
  emitter.setMaxListeners(0);
  const sessions = [];
  const open = () => sessions.filter((s) => s.open);

  double.events = {
    sessions,
    emit(payload) {
      for (const s of open()) s.send(`42${JSON.stringify(['event', payload])}`);
    },
    sendRaw(text) {
      for (const s of open()) s.send(text);
    },
    closeAll(code = 1000) {
      for (const s of open()) s.ws.close(code);
    },
    dropAll() {
      for (const s of open()) s.ws.terminate();
    },
    next(name, predicate = () => true) {
      return new Promise((resolve) => {
        const listener = (event) => {
          if (!predicate(event)) return;
          emitter.off(name, listener);
          resolve(event);
        };
        emitter.on(name, listener);
      });
    },
  };

  wsRouter.get('/ws/', async (ctx) => {
    if (!ctx.auth) return ctx.refuse(401, { message: 'not authenticated' });
    if (ctx.query.EIO !== '4' || ctx.query.transport !== 'websocket') {
      return ctx.refuse(400, { code: 0, message: 'Transport unknown' });
    }
    const config = ctx.state.events ?? {};
    const ws = await ctx.accept();
    const sid = randomBytes(10).toString('base64url');
    const session = {
      ws,
      user: ctx.auth.user?.username ?? ctx.auth.user,
      received: [],
      subscriptions: [],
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
      emitter.emit('closed', { session });
    });
    ws.on('error', () => {});

    session.send(`0${JSON.stringify({ sid, upgrades: [], pingInterval: config.pingInterval, pingTimeout: config.pingTimeout, maxPayload: 1000000 })}`);
    emitter.emit('session', { session });
    if (config.silentAfterOpen) return;
    if (config.connectedBeforeJoin) session.send(`42${JSON.stringify(['connected', { user: session.user }])}`);
    pinger = setInterval(() => session.send('2'), config.pingInterval);

    let acknowledged = 0;
    ws.on('message', (data, isBinary) => {
      if (isBinary) return;
      const text = data.toString('utf8');
      session.received.push(text);
      if (text === '40' || text.startsWith('40{')) {
        session.send(`40${JSON.stringify({ sid: randomBytes(10).toString('base64url') })}`);
        session.send(`42${JSON.stringify(['connected', { user: session.user, sid }])}`);
      } else if (text.startsWith('42')) {
        let packet;
        try {
          packet = JSON.parse(text.slice(2));
        } catch {
          packet = null;
        }
        if (Array.isArray(packet) && packet[0] === 'subscribe_events') {
          const subscription = packet[1]?.subscription;
          session.subscriptions.push(subscription);
          const reason = config.reject?.[subscription];
          if (reason !== undefined) {
            session.send(`42${JSON.stringify(['subscribe_error', { reason }])}`);
          } else if (config.ack) {
            session.send(`42${JSON.stringify([config.ack, { subscription }])}`);
          }
          emitter.emit('subscribed', { session, text: subscription });
          acknowledged += 1;
          if (config.burst > 0 && acknowledged === 1) sendBurst(session, config.burst, emitter);
        }
      }
      emitter.emit('frame', { session, text });
    });
  });
}

// `count` events as fast as the double can send them, then a close frame: the benchmark's
// feed. The send rate must not follow the client's reading, or a slow client would set
// the pace it is measured against: frames queue in memory (about 15 MB for 100,000
// events) and only a far larger queue makes the pump wait. 'burst' is emitted once the
// last byte went to the socket ({session} with burstStartedAt and burstEndedAt in
// milliseconds since the epoch, and burstSeconds: how long the double took to send the
// events, which a client that keeps up reads in about the same time).
function sendBurst(session, count, emitter) {
  const { ws } = session;
  let i = 0;
  const started = process.hrtime.bigint();
  session.burstStartedAt = Date.now();
  const pump = () => {
    while (i < count) {
      const payload = { ts: '2026-01-02T03:04:05Z', event_type: 'resource.updated', actor: 'bench', target_fqnp: `u.bench.p.r${i}`, seq: i };
      ws.send(`42${JSON.stringify(['event', payload])}`);
      i += 1;
      if (ws.bufferedAmount > 256 << 20) return setImmediate(pump);
    }
    session.burstSeconds = Number(process.hrtime.bigint() - started) / 1e9;
    const drain = () => {
      if (ws.bufferedAmount > 0) return setImmediate(drain);
      session.burstEndedAt = Date.now();
      emitter.emit('burst', { session });
      ws.close(1000);
    };
    drain();
  };
  pump();
}
