// The request log tests read: one entry per request or upgrade that reached
// the double (its own control requests excepted), in arrival order.

function bodyFields(buf) {
  if (!buf || buf.length === 0) return { body: '' };
  const s = buf.toString('utf8');
  // Binary bodies (uploads) keep their exact bytes in base64 as well.
  if (Buffer.from(s, 'utf8').equals(buf)) return { body: s };
  return { body: s, bodyBase64: buf.toString('base64') };
}

export class RequestLog {
  #entries = [];
  #seq = 0;
  #listeners = new Set();

  // Records a request; returns the entry so that later stages (gql, inject)
  // can annotate it.
  record({ method, rawPath, path, rawQuery, query, headers, body, upgrade }) {
    const entry = {
      seq: ++this.#seq,
      method,
      path: rawPath,
      normalizedPath: path,
      rawQuery,
      query,
      headers: { ...headers },
      ...bodyFields(body),
    };
    if (upgrade) entry.upgrade = upgrade;
    this.#entries.push(entry);
    for (const fn of this.#listeners) fn(entry);
    return entry;
  }

  // Entries, optionally filtered: {method, path (normalised, exact or RegExp), operation}.
  entries(filter = {}) {
    return this.#entries.filter((e) => {
      if (filter.method && e.method !== filter.method.toUpperCase()) return false;
      if (filter.path instanceof RegExp && !filter.path.test(e.normalizedPath)) return false;
      if (typeof filter.path === 'string' && e.normalizedPath !== filter.path.replace(/\/{2,}/g, '/')) return false;
      if (filter.operation && e.operation !== filter.operation) return false;
      return true;
    });
  }

  clear() {
    this.#entries = [];
  }

  onEntry(fn) {
    this.#listeners.add(fn);
    return () => this.#listeners.delete(fn);
  }
}
