// The catalogue of the bulk dialog: "BulkActionUsers" (the user directory, a page of
// it) and "BulkActionGroups" (every group and organisation the signed-in user holds a
// role in, with their sub-groups). Each checks that it got its exact document and
// variables: a client that sends anything else gets a GraphQL error, not an answer.

import { operations as groupOperations } from './groups.mjs';

const SELECTION = 'id name type owner summary parent { id } founders { username } admins { username } superusers { username } members { username }';

export const USERS_QUERY = '\nquery BulkActionUsers($limit: Int, $offset: Int) {\n'
  + '  users(limit: $limit, offset: $offset) { username name type bio }\n}\n';
export const GROUPS_QUERY = '\nquery BulkActionGroups {\n  me {\n'
  + ['founder', 'admin', 'superuser', 'member'].map((r) => `    ${r} { ${SELECTION} groups { ${SELECTION} } }\n`).join('')
  + '  }\n}\n';

function request(ctx) {
  try {
    return JSON.parse(ctx.body.toString('utf8'));
  } catch {
    return {};
  }
}

function refuse(message) {
  return () => {
    throw new Error(message);
  };
}

// The double leaves the sub-groups of a group null, where the service answers a list,
// and keeps no summary of its groups.
function withLists(value) {
  if (Array.isArray(value)) return value.map(withLists);
  if (value === null || typeof value !== 'object') return value;
  const out = value.__typename === 'Group' || value.__typename === 'Org' ? { summary: null } : {};
  for (const [k, v] of Object.entries(value)) out[k] = k === 'groups' && v === null ? [] : withLists(v);
  return out;
}

export const operations = {
  BulkActionUsers: (ctx) => {
    const req = request(ctx);
    if (req.query !== USERS_QUERY) return { users: refuse('unexpected BulkActionUsers document') };
    if (JSON.stringify(req.variables) !== '{"limit":1000,"offset":0}') return { users: refuse('unexpected BulkActionUsers variables') };
    return {
      users: ({ limit, offset }) => (ctx.state.groups?.directory ?? [])
        .slice(offset ?? 0, (offset ?? 0) + (limit ?? 1000))
        .map((u) => ({ username: u.username, name: u.name ?? null, type: u.type ?? null, bio: u.bio ?? null })),
    };
  },
  BulkActionGroups: (ctx) => {
    const req = request(ctx);
    if (req.query !== GROUPS_QUERY) return { me: refuse('unexpected BulkActionGroups document') };
    if (JSON.stringify(req.variables) !== '{}') return { me: refuse('unexpected BulkActionGroups variables') };
    return { me: withLists(groupOperations.ListAccessibleGroups(ctx).me) };
  },
};
