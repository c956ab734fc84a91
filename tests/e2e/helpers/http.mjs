// A small HTTP(S) client for talking to the double from tests. Unlike fetch
// it sends the path exactly as given (doubled slashes included), accepts a CA
// for HTTPS and keeps no connection open afterwards.

import http from 'node:http';
import https from 'node:https';

// -> {status, headers, body (text), bytes (Buffer), json()}; rejects on
// connection errors (a dropped connection, a refused certificate).
export function request(url, { method = 'GET', headers = {}, body, token, ca, servername } = {}) {
  const u = new URL(url);
  const lib = u.protocol === 'https:' ? https : http;
  const allHeaders = { ...headers };
  if (token !== undefined) allHeaders.authorization = `Bearer ${token}`;
  let payload = body;
  if (payload !== undefined && typeof payload !== 'string' && !Buffer.isBuffer(payload)) {
    payload = JSON.stringify(payload);
    allHeaders['content-type'] ??= 'application/json';
  }
  return new Promise((resolve, reject) => {
    const req = lib.request({
      method,
      host: u.hostname.replace(/^\[|\]$/g, ''),
      port: u.port,
      path: u.pathname + u.search,
      headers: allHeaders,
      agent: false,
      ...(ca ? { ca } : {}),
      ...(servername ? { servername } : {}),
    }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('error', reject);
      res.on('end', () => {
        const bytes = Buffer.concat(chunks);
        const text = bytes.toString('utf8');
        resolve({ status: res.statusCode, headers: res.headers, body: text, bytes, json: () => JSON.parse(text) });
      });
    });
    req.on('error', reject);
    req.end(payload);
  });
}

// POSTs a GraphQL document to the double's "/gql".
export function gql(double, query, { variables, operationName, token } = {}) {
  const body = { query };
  if (variables !== undefined) body.variables = variables;
  if (operationName !== undefined) body.operationName = operationName;
  return request(double.gqlUrl, { method: 'POST', body, token });
}
