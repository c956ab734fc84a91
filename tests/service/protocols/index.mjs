// Every WebSocket protocol module of the double. A module exports
// `register(wsRouter, double)` and adds upgrade routes with wsRouter.get(path,
// handler); see lib/ws.mjs for the handler's context. Paths with no module
// are refused with 404.
import * as events from './events.mjs';

import * as compute from './compute.mjs';

export const protocolModules = [events, compute];

// The full-screen application's live feed shares "/ws/" with the command line's and
// hands the upgrade on while it is not switched on: registered last, it asks to go first.
import * as live from './live.mjs';
protocolModules.push(live);

// The assistant conversations ("/sulvane"), played from small scripts.
import * as assistant from './assistant.mjs';
protocolModules.push(assistant);
