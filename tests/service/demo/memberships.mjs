// Who belongs where in the demo: the tags and shares of every kind it keeps, read and
// changed under either path form ("users/{owner}/{area}/{plural}/{name}/tags" and the
// signed-in user's "{area}/{plural}/{name}/shared"), so that the command line, the views and
// the organisation's group tabs show the same lists; and a role given in an organisation
// or one of its groups to someone who holds another there already (the invitation review
// announces that change, and here it happens).
//
// The lists live where the other routes keep them: a record's `tags` and `shared`
// ({name, created_on}), a space's and a computer's `tags` (names) and `shared`, an image's
// `tags` and `shared`. demo/world.mjs makes the listings and the groups' tabs from them.

import { PASS, empty, error, json } from '../lib/http.mjs';
import { shareKey } from './world.mjs';

const MEMBERS = /^\/v1\/(?:users\/(?<user>[^/]+)\/)?(?<area>vis|code)\/(?<plural>[a-z]+)\/(?<name>[^/]+)\/(?<list>tags|shared)(?:\/(?<member>[^/]+))?\/?$/;
const AREA = {
  plots: 'vis', grids: 'vis', mails: 'vis', docs: 'vis', jobs: 'code', repos: 'code', spaces: 'code', computers: 'code', images: 'code',
};

const now = () => new Date().toISOString().replace(/\.\d{3}Z$/, 'Z');
const nameOf = (m) => (typeof m === 'string' ? m : m?.name);

// The holder of the lists of the resource asked for, or null when the demo keeps none.
function holderOf(ctx) {
  const { plural, name, area } = ctx.params;
  if (AREA[plural] !== area) return null;
  const owner = ctx.params.user ?? ctx.auth.user.username;
  const s = ctx.state;
  if (plural === 'spaces') return s.spaces?.spaces?.[`${owner}/${name}`] ?? null;
  if (plural === 'computers') return s.computers?.machines?.[`${owner}/${name}`] ?? null;
  if (plural === 'images') return s.world.images.find((i) => i.id === name && i.author?.username === owner) ?? null;
  return s.resources?.[`${owner}/${plural}/${name}`] ?? null;
}

// A space's and a computer's tags are plain names (their own routes keep them so); every
// other list holds {name, created_on}.
function entries(holder, list) {
  holder[list] ??= [];
  return holder[list];
}

function listAnswer(list) {
  return json(list.map((m) => (typeof m === 'string' ? { name: m, created_on: '2026-01-05T09:00:00Z' } : m)));
}

function change(ctx, adding) {
  const holder = holderOf(ctx);
  if (!holder) return PASS;
  const { list: which, member } = ctx.params;
  if (!member) return error(405, adding ? 'Name the tag or share to add' : 'Name the tag or share to remove');
  const list = entries(holder, which);
  // A share is one grant per grantee, whatever access it carries: shared as "+acme~ops~r",
  // it is withdrawn as "+acme~ops", and shared again with another access in place of the first.
  const same = (m) => (which === 'shared' ? shareKey(nameOf(m)) === shareKey(member) : nameOf(m) === member);
  const at = list.findIndex(same);
  if (adding) {
    if (at >= 0 && nameOf(list[at]) === member) return error(409, `${member} is there already`);
    const plain = which === 'tags' && (ctx.params.plural === 'spaces' || ctx.params.plural === 'computers');
    const entry = plain ? member : { name: member, created_on: now() };
    if (at >= 0) list[at] = entry;
    else list.push(entry);
    return empty(201);
  }
  if (at < 0) return error(404, `${member} is not there`);
  list.splice(at, 1);
  return empty(204);
}

// ---- Roles --------------------------------------------------------------------------------

const ROLE_LISTS = ['founders', 'admins', 'superusers', 'members'];
const ORG_ROLE = /^\/v1\/admin\/orgs\/(?<org>[^/]+)(?:\/groups\/(?<group>[^/]+))?\/roles\/(?<role>[a-z]+)\/(?<user>[^/]+)$/;

// Someone who holds a role in the organisation (or group) is given the role asked for in
// its place; anyone else is invited to it.
function giveRole(ctx) {
  const { org: orgId, group: groupId, role, user } = ctx.params;
  if (!ROLE_LISTS.includes(role) || role === 'founders') return PASS;
  const org = ctx.state.world.orgs.find((o) => o.id === orgId);
  if (!org) return PASS;
  const holder = groupId === undefined ? org : (org.groups ?? []).find((g) => g.id === groupId);
  if (!holder) return PASS;
  const held = ROLE_LISTS.find((list) => (holder[list] ?? []).includes(user));
  if (!held) return PASS;
  if (held === role) return error(409, `${user} is one of the ${role} already`);
  const me = ctx.auth.user.username;
  const runs = (org.founders ?? []).includes(me) || (org.admins ?? []).includes(me) ||
    (holder !== org && (holder.founders ?? []).includes(me));
  if (!runs) return error(403, `Only the founders and admins of ${org.id} change its roles`);
  if (held === 'founders' && (holder.founders ?? []).length === 1) {
    return error(403, `${user} is the only founder of ${groupId ?? orgId}: name another founder first`);
  }
  holder[held] = holder[held].filter((p) => p !== user);
  holder[role] ??= [];
  if (!holder[role].includes(user)) holder[role].push(user);
  return empty(204);
}

export function register(router) {
  router.get(MEMBERS, (ctx) => {
    const holder = holderOf(ctx);
    if (!holder || ctx.params.member) return PASS;
    return listAnswer(entries(holder, ctx.params.list));
  }, { auth: true });
  router.put(MEMBERS, (ctx) => change(ctx, true), { auth: true });
  router.delete(MEMBERS, (ctx) => change(ctx, false), { auth: true });
  router.put(ORG_ROLE, giveRole, { auth: true });
}
