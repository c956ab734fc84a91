// Every REST route module of the double. A module exports
// `register(router, double)` and adds its routes with router.get/post/put/delete
// (patterns: see lib/router.mjs; option {auth: true} answers 401 without a
// valid bearer token before the handler runs).

import * as account from './account.mjs';
import * as admin from './admin.mjs';
import * as bulk from './bulk.mjs';
import * as oauth from './oauth.mjs';
import * as groups from './groups.mjs';
import * as keys from './keys.mjs';
import * as resources from './resources.mjs';
import * as visuals from './visuals.mjs';
import * as tree from './tree.mjs';
import * as jobs from './jobs.mjs';

export const routeModules = [account, admin, groups, keys, oauth, visuals, tree, bulk, jobs, resources];
import * as computers from './computers.mjs'; routeModules.splice(routeModules.indexOf(resources), 0, computers);

// The explorer's tree claims only paths that lie in it, and must see them before
// the resource modules, which claim every resource path.
import * as explorerTree from './explorer_tree.mjs';
routeModules.unshift(explorerTree);

// Computer metric history sits under resource paths too, and the live feed's control
// requests under "/__live/".
import * as live from './live.mjs';
routeModules.unshift(live);
import * as repos from './repos.mjs'; routeModules.unshift(repos); // before the resource module, which claims every resource path

// Spaces claim their own paths under users/{owner}/code/spaces before the resource modules.
import * as spaces from './spaces.mjs'; routeModules.unshift(spaces);
import * as spacesCatalog from './spaces_catalog.mjs'; routeModules.unshift(spacesCatalog); // before spaces, whose answers it only follows
