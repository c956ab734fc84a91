// Request parsing and response helpers shared by every route of the double.

const MAX_BODY_BYTES = 128 * 1024 * 1024;

// Clients build URLs by appending paths to an API root that ends in "/", so
// "/v1//admin/x" and "/v1/admin/x" must reach the same route. Runs of "/" are
// collapsed for matching; handlers still see the raw path when the number of
// slashes carries meaning (tree walks).
export function normalizePath(rawPath) {
  return rawPath.replace(/\/{2,}/g, '/');
}

// Splits a request target into raw path and query. `new URL()` is avoided on
// purpose: it reads "//host/x" as a protocol-relative URL.
export function splitTarget(target) {
  let t = target;
  const abs = /^[a-z][a-z0-9+.-]*:\/\/[^/?#]*/i.exec(t);
  if (abs) t = t.slice(abs[0].length) || '/';
  const q = t.indexOf('?');
  const rawPath = q < 0 ? t : t.slice(0, q);
  const rawQuery = q < 0 ? '' : t.slice(q + 1);
  return { rawPath, rawQuery, path: normalizePath(rawPath), query: parseQuery(rawQuery) };
}

// Repeated keys become arrays, so "?a=1&a=2" stays inspectable.
export function parseQuery(rawQuery) {
  const out = {};
  for (const [k, v] of new URLSearchParams(rawQuery)) {
    if (!(k in out)) out[k] = v;
    else if (Array.isArray(out[k])) out[k].push(v);
    else out[k] = [out[k], v];
  }
  return out;
}

export function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    req.on('data', (c) => {
      size += c.length;
      if (size > MAX_BODY_BYTES) {
        reject(Object.assign(new Error('request body too large'), { status: 413 }));
        req.destroy();
        return;
      }
      chunks.push(c);
    });
    req.on('end', () => resolve(Buffer.concat(chunks)));
    req.on('error', reject);
  });
}

// Responses are plain records {status, headers, body}; handlers build them
// with these helpers and the server writes them.
export function json(value, status = 200, headers = {}) {
  return {
    status,
    headers: { 'content-type': 'application/json', ...headers },
    body: JSON.stringify(value),
  };
}

export function text(value, status = 200, headers = {}) {
  return { status, headers: { 'content-type': 'text/plain; charset=utf-8', ...headers }, body: String(value) };
}

export function empty(status = 204, headers = {}) {
  return { status, headers, body: '' };
}

// The service's error shape: {"message": "..."}.
export function error(status, message, extra = {}) {
  return json({ message, ...extra }, status);
}

// Returned by a handler whose pattern matched a request it does not serve: the next
// matching route gets it (route modules that share a path shape, such as resource
// trees and resource files, stay independent).
export const PASS = Symbol('pass');

export function isResponse(v) {
  return v !== null && typeof v === 'object' && Number.isInteger(v.status);
}

export function writeResponse(res, response) {
  if (res.destroyed || res.writableEnded) return;
  // A body made while it is sent (a readable stream), for answers too large to build.
  if (response.stream) {
    res.writeHead(response.status, response.headers ?? {});
    response.stream.pipe(res);
    return;
  }
  const body = response.body ?? '';
  const headers = { ...response.headers };
  if (!Object.keys(headers).some((h) => h.toLowerCase() === 'content-length')) {
    headers['content-length'] = Buffer.byteLength(body);
  }
  res.writeHead(response.status, headers);
  res.end(body);
}

export const STATUS_TEXT = {
  400: 'Bad Request', 401: 'Unauthorized', 403: 'Forbidden', 404: 'Not Found',
  405: 'Method Not Allowed', 409: 'Conflict', 429: 'Too Many Requests',
  500: 'Internal Server Error', 502: 'Bad Gateway', 503: 'Service Unavailable',
};

// Writes a complete HTTP/1.1 response on a raw socket (refused upgrades).
export function writeRawResponse(socket, response) {
  if (socket.destroyed) return;
  const body = Buffer.from(response.body ?? '');
  const lines = [`HTTP/1.1 ${response.status} ${STATUS_TEXT[response.status] ?? 'Status'}`];
  for (const [k, v] of Object.entries(response.headers ?? {})) lines.push(`${k}: ${v}`);
  lines.push(`content-length: ${body.length}`, 'connection: close', '', '');
  socket.end(Buffer.concat([Buffer.from(lines.join('\r\n')), body]));
}
