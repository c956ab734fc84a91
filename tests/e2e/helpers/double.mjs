// One service double per test file:
//
//   import { useDouble } from './helpers/double.mjs';
//   const double = await useDouble();          // started now, closed after the file
//
// Before each test the double's log, injection rules and fixture state are
// reset (pass {resetEachTest: false} to keep them across tests). Other
// options go to startDouble (tls, fixtures, demo, ...).

import { after, beforeEach } from 'node:test';
import { startDouble } from '../../service/server.mjs';

export { startDouble };

export async function useDouble({ resetEachTest = true, ...options } = {}) {
  const double = await startDouble(options);
  after(() => double.close());
  if (resetEachTest) beforeEach(() => double.reset());
  return double;
}
