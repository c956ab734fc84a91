// The HTTP request pipeline: control routes (not logged, never injected),
// then log -> injection -> route table.

import { authenticate } from './auth.mjs';
import { operationKeyOfBody } from './gql.mjs';
import { PASS, error, isResponse, readBody, splitTarget, writeResponse } from './http.mjs';
import { injectedResponse } from './inject.mjs';

export const CONTROL_PREFIX = '/__double/';

// Thrown by handlers to answer with {"message"} and a status.
export class HttpError extends Error {
  constructor(status, message, extra = {}) {
    super(message);
    this.status = status;
    this.extra = extra;
  }
}

// What a route handler receives.
export function requestContext(core, req, target, params, body) {
  return {
    req,
    method: req.method,
    path: target.path,
    rawPath: target.rawPath,
    query: target.query,
    rawQuery: target.rawQuery,
    params,
    headers: req.headers,
    body,
    text: () => body.toString('utf8'),
    json: () => {
      try {
        return JSON.parse(body.toString('utf8'));
      } catch {
        throw new HttpError(400, 'Request body is not valid JSON');
      }
    },
    auth: authenticate(core.store.state, req.headers),
    get state() { return core.store.state; },
    double: core.double,
  };
}

// Applies a rule's delay and drop; -> the injected response, or null to go on.
// `destroy` ends the connection; returns {dropped: true} when it did.
export async function applyInjection(core, rule, destroy) {
  if (rule.delayMs) await core.sleep(rule.delayMs);
  if (rule.drop) {
    destroy();
    return { dropped: true };
  }
  return { response: injectedResponse(rule) };
}

async function route(core, router, req, res, target, body) {
  const passed = new Set();
  let found;
  let result;
  for (;;) {
    found = router.match(req.method, target.path, passed);
    if (!found) return error(404, 'Not Found');
    if (found.allowed) return { ...error(405, 'Method Not Allowed'), headers: { 'content-type': 'application/json', allow: found.allowed.join(', ') } };
    const ctx = requestContext(core, req, target, found.params, body);
    if (found.route.auth && !ctx.auth) return error(401, 'Authentication required: missing or invalid token');
    result = await found.route.handler(ctx);
    if (result !== PASS) break;
    passed.add(found.route);
  }
  if (isResponse(result)) return result;
  if (res.writableEnded || res.destroyed) return null;
  throw new Error(`handler for ${req.method} ${target.path} returned no response`);
}

export function requestHandler(core) {
  return async (req, res) => {
    const target = splitTarget(req.url);
    try {
      const body = await readBody(req);
      if (target.path.startsWith(CONTROL_PREFIX)) {
        if (req.method !== 'GET') core.answers?.clear();
        const response = await route(core, core.controlRouter, req, res, target, body);
        if (response) writeResponse(res, response);
        return;
      }
      const entry = core.log.record({ method: req.method, ...target, headers: req.headers, body });
      if (target.path === '/gql') entry.operation = operationKeyOfBody(body);
      const rule = core.injector.take({ method: req.method, path: target.path, operation: entry.operation });
      if (rule) {
        entry.injected = true;
        const { dropped, response } = await applyInjection(core, rule, () => req.socket.destroy());
        if (dropped) return;
        if (response) return writeResponse(res, response);
      }
      const key = core.answers?.keyOf(req.method, target, req.headers, body) ?? null;
      const kept = key === null ? undefined : core.answers.get(key);
      if (kept) return writeResponse(res, kept);
      const response = await route(core, core.router, req, res, target, body);
      if (key !== null) core.answers.keep(key, response);
      if (response) writeResponse(res, response);
    } catch (e) {
      if (e instanceof HttpError) return writeResponse(res, error(e.status, e.message, e.extra));
      if (Number.isInteger(e.status)) return writeResponse(res, error(e.status, e.message));
      process.stderr.write(`double: ${req.method} ${target.rawPath}: ${e.stack ?? e}\n`);
      writeResponse(res, error(500, `double: ${e.message}`));
    }
  };
}
