// Organisations, groups, members, topics and the user directory as the signed-in
// user sees them, from fixtures/groups.json (state.groups):
//   directory:  user records (username, name, type, bio, public, relationship,
//               social, and resource lists) as seen by the signed-in user
//   orgs:       organisations with role lists of usernames, "invited" role
//               lists and their groups (role lists, resources per kind, topics)
//   userGroups: groups owned by users ("owner"), with role lists and topics
//   invites:    invitations per username (REST, see routes/groups.mjs)
// Role lists hold usernames; they are answered as the directory's records.
// Times written "now-3h" count from the moment of the request. Every field a
// query of these commands may select is present (null when the fixture has
// none), so that a misspelt field in a query is still refused.

import { PLURALS } from './listing.mjs';

const ROLES = ['founders', 'admins', 'superusers', 'members'];
const UNIT_MS = { s: 1000, m: 60_000, h: 3_600_000, d: 86_400_000, w: 604_800_000 };

function when(text) {
  const m = typeof text === 'string' ? /^now([+-]\d+)([smhdw])$/.exec(text) : null;
  if (!m) return text ?? null;
  return new Date(Date.now() + Number(m[1]) * UNIT_MS[m[2]]).toISOString().replace(/\.\d{3}Z$/, 'Z');
}

function world(ctx) {
  return ctx.state.groups ?? {};
}

// The directory by username, built once per directory: role lists of 100,000 members
// looked up one by one through the list took minutes.
const directoryIndex = new WeakMap();

function userRecord(ctx, username) {
  const directory = world(ctx).directory ?? [];
  let byName = directoryIndex.get(directory);
  if (!byName) {
    byName = new Map();
    for (const u of directory) {
      if (u && typeof u === 'object' && !byName.has(u.username)) byName.set(u.username, u);
    }
    directoryIndex.set(directory, byName);
  }
  return recordOf(byName.get(username) ?? { username });
}

// The resource lists are written out (one literal, made for each of 100,000 members of a
// listing in a fraction of the time a list of pairs takes); they must be the kinds.
function recordOf(found) {
  return {
    username: found.username,
    name: found.name ?? null,
    type: found.type ?? null,
    bio: found.bio ?? null,
    public: found.public ?? null,
    relationship: found.relationship ?? null,
    social: found.social ?? null,
    plots: found.plots ?? [],
    grids: found.grids ?? [],
    mails: found.mails ?? [],
    docs: found.docs ?? [],
    jobs: found.jobs ?? [],
    spaces: found.spaces ?? [],
    repos: found.repos ?? [],
    computers: found.computers ?? [],
    images: found.images ?? [],
  };
}
if (Object.keys(recordOf({})).slice(7).join() !== PLURALS.join()) {
  throw new Error('groups.mjs: a user record lists other resource kinds than PLURALS');
}

// A holder's role lists ("founders", ..., "invited"), each built when first read: an
// organisation of 100,000 groups is listed for its groups' names, and building every
// group's people and resources for each request took seconds. Getters keep them own,
// enumerable properties, so that the answer and every copy of the object are as before.
function roleLists(ctx, holder, into) {
  const users = (list) => (list ?? []).map((u) => userRecord(ctx, u));
  let founders, admins, superusers, members, invited;
  return Object.defineProperties(into, {
    founders: { get: () => (founders ??= users(holder?.founders)), enumerable: true, configurable: true },
    admins: { get: () => (admins ??= users(holder?.admins)), enumerable: true, configurable: true },
    superusers: { get: () => (superusers ??= users(holder?.superusers)), enumerable: true, configurable: true },
    members: { get: () => (members ??= users(holder?.members)), enumerable: true, configurable: true },
    invited: {
      get: () => (invited ??= Object.fromEntries(['admins', 'superusers', 'members'].map((r) => [r, users(holder?.invited?.[r])]))),
      enumerable: true,
      configurable: true,
    },
  });
}

// Lists of `holder` (plural -> make(entry)) as getters on `into`, each mapped when first read.
function lazyLists(into, holder, names, make) {
  for (const name of names) {
    let value;
    Object.defineProperty(into, name, {
      get: () => (value ??= (holder[name] ?? []).map(make)), enumerable: true, configurable: true,
    });
  }
  return into;
}

function resource(entry) {
  if (entry === null || typeof entry !== 'object') return entry;
  // Null where the fixture has none, written as one literal: adding the missing fields
  // one by one to each copy cost most of a 100,000-resource answer.
  const out = {
    id: null, name: null, type: null, summary: null, url: null, updated: null, public: null, shared: null, tags: null,
    author: null, last_run_time: null, ...entry,
  };
  out.updated = when(out.updated);
  out.last_run_time = when(out.last_run_time);
  return out;
}

function comment(c, depth = 0) {
  return {
    comment_id: c.comment_id ?? null,
    slug: c.slug ?? null,
    message: c.message ?? null,
    depth,
    deleted: false,
    edited: false,
    num_replies: (c.replies ?? []).length,
    likes: 0,
    dislikes: 0,
    my_reaction: null,
    created: when(c.created ?? 'now-1h'),
    updated: when(c.updated ?? 'now-1h'),
    creator: { username: c.creator ?? null },
    mentions: [],
    replies: (c.replies ?? []).map((r) => comment(r, depth + 1)),
  };
}

function topic(t) {
  return {
    topic_id: t.topic_id ?? null,
    slug: t.slug ?? null,
    message: t.message ?? null,
    audience: t.audience ?? 'group',
    status: t.status ?? 'open',
    num_comments: (t.comments ?? []).length,
    likes: 0,
    dislikes: 0,
    my_reaction: null,
    edited: false,
    created: when(t.created ?? 'now-2h'),
    updated: when(t.updated ?? 'now-2h'),
    creator: { username: t.creator ?? null },
    mentions: [],
    comments: (t.comments ?? []).map((c) => comment(c)),
  };
}

function groupObject(ctx, g, { type, parent = null, owner = null }) {
  const out = {
    __typename: 'Group',
    id: g.id,
    type,
    name: g.name ?? null,
    public: g.public ?? null,
    is_open: g.is_open ?? null,
    enable_subdomain: null,
    allow_inbound_mail: g.allow_inbound_mail ?? null,
    mail_verify_spf: g.mail_verify_spf ?? null,
    mail_verify_dkim: g.mail_verify_dkim ?? null,
    owner,
    created: when(g.created),
    parent: parent ? { id: parent } : null,
  };
  roleLists(ctx, g, out);
  lazyLists(out, g, PLURALS, resource);
  lazyLists(out, g, ['topics'], topic);
  out.groups = null;
  return out;
}

function orgObject(ctx, org) {
  const out = {
    __typename: 'Org',
    id: org.id,
    type: 'org',
    name: org.name ?? null,
    public: org.public ?? null,
    is_open: org.is_open ?? null,
    enable_subdomain: org.enable_subdomain ?? null,
    allow_inbound_mail: null,
    mail_verify_spf: null,
    mail_verify_dkim: null,
    owner: null,
    created: when(org.created),
    parent: null,
  };
  roleLists(ctx, org, out);
  return lazyLists(out, org, ['groups'], (g) => groupObject(ctx, g, { type: 'org_group', parent: org.id }));
}

function userGroupObject(ctx, g) {
  return groupObject(ctx, g, { type: 'user_group', owner: g.owner ?? null });
}

// Everything the user holds a role in, per role ("founder", ...): organisations,
// organisation groups and user groups, in fixture order.
function roleEntries(ctx, username) {
  const w = world(ctx);
  const out = { founder: [], admin: [], superuser: [], member: [] };
  const place = (holder, object) => {
    ROLES.forEach((list, i) => {
      if ((holder[list] ?? []).includes(username)) out[Object.keys(out)[i]].push(object);
    });
  };
  for (const org of w.orgs ?? []) {
    place(org, orgObject(ctx, org));
    for (const g of org.groups ?? []) place(g, groupObject(ctx, g, { type: 'org_group', parent: org.id }));
  }
  for (const g of w.userGroups ?? []) place(g, userGroupObject(ctx, g));
  return out;
}

// The signed-in account with what the session check reads of it (a command may ask for
// the session beside its own fields), and, when asked, its roles.
function me(ctx, withRoles) {
  const user = ctx.auth?.user;
  if (!user) return null;
  const { password: _password, ...visible } = user;
  return { __typename: 'User', ...visible, ...(withRoles ? roleEntries(ctx, user.username) : {}) };
}

function orgGroups(ctx) {
  return (args) => (world(ctx).orgs ?? []).filter((o) => o.id === args.id).map((o) => orgObject(ctx, o));
}

function namedGroups(ctx) {
  return (args) => {
    const w = world(ctx);
    if (args.type === 'org_group') {
      const org = (w.orgs ?? []).find((o) => o.id === args.parent_group);
      return (org?.groups ?? []).filter((g) => g.id === args.name).map((g) => groupObject(ctx, g, { type: 'org_group', parent: org.id }));
    }
    return (w.userGroups ?? []).filter((g) => g.id === args.name).map((g) => userGroupObject(ctx, g));
  };
}

function directory(ctx) {
  // Each entry as itself: looking every one up again by name takes minutes for a
  // directory of 100,000.
  return () => (world(ctx).directory ?? []).map((u) => (u && typeof u === 'object' ? recordOf(u) : u));
}

export const operations = {
  ListOrgs: (ctx) => ({ me: me(ctx, true) }),
  ListAccessibleGroups: (ctx) => ({ me: me(ctx, true) }),
  ListOrgGroups: (ctx) => ({ me: me(ctx, false), groups: orgGroups(ctx) }),
  ListOrgMembers: (ctx) => ({ me: me(ctx, false), groups: orgGroups(ctx) }),
  ListOrgGroupMembers: (ctx) => ({ me: me(ctx, false), groups: orgGroups(ctx) }),
  ListOrgGroupVis: (ctx) => ({ me: me(ctx, false), groups: orgGroups(ctx) }),
  GetGroupTopics: (ctx) => ({ me: me(ctx, false), groups: namedGroups(ctx) }),
  ListUsers: (ctx) => ({ me: me(ctx, false), users: directory(ctx) }),
};
