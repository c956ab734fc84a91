// An owner's repository listing with the caller's permissions, and the Git surface of a
// repository, from state.repos (fixtures/repos.json):
//   access: {owner: [{name, permissions}]}      GET users/{owner}/code/repos ([] when absent)
//   git: {"owner/id": {
//     branches: [...], commits: [...],          the listings, rows as given
//     messages: {commit: text},                 GET .../commits/{commit}/message (404 when absent)
//     files: {commit: {path: answer}}}}         GET .../commits/{commit}/files[/path]; "" is the top
// An answer (a listing, a folder or a file) given as {raw: text} is sent as is, as JSON,
// so that tests can hand the client repeated members or a second value. Everything else
// below a repository (settings files, tags, shares, create and delete) is the resource
// module's.

import { error, json, text } from '../lib/http.mjs';

function answer(value) {
  if (value !== null && typeof value === 'object' && !Array.isArray(value) && typeof value.raw === 'string') {
    return text(value.raw, 200, { 'content-type': 'application/json' });
  }
  return json(value);
}

function repoGit(ctx) {
  return ctx.state.repos?.git?.[`${ctx.params.owner}/${ctx.params.id}`];
}

export function register(router) {
  router.get('/v1/users/:owner/code/repos', (ctx) => answer(ctx.state.repos?.access?.[ctx.params.owner] ?? []), { auth: true });

  for (const list of ['branches', 'commits']) {
    router.get(`/v1/users/:owner/code/repos/:id/${list}`, (ctx) => {
      const git = repoGit(ctx);
      if (!git) return error(404, `No repository ${ctx.params.owner}/${ctx.params.id}`);
      return answer(git[list] ?? []);
    }, { auth: true });
  }

  router.get('/v1/users/:owner/code/repos/:id/commits/:commit/message', (ctx) => {
    const message = repoGit(ctx)?.messages?.[ctx.params.commit];
    return message === undefined ? error(404, `No commit ${ctx.params.commit}`) : text(message);
  }, { auth: true });

  router.get(/^\/v1\/users\/(?<owner>[^/]+)\/code\/repos\/(?<id>[^/]+)\/commits\/(?<commit>[^/]+)\/files(?:\/(?<path>.*))?$/, (ctx) => {
    const files = repoGit(ctx)?.files?.[ctx.params.commit];
    if (!files) return error(404, `No commit ${ctx.params.commit}`);
    const path = (ctx.params.path ?? '').replace(/\/+$/, '');
    if (!(path in files)) return error(404, `No path ${path} at ${ctx.params.commit}`);
    return answer(files[path]);
  }, { auth: true });
}
