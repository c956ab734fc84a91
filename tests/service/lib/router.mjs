// Route table: method + path pattern -> handler.
//
// A pattern is either a string or a RegExp, matched against the normalised
// path (runs of "/" collapsed):
//   "/v1/whoami"                   exact
//   "/v1/admin/keys/:slug"         ":name" takes one segment (percent-decoded)
//   "/v1/users/:user/*rest"        "*name" at the end takes the rest (may be empty)
//   /^\/v1\/(?<kind>vis|code)\//   a RegExp; named groups become params
// Method "*" matches any method. The first matching route wins.

function compile(pattern) {
  if (pattern instanceof RegExp) return pattern;
  let src = '';
  for (const part of pattern.split(/(:[A-Za-z_][A-Za-z0-9_]*|\*[A-Za-z_][A-Za-z0-9_]*$)/)) {
    if (part.startsWith(':')) src += `(?<${part.slice(1)}>[^/]+)`;
    else if (part.startsWith('*')) src += `(?<${part.slice(1)}>.*)`;
    else src += part.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  }
  return new RegExp(`^${src}$`);
}

function decodeParams(groups) {
  const out = {};
  for (const [k, v] of Object.entries(groups ?? {})) {
    if (v === undefined) continue;
    try {
      out[k] = decodeURIComponent(v);
    } catch {
      out[k] = v;
    }
  }
  return out;
}

export class Router {
  #routes = [];

  // Adds a route; `options` are kept on the route (e.g. {auth: true}).
  // Returns a function that removes it again.
  add(method, pattern, handler, options = {}) {
    const route = { method: method.toUpperCase(), pattern, re: compile(pattern), handler, ...options };
    if (options.first) this.#routes.unshift(route);
    else this.#routes.push(route);
    return () => {
      const i = this.#routes.indexOf(route);
      if (i >= 0) this.#routes.splice(i, 1);
    };
  }

  get(pattern, handler, options) { return this.add('GET', pattern, handler, options); }
  post(pattern, handler, options) { return this.add('POST', pattern, handler, options); }
  put(pattern, handler, options) { return this.add('PUT', pattern, handler, options); }
  delete(pattern, handler, options) { return this.add('DELETE', pattern, handler, options); }

  // -> {route, params} | {allowed: [methods]} when only the method differs | null.
  // `skip` routes are passed over: a handler that returned PASS for this request. After a
  // pass, routes of other methods say nothing (the request was not theirs to refuse).
  match(method, path, skip = new Set()) {
    const allowed = [];
    for (const route of this.#routes) {
      if (skip.has(route)) continue;
      const m = route.re.exec(path);
      if (!m) continue;
      if (route.method === '*' || route.method === method) return { route, params: decodeParams(m.groups) };
      if (skip.size === 0) allowed.push(route.method);
    }
    return allowed.length ? { allowed } : null;
  }
}
