#!/usr/bin/env node
// The service double: plays the hosted service on 127.0.0.1 for the
// end-to-end tests and scripts/demo.
//
// Library:
//   const double = await startDouble({tls: {key, cert}, fixtures: {users: [...]}, demo});
//   double.url      "http://127.0.0.1:PORT/v1/" (the API root to give kavro)
//   double.origin   "http://127.0.0.1:PORT"
//   double.log      request log: entries({method, path, operation}), clear()
//   double.inject(rule) -> id; removeInjection(id); clearInjections(); injections()
//   double.state    the live fixture state
//   double.route(method, pattern, handler, options) -> remove()      (takes precedence)
//   double.websocket(pattern, handler) -> remove()
//   double.resolveField(name, fn, kind = 'query') -> remove(); double.resolveOperation(key, fn) -> remove()
//   double.reset({log, inject, state}); await double.close()
//
// Command line:
//   node tests/service/server.mjs [--host H] [--port N] [--tls-key K --tls-cert C]
//                                 [--demo] [--fixtures DIR] [--verbose]
// prints one JSON line {"url","origin","port","tls","token"} on standard output
// once it listens, and stops on SIGINT/SIGTERM.

import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import { fileURLToPath } from 'node:url';
import { AnswerMemo } from './lib/answers.mjs';
import { registerControl } from './lib/control.mjs';
import { requestHandler } from './lib/dispatch.mjs';
import { DEFAULT_FIXTURE_DIR, FixtureStore, loadFixtures } from './lib/fixtures.mjs';
import { graphqlRoute } from './lib/gql.mjs';
import { Injector } from './lib/inject.mjs';
import { RequestLog } from './lib/log.mjs';
import { Router } from './lib/router.mjs';
import { upgradeHandler } from './lib/ws.mjs';
import { protocolModules } from './protocols/index.mjs';
import { mergeResolvers, resolverModules } from './resolvers/index.mjs';
import { routeModules } from './routes/index.mjs';
import { demoState, inStep, installDemo } from './demo/index.mjs';

function readPem(v) {
  return typeof v === 'string' && !v.includes('-----BEGIN') ? fs.readFileSync(v) : v;
}

// Wires the parts together; `options.tls` = {key, cert} (paths or PEM text).
export async function startDouble(options = {}) {
  const {
    host = '127.0.0.1', port = 0, tls, fixtures = {}, fixtureDir = DEFAULT_FIXTURE_DIR, demo = false, verbose = false,
    keepAnswers = false,
  } = options;

  const timers = new Set();
  const sockets = new Set();
  const webSockets = new Set();
  let initial = loadFixtures({ dir: fixtureDir, demo, overrides: fixtures });
  // The demo is one world: its stores are made from one description, and a test's
  // fixtures still replace whole keys last.
  if (demo) initial = { ...initial, ...demoState(initial), ...structuredClone(fixtures) };
  const core = {
    store: new FixtureStore(initial),
    log: new RequestLog(),
    injector: new Injector(),
    router: new Router(),
    wsRouter: new Router(),
    controlRouter: new Router(),
    resolvers: mergeResolvers(resolverModules),
    answers: keepAnswers ? new AnswerMemo() : null,
    sleep: (ms) => new Promise((resolve) => {
      const t = setTimeout(() => {
        timers.delete(t);
        resolve();
      }, ms);
      timers.add(t);
    }),
    trackSocket: (s) => {
      sockets.add(s);
      s.on('close', () => sockets.delete(s));
    },
    trackWebSocket: (ws) => {
      webSockets.add(ws);
      ws.on('close', () => webSockets.delete(ws));
    },
  };

  const server = tls
    ? https.createServer({ key: readPem(tls.key), cert: readPem(tls.cert) })
    : http.createServer();
  server.on('request', demo ? inStep(core, requestHandler(core)) : requestHandler(core));
  server.on('upgrade', demo ? inStep(core, upgradeHandler(core)) : upgradeHandler(core));

  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, () => {
      server.off('error', reject);
      resolve();
    });
  });
  const actualPort = server.address().port;
  const origin = `${tls ? 'https' : 'http'}://${host}:${actualPort}`;

  function override(table, key, fn) {
    const had = Object.hasOwn(table, key);
    const previous = table[key];
    table[key] = fn;
    return () => {
      if (had) table[key] = previous;
      else delete table[key];
    };
  }

  // A route or resolver put in (or taken out) answers otherwise: kept answers go.
  function changed(remove) {
    core.answers?.clear();
    return (...args) => {
      core.answers?.clear();
      return remove(...args);
    };
  }

  let closed = null;
  let stopDemo = null;
  const double = {
    host,
    port: actualPort,
    origin,
    url: `${origin}/v1/`,
    gqlUrl: `${origin}/gql`,
    tls: Boolean(tls),
    log: core.log,
    get state() { return core.store.state; },

    inject: (rule) => core.injector.add(rule),
    removeInjection: (id) => core.injector.remove(id),
    clearInjections: () => core.injector.clear(),
    injections: () => core.injector.list(),

    route: (method, pattern, handler, opts = {}) => changed(core.router.add(method, pattern, handler, { ...opts, first: true })),
    websocket: (pattern, handler) => core.wsRouter.add('GET', pattern, handler, { first: true }),
    resolveField: (name, fn, kind = 'query') => changed(override(core.resolvers[kind], name, fn)),
    resolveOperation: (key, fn) => changed(override(core.resolvers.operations, key, fn)),

    reset({ log = true, inject = true, state = true } = {}) {
      if (log) core.log.clear();
      if (inject) core.injector.clear();
      if (state) core.store.reset();
      core.answers?.clear();
    },

    close() {
      closed ??= new Promise((resolve) => {
        stopDemo?.();
        for (const t of timers) clearTimeout(t);
        timers.clear();
        for (const ws of webSockets) ws.terminate();
        for (const s of sockets) s.destroy();
        server.close(() => resolve());
        server.closeAllConnections();
      });
      return closed;
    },
  };
  core.double = double;

  registerControl(core.controlRouter, double);
  for (const m of routeModules) m.register(core.router, double);
  core.router.post('/gql', graphqlRoute(core.resolvers));
  for (const m of protocolModules) m.register(core.wsRouter, double);
  // After every other module, so that the demo's routes come first.
  if (demo) stopDemo = installDemo(core, double);

  if (verbose) {
    core.log.onEntry((e) => process.stderr.write(`${e.method} ${e.path}${e.rawQuery ? `?${e.rawQuery}` : ''}\n`));
  }
  return double;
}

function parseArgs(argv) {
  const opts = { port: 0 };
  const takeValue = (i, name) => {
    if (i + 1 >= argv.length) throw new Error(`${name} needs a value`);
    return argv[i + 1];
  };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    switch (a) {
      case '--host': opts.host = takeValue(i++, a); break;
      case '--port': opts.port = Number(takeValue(i++, a)); break;
      case '--tls-key': opts.tlsKey = takeValue(i++, a); break;
      case '--tls-cert': opts.tlsCert = takeValue(i++, a); break;
      case '--fixtures': opts.fixtureDir = takeValue(i++, a); break;
      case '--demo': opts.demo = true; break;
      case '--verbose': opts.verbose = true; break;
      default: throw new Error(`unknown argument: ${a}`);
    }
  }
  if (!Number.isInteger(opts.port) || opts.port < 0 || opts.port > 65535) throw new Error('--port needs a port number');
  if (Boolean(opts.tlsKey) !== Boolean(opts.tlsCert)) throw new Error('--tls-key and --tls-cert go together');
  return opts;
}

async function main() {
  let opts;
  try {
    opts = parseArgs(process.argv.slice(2));
  } catch (e) {
    process.stderr.write(`server.mjs: ${e.message}\n`);
    process.exit(2);
  }
  const double = await startDouble({
    host: opts.host,
    port: opts.port,
    tls: opts.tlsKey ? { key: opts.tlsKey, cert: opts.tlsCert } : undefined,
    fixtureDir: opts.fixtureDir,
    demo: opts.demo,
    verbose: opts.verbose,
  });
  const token = double.state.tokens?.[0]?.token ?? null;
  process.stdout.write(`${JSON.stringify({ url: double.url, origin: double.origin, port: double.port, tls: double.tls, token })}\n`);
  const stop = async () => {
    await double.close();
    process.exit(0);
  };
  process.on('SIGINT', stop);
  process.on('SIGTERM', stop);
}

if (process.argv[1] && fs.realpathSync(process.argv[1]) === fileURLToPath(import.meta.url)) {
  main().catch((e) => {
    process.stderr.write(`server.mjs: ${e.stack ?? e}\n`);
    process.exit(1);
  });
}
