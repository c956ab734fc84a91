// Per-route failure injection.
//
// A rule: {
//   method?     "GET", ... (any when absent)
//   path?       exact normalised path, or a prefix when it ends in "*"; a RegExp from the library API
//   prefix?     path prefix
//   regex?      regular expression source, matched against the normalised path
//   operation?  GraphQL operation name (only "/gql" requests carry one)
//   status?     answer with this status (body defaults to {"message": "injected failure"})
//   body?       answer body: a string is sent as is, anything else as JSON
//   headers?    extra answer headers ({location} with a 3xx status makes a redirect)
//   delayMs?    wait before answering (alone: then answer normally)
//   malformed?  true: send a JSON body cut short
//   drop?       true: destroy the connection without an answer
//   times?      how many matching requests the rule applies to (unlimited when absent)
// }
// Rules are tried in the order they were added; the first live match wins.

import { normalizePath } from './http.mjs';

function pathMatcher(rule) {
  if (rule.path instanceof RegExp) return (p) => rule.path.test(p);
  if (rule.regex !== undefined) {
    const re = new RegExp(rule.regex);
    return (p) => re.test(p);
  }
  if (rule.prefix !== undefined) {
    const prefix = normalizePath(rule.prefix);
    return (p) => p.startsWith(prefix);
  }
  if (typeof rule.path === 'string') {
    if (rule.path.endsWith('*')) {
      const prefix = normalizePath(rule.path.slice(0, -1));
      return (p) => p.startsWith(prefix);
    }
    const exact = normalizePath(rule.path);
    return (p) => p === exact;
  }
  return () => true;
}

const RULE_KEYS = new Set([
  'method', 'path', 'prefix', 'regex', 'operation', 'status', 'body', 'headers', 'delayMs', 'malformed', 'drop', 'times',
]);

function validate(rule) {
  if (rule === null || typeof rule !== 'object' || Array.isArray(rule)) throw new TypeError('an injection rule must be an object');
  // A misspelt key would silently turn a rule into "fail everything".
  const unknown = Object.keys(rule).filter((k) => !RULE_KEYS.has(k));
  if (unknown.length) throw new TypeError(`unknown rule keys: ${unknown.join(', ')}`);
  if (rule.times !== undefined && !(Number.isInteger(rule.times) && rule.times > 0)) {
    throw new TypeError('times must be a positive integer');
  }
  if (rule.delayMs !== undefined && !(Number.isFinite(rule.delayMs) && rule.delayMs >= 0)) {
    throw new TypeError('delayMs must be a non-negative number');
  }
  if (rule.status !== undefined && !(Number.isInteger(rule.status) && rule.status >= 100 && rule.status <= 599)) {
    throw new TypeError('status must be an HTTP status code');
  }
  if (rule.regex !== undefined) new RegExp(rule.regex); // throws SyntaxError on a bad pattern
}

export class Injector {
  #rules = [];
  #nextId = 1;

  add(rule) {
    validate(rule);
    const entry = {
      id: this.#nextId++,
      rule: { ...rule },
      method: rule.method?.toUpperCase(),
      matchesPath: pathMatcher(rule),
      remaining: rule.times ?? Infinity,
      hits: 0,
    };
    this.#rules.push(entry);
    return entry.id;
  }

  remove(id) {
    this.#rules = this.#rules.filter((r) => r.id !== id);
  }

  clear() {
    this.#rules = [];
  }

  // Rules with their use so far, for inspection.
  list() {
    return this.#rules.map((r) => ({ id: r.id, hits: r.hits, remaining: r.remaining, ...r.rule,
      path: r.rule.path instanceof RegExp ? String(r.rule.path) : r.rule.path }));
  }

  // Takes (and counts) the first rule matching the request, or null.
  take({ method, path, operation }) {
    for (const r of this.#rules) {
      if (r.remaining <= 0) continue;
      if (r.method && r.method !== method) continue;
      if (r.rule.operation !== undefined && r.rule.operation !== operation) continue;
      if (!r.matchesPath(path)) continue;
      r.remaining -= 1;
      r.hits += 1;
      return r.rule;
    }
    return null;
  }
}

// The answer a rule asks for, or null when it only delays or drops.
export function injectedResponse(rule) {
  if (rule.malformed) {
    const full = typeof rule.body === 'string' ? rule.body : JSON.stringify(rule.body ?? { message: 'malformed' });
    return {
      status: rule.status ?? 200,
      headers: { 'content-type': 'application/json', ...rule.headers },
      body: full.slice(0, Math.max(1, full.length - 1)),
    };
  }
  if (rule.status === undefined && rule.body === undefined) return null;
  const status = rule.status ?? 200;
  const body = rule.body ?? { message: 'injected failure' };
  if (typeof body === 'string') {
    return { status, headers: { 'content-type': 'text/plain; charset=utf-8', ...rule.headers }, body };
  }
  return { status, headers: { 'content-type': 'application/json', ...rule.headers }, body: JSON.stringify(body) };
}
