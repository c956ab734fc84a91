// The organisations window's two queries over the same fixtures as the group commands
// (fixtures/groups.json): ListOrgs (every role list of "me" with each organisation's
// groups and shared resources) and OrgDetail (one organisation's people, invitations
// and groups). The window asks for fields the commands do not: they are added here as
// null where the fixture has none, so that a misspelt field is still refused.

import { operations as groupOperations } from './groups.mjs';
import { PLURALS } from './listing.mjs';

const HOLDER_FIELDS = ['summary', 'description', 'updated', 'created'];
const RESOURCE_FIELDS = [
  'description', 'created', 'title', 'subject', 'status', 'schedule', 'triggers', 'run_count', 'job_steps',
  'computer_type', 'image_ref', 'cpu', 'memory', 'disk', 'repo', 'labels', 'last_run_status', 'current_step',
];

function withNulls(object, fields) {
  for (const f of fields) if (!(f in object)) object[f] = null;
  return object;
}

function resource(entry) {
  if (entry === null || typeof entry !== 'object') return entry;
  const out = withNulls({ ...entry }, RESOURCE_FIELDS);
  if (out.author && typeof out.author === 'object') out.author = withNulls({ ...out.author }, ['name']);
  return out;
}

function holder(object) {
  if (object === null || typeof object !== 'object') return object;
  const out = withNulls({ ...object }, HOLDER_FIELDS);
  for (const p of PLURALS) if (Array.isArray(out[p])) out[p] = out[p].map(resource);
  if (Array.isArray(out.groups)) out.groups = out.groups.map(holder);
  return out;
}

function me(root) {
  const value = root.me;
  if (!value) return root;
  const out = { ...value };
  for (const role of ['founder', 'admin', 'superuser', 'member']) {
    if (Array.isArray(out[role])) out[role] = out[role].map(holder);
  }
  return { ...root, me: out };
}

export const operations = {
  ListOrgs: (ctx) => me(groupOperations.ListOrgs(ctx)),
  OrgDetail: (ctx) => {
    const root = groupOperations.ListOrgGroups(ctx);
    return { groups: (args, c, parent) => root.groups(args, c, parent).map(holder) };
  },
};
