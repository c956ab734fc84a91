// Control endpoints under "/__double/" for tests and tools that drive the
// double over HTTP (a separate process, a shell script):
//   GET    /__double/log        the request log (JSON array)
//   DELETE /__double/log        clears it (also POST /__double/log/clear)
//   GET    /__double/inject     the injection rules with their use so far
//   POST   /__double/inject     adds a rule (JSON, see inject.mjs) -> {"id"}
//   DELETE /__double/inject/:id removes one rule
//   POST   /__double/reset      clears log, rules and state; a JSON body
//                               {"log","inject","state"} (booleans, each true when
//                               left out) limits it: {"state":false} keeps the state,
//                               and the log alone is cleared by DELETE /__double/log
//   GET    /__double/state      the fixture state (JSON)
//   PUT    /__double/state/:key replaces one key of it with the JSON body (until reset)

import { HttpError } from './dispatch.mjs';
import { empty, json } from './http.mjs';

export function registerControl(router, double) {
  router.get('/__double/log', () => json(double.log.entries()));
  router.delete('/__double/log', () => {
    double.log.clear();
    return empty();
  });
  router.post('/__double/log/clear', () => {
    double.log.clear();
    return empty();
  });
  router.get('/__double/inject', () => json(double.injections()));
  router.post('/__double/inject', (ctx) => {
    try {
      return json({ id: double.inject(ctx.json()) });
    } catch (e) {
      if (e instanceof HttpError) throw e;
      throw new HttpError(400, e.message);
    }
  });
  router.delete('/__double/inject/:id', (ctx) => {
    double.removeInjection(Number(ctx.params.id));
    return empty();
  });
  router.post('/__double/reset', (ctx) => {
    const opts = ctx.body.length ? ctx.json() : {};
    double.reset(opts);
    return empty();
  });
  router.get('/__double/state', () => json(double.state));
  router.put('/__double/state/:key', (ctx) => {
    double.state[ctx.params.key] = ctx.json();
    return empty();
  });
}
