// WebSocket upgrades, dispatched by path through their own route table
// (GET routes only). Unknown paths are refused with 404.
//
// A handler gets the upgrade context and decides: `ctx.accept(options)`
// completes the handshake and resolves to a `ws` WebSocket; `ctx.refuse(status,
// body)` answers with a plain HTTP response. A Socket.IO server can take the
// upgrade over instead with `io.engine.handleUpgrade(ctx.req, ctx.socket, ctx.head)`.

import { WebSocketServer } from 'ws';
import { applyInjection, requestContext } from './dispatch.mjs';
import { json, splitTarget, writeRawResponse } from './http.mjs';

// options: {protocol?: string} picks that subprotocol when the client offers
// it (the handshake then fails without it when `requireProtocol` is set).
export function acceptWebSocket(req, socket, head, options = {}) {
  const wss = new WebSocketServer({
    noServer: true,
    perMessageDeflate: false,
    handleProtocols: (offered) => {
      if (options.protocol && offered.has(options.protocol)) return options.protocol;
      return false;
    },
  });
  if (options.requireProtocol && options.protocol) {
    const offered = String(req.headers['sec-websocket-protocol'] ?? '').split(',').map((p) => p.trim());
    if (!offered.includes(options.protocol)) {
      writeRawResponse(socket, json({ message: `subprotocol ${options.protocol} required` }, 400));
      return Promise.reject(new Error('subprotocol not offered'));
    }
  }
  return new Promise((resolve) => {
    wss.handleUpgrade(req, socket, head, (ws) => resolve(ws));
  });
}

export function refuseUpgrade(socket, status, body = { message: 'refused' }) {
  const response = typeof body === 'string'
    ? { status, headers: { 'content-type': 'text/plain; charset=utf-8' }, body }
    : json(body, status);
  writeRawResponse(socket, response);
}

// The server's 'upgrade' listener: log -> injection -> WebSocket route table.
export function upgradeHandler(core) {
  return async (req, socket, head) => {
    socket.on('error', () => {}); // a client that vanishes mid-handshake is not our failure
    core.trackSocket(socket);
    const target = splitTarget(req.url);
    try {
      const entry = core.log.record({
        method: req.method, ...target, headers: req.headers, body: Buffer.alloc(0),
        upgrade: String(req.headers.upgrade ?? ''),
      });
      const rule = core.injector.take({ method: req.method, path: target.path });
      if (rule) {
        entry.injected = true;
        const { dropped, response } = await applyInjection(core, rule, () => socket.destroy());
        if (dropped) return;
        if (response) return writeRawResponse(socket, response);
      }
      const found = core.wsRouter.match(req.method, target.path);
      if (!found?.route) return writeRawResponse(socket, json({ message: 'Not Found' }, 404));
      const ctx = {
        ...requestContext(core, req, target, found.params, Buffer.alloc(0)),
        socket,
        head,
        accept: async (options) => {
          const ws = await acceptWebSocket(req, socket, head, options);
          core.trackWebSocket(ws);
          return ws;
        },
        refuse: (status, body) => refuseUpgrade(socket, status, body),
      };
      await found.route.handler(ctx);
    } catch (e) {
      process.stderr.write(`double: upgrade ${target.rawPath}: ${e.stack ?? e}\n`);
      if (!socket.destroyed) writeRawResponse(socket, json({ message: `double: ${e.message}` }, 500));
    }
  };
}
