// Group changes and invitations: PUT/DELETE of organisation and user groups,
// PUT of a member, the invitation list and its answers. Groups that exist are
// those of state.groups (fixtures/groups.json); creating one that exists is a
// conflict (409), as the service answers. Answers are recorded in
// state.groups.answers as {name, answer}.

import { empty, error, json } from '../lib/http.mjs';

// A group is created now.
const stamp = () => new Date().toISOString().replace(/\.\d{3}Z$/, 'Z');

function world(ctx) {
  ctx.state.groups ??= {};
  return ctx.state.groups;
}

function orgGroupList(ctx, org) {
  return (world(ctx).orgs ?? []).find((o) => o.id === org)?.groups;
}

export function register(router) {
  router.put('/v1/admin/orgs/:org/groups/:group/', (ctx) => {
    const groups = orgGroupList(ctx, ctx.params.org);
    if (!groups) return error(404, `Organisation ${ctx.params.org} not found`);
    if (groups.some((g) => g.id === ctx.params.group)) return error(409, 'Group already exists');
    groups.push({ id: ctx.params.group, name: ctx.params.group, founders: [ctx.auth.user.username], created: stamp() });
    return empty(201);
  }, { auth: true });

  router.delete('/v1/admin/orgs/:org/groups/:group/', (ctx) => {
    const groups = orgGroupList(ctx, ctx.params.org);
    const i = groups ? groups.findIndex((g) => g.id === ctx.params.group) : -1;
    if (i < 0) return error(404, `Group ${ctx.params.group} not found`);
    groups.splice(i, 1);
    return empty(204);
  }, { auth: true });

  router.put('/v1/admin/groups/:group/', (ctx) => {
    const w = world(ctx);
    w.userGroups ??= [];
    const owner = ctx.auth.user.username;
    if (w.userGroups.some((g) => g.id === ctx.params.group && g.owner === owner)) return error(409, 'Group already exists');
    w.userGroups.push({ id: ctx.params.group, owner, name: ctx.params.group, founders: [owner], created: stamp() });
    return empty(201);
  }, { auth: true });

  router.delete('/v1/admin/groups/:group/', (ctx) => {
    const w = world(ctx);
    const owner = ctx.auth.user.username;
    const i = (w.userGroups ?? []).findIndex((g) => g.id === ctx.params.group && g.owner === owner);
    if (i < 0) return error(404, `Group ${ctx.params.group} not found`);
    w.userGroups.splice(i, 1);
    return empty(204);
  }, { auth: true });

  const invite = (ctx, group) => {
    if (!group) return error(404, `Group ${ctx.params.group} not found`);
    group.invited ??= {};
    group.invited.members ??= [];
    if (group.invited.members.includes(ctx.params.user)) return error(409, 'Already invited');
    group.invited.members.push(ctx.params.user);
    return empty(201);
  };
  router.put('/v1/admin/orgs/:org/groups/:group/roles/members/:user', (ctx) =>
    invite(ctx, orgGroupList(ctx, ctx.params.org)?.find((g) => g.id === ctx.params.group)), { auth: true });
  router.put('/v1/admin/groups/:group/roles/members/:user', (ctx) =>
    invite(ctx, (world(ctx).userGroups ?? []).find((g) => g.id === ctx.params.group && g.owner === ctx.auth.user.username)),
  { auth: true });

  router.get('/v1/admin/invites/', (ctx) => {
    const list = world(ctx).invites?.[ctx.auth.user.username];
    return json(list ?? []);
  }, { auth: true });

  router.post('/v1/admin/invites/:name/accept', (ctx) => {
    const w = world(ctx);
    const list = w.invites?.[ctx.auth.user.username] ?? [];
    const i = list.findIndex((inv) => inv.name === ctx.params.name || String(inv.id) === ctx.params.name);
    if (i < 0) return error(404, `Invitation ${ctx.params.name} not found`);
    const answer = ctx.text();
    if (answer !== 'yes' && answer !== 'no') return error(400, 'Answer yes or no');
    (w.answers ??= []).push({ name: list[i].name, answer });
    list.splice(i, 1);
    return empty(204);
  }, { auth: true });
}
