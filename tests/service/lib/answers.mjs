// Answers kept by request, for a double started with `keepAnswers` (the listing benchmark:
// it asks the same questions of 100,000 entries dozens of times, and building one such
// answer takes seconds). Only a request that cannot write is answered from here: a GET,
// or a GraphQL query; any other request empties it before it is routed, and so do a
// reset, a change of the state over "/__double/", and every route or resolver a test
// puts in. A change a test makes to `double.state` directly is not seen: a double whose
// state is changed so keeps no answers. Answers whose times count from "now" keep the
// time of their first request.

import { operationKindOfBody } from './gql.mjs';

// Headers that say how the client talks, not what it asks.
const TRANSPORT_HEADERS = new Set(['host', 'user-agent', 'accept', 'accept-encoding', 'connection', 'content-length']);

export class AnswerMemo {
  #answers = new Map();

  // -> the key of a request that cannot write, or null (and the kept answers are dropped).
  keyOf(method, target, headers, body) {
    const reads = method === 'GET' || (method === 'POST' && target.path === '/gql' && operationKindOfBody(body) === 'query');
    if (!reads) {
      this.clear();
      return null;
    }
    const asked = Object.keys(headers).filter((h) => !TRANSPORT_HEADERS.has(h)).sort().map((h) => `${h}: ${headers[h]}`);
    return [method, `${target.rawPath}?${target.rawQuery}`, ...asked, body.toString('latin1')].join('\n');
  }

  get(key) {
    return this.#answers.get(key);
  }

  // Keeps a plain answer (status, headers and body), its body as bytes so that it is not
  // encoded again for every request.
  keep(key, response) {
    if (!response || response.stream || typeof response.status !== 'number') return;
    const body = Buffer.isBuffer(response.body) ? response.body : Buffer.from(response.body ?? '');
    this.#answers.set(key, { status: response.status, headers: { ...response.headers }, body });
  }

  clear() {
    this.#answers.clear();
  }
}
