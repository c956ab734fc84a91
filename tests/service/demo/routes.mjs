// REST routes of the demo only, ahead of the others: the folders and files below every
// record of the demo world, read and written under either path form (so that a listed
// resource can be walked, and the explorer, the command line and the views edit one
// record), records created and deleted, the run of a job (its output, and a new run in the
// job's history that the feed finishes), and the tags and shares of a job under the long
// path form.

import { PASS, empty, error, json, text } from '../lib/http.mjs';
import { parseMultipart } from '../routes/resources.mjs';

const RESOURCE = /^\/v1\/(?:users\/(?<user>[^/]+)\/)?(?<area>vis|code)\/(?<plural>[a-z]+)\/(?<name>[^/]+)(?<rest>\/.*)?$/;
const LISTS = new Set(['tags', 'shared']);
const AREA = { plots: 'vis', grids: 'vis', mails: 'vis', docs: 'vis', jobs: 'code', repos: 'code' };

// Only the kinds whose records the demo keeps, under their own area.
const ours = (ctx) => AREA[ctx.params.plural] === ctx.params.area;

function segments(rest) {
  return (rest ?? '').split('/').filter(Boolean).map((s) => {
    try { return decodeURIComponent(s); } catch { return s; }
  });
}

function recordOf(ctx) {
  const owner = ctx.params.user ?? ctx.auth?.user?.username;
  const key = `${owner}/${ctx.params.plural}/${ctx.params.name}`;
  return { owner, key, record: ctx.state.resources?.[key] };
}

// A record's files as a tree: the entries of the folder at `path` ("" is the top), the
// file's text, or null when nothing is there.
function lookup(files, path) {
  if (path && Object.hasOwn(files, path)) return { file: files[path] };
  const prefix = path ? `${path}/` : '';
  const entries = new Map();
  for (const name of Object.keys(files)) {
    if (!name.startsWith(prefix)) continue;
    const rest = name.slice(prefix.length);
    const slash = rest.indexOf('/');
    if (slash < 0) entries.set(rest, 'file');
    else entries.set(rest.slice(0, slash), 'dir');
  }
  if (!entries.size && path) return null;
  return { entries: [...entries].map(([name, type]) => ({ name, type, permissions: 'rwd', actions: ['DELETE'] })) };
}

function uriOf(owner, ctx, path) {
  return ['/v1/users', owner, ctx.params.area, ctx.params.plural, ctx.params.name, ...path].map((s, i) => (i ? encodeURIComponent(s) : s)).join('/');
}

function runJob(ctx, owner, id, record) {
  const s = ctx.state.jobs;
  const contentType = ctx.headers['content-type'] ?? '';
  const parts = contentType.startsWith('multipart/form-data') ? parseMultipart(ctx.body, contentType) : [];
  s.runs_received.push({ job: `${owner}/${id}`, contentType, args: ctx.query.args ?? null, parts: parts.map((p) => ({ name: p.name, filename: p.filename, size: p.size })) });
  const entry = (s.runs[id] ??= { items: [] });
  const n = entry.items.reduce((max, r) => Math.max(max, Number(r.shortname) || 0), 0) + 1;
  const started = new Date().toISOString().replace(/\.\d{3}Z$/, 'Z');
  entry.items.unshift({
    name: `run-${n}`, shortname: `${n}`, status: 'running', started_on: started, completed_on: null, duration: null,
    trigger: 'manual', source: null, has_output: false, created_by: ctx.auth.user.username, startedMs: Date.now(),
  });
  record.files[`runs/run-${n}/log`] = 'started by hand\n';
  const run = record.run ?? {};
  return { status: run.status ?? 200, headers: { 'content-type': 'application/octet-stream', ...(run.headers ?? {}) }, body: run.body ?? '' };
}

export function register(router) {
  router.get(RESOURCE, (ctx) => {
    const { owner, record } = recordOf(ctx);
    const path = segments(ctx.params.rest);
    if (!record || LISTS.has(path[0])) return PASS;
    const at = lookup(record.files ?? {}, path.join('/'));
    if (!at) return PASS;
    if (at.entries) {
      const entries = at.entries.map((e) => ({ ...e, uri: uriOf(owner, ctx, [...path, e.name]) }));
      return json(entries, 200, { 'x-kvr-type': 'dir', 'x-kvr-permissions': 'rwd' });
    }
    return text(at.file, 200, { 'x-kvr-type': 'file', 'x-kvr-permissions': 'rwd', 'content-type': 'text/plain; charset=utf-8' });
  }, { auth: true });

  router.post(RESOURCE, (ctx) => {
    const { owner, record } = recordOf(ctx);
    if (!record || !ours(ctx)) return PASS;
    const path = segments(ctx.params.rest).join('/');
    if (ctx.params.plural === 'jobs' && path === 'data') return runJob(ctx, owner, ctx.params.name, record);
    if (!path || LISTS.has(path.split('/')[0])) return PASS;
    record.files ??= {};
    record.files[path] = ctx.text();
    return empty(204);
  }, { auth: true });

  router.put(RESOURCE, (ctx) => {
    if (!ours(ctx)) return PASS;
    const { key, record } = recordOf(ctx);
    const path = segments(ctx.params.rest).join('/');
    if (!path) {
      if (record) return error(409, `Resource ${key} already exists`);
      ctx.state.resources[key] = { files: {}, shared: [], tags: [] };
      return empty(201);
    }
    if (!record || LISTS.has(path.split('/')[0])) return PASS;
    if (Object.hasOwn(record.files, path)) return error(409, 'Path exists');
    record.files[path] = '';
    return empty(201);
  }, { auth: true });

  router.delete(RESOURCE, (ctx) => {
    if (!ours(ctx)) return PASS;
    const { key, record } = recordOf(ctx);
    const path = segments(ctx.params.rest).join('/');
    if (!record || LISTS.has(path.split('/')[0])) return PASS;
    if (!path) {
      delete ctx.state.resources[key];
      return empty(204);
    }
    const inside = Object.keys(record.files).filter((f) => f === path || f.startsWith(`${path}/`));
    if (!inside.length) return error(404, 'Resource not found');
    for (const f of inside) delete record.files[f];
    return empty(204);
  }, { auth: true });

  for (const method of ['put', 'delete']) {
    router[method](/^\/v1\/users\/(?<owner>[^/]+)\/code\/jobs\/(?<name>[^/]+)\/(?<list>tags|shared)\/(?<member>[^/]+)$/, (ctx) => {
      const { owner, name, list, member } = ctx.params;
      if (list === 'shared' && member === 'public') return PASS;
      const record = ctx.state.resources?.[`${owner}/jobs/${name}`];
      if (!record) return PASS;
      const entries = (record[list] ??= []);
      const at = entries.findIndex((e) => e.name === member);
      if (method === 'put') {
        if (at >= 0) return error(409, `${member} is there already`);
        entries.push({ name: member, created_on: new Date().toISOString() });
        return empty(201);
      }
      if (at < 0) return error(404, `${member} is not there`);
      entries.splice(at, 1);
      return empty(204);
    }, { auth: true });
  }
}
