// Writes to whole spaces seen by the GraphQL catalogue (state.spaces.catalog), as the
// service's own catalogue would show them on its next read: a created space appears
// (newest first), a deleted one goes, settings and tags follow the space's own. Each
// route only notes the change and passes the request on to routes/spaces.mjs, which
// answers it; a write that module would refuse changes nothing here.

import { PASS } from '../lib/http.mjs';

const SPACE = /^\/v1\/users\/(?<owner>[^/]+)\/code\/spaces\/(?<space>[^/]+)$/;
const SETTING = /^\/v1\/users\/(?<owner>[^/]+)\/code\/spaces\/(?<space>[^/]+)\/(?<setting>name|description)$/;
const TAG = /^\/v1\/users\/(?<owner>[^/]+)\/code\/spaces\/(?<space>[^/]+)\/tags\/(?<tag>[^/]+)$/;

function spacesState(ctx) {
  ctx.state.spaces ??= {};
  ctx.state.spaces.spaces ??= {};
  ctx.state.spaces.catalog ??= [];
  return ctx.state.spaces;
}

const keyOf = (ctx) => `${ctx.params.owner}/${ctx.params.space}`;

function recordOf(ctx) {
  return spacesState(ctx).catalog.find((r) => r.id === ctx.params.space && r.author?.username === ctx.params.owner);
}

export function register(router) {
  router.put(SPACE, (ctx) => {
    const s = spacesState(ctx);
    if (!s.spaces[keyOf(ctx)] && !recordOf(ctx)) {
      const now = new Date().toISOString();
      s.catalog.unshift({
        id: ctx.params.space, shortname: null, name: null, description: null, summary: null,
        created: now, updated: now, public: false, shared: [], tags: [], social: null, topics: [],
        author: { username: ctx.params.owner },
      });
    }
    return PASS;
  }, { auth: true });

  router.delete(SPACE, (ctx) => {
    const s = spacesState(ctx);
    if (s.spaces[keyOf(ctx)]) s.catalog = s.catalog.filter((r) => r !== recordOf(ctx));
    return PASS;
  }, { auth: true });

  router.post(SETTING, (ctx) => {
    const record = recordOf(ctx);
    if (record && spacesState(ctx).spaces[keyOf(ctx)]) record[ctx.params.setting] = ctx.text();
    return PASS;
  }, { auth: true });

  for (const method of ['put', 'delete']) {
    router[method](TAG, (ctx) => {
      const s = spacesState(ctx);
      const record = recordOf(ctx);
      const tag = ctx.params.tag;
      if (!record || !s.spaces[keyOf(ctx)] || (s.refuseTags ?? []).includes(tag)) return PASS;
      record.tags = (record.tags ?? []).filter((t) => t.name !== tag);
      if (method === 'put') record.tags.push({ id: tag, name: tag });
      return PASS;
    }, { auth: true });
  }
}
