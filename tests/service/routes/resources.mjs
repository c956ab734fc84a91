// One named resource below its REST path ("{area}/{plural}/{name}", or
// "users/{user}/{area}/{plural}/{name}" for another user's): created by PUT, removed by
// DELETE, its files read by GET and written by POSTs of plain text, its "shared" and
// "tags" membership lists, and the run of a job (POST "code/jobs/{name}/data", input
// files as a multipart form, the answer being the job's output).
//
// Fixture "resources": {"{owner}/{plural}/{name}": {files: {sub-path: text}, shared:
// [{name, created_on}], tags: [...], run: {status, body, headers}}}. Job runs land in
// state.job_runs as {job, contentType, parts: [{name, filename, size, text}]}.

import { HttpError } from '../lib/dispatch.mjs';
import { empty, error, json, text } from '../lib/http.mjs';

const RESOURCE = /^\/v1\/(?:users\/(?<user>[^/]+)\/)?(?<area>vis|code)\/(?<plural>[a-z]+)\/(?<name>[^/]+)(?:\/(?<rest>.*))?$/;

function locate(ctx) {
  const owner = ctx.params.user ?? ctx.auth.user.username;
  const key = `${owner}/${ctx.params.plural}/${ctx.params.name}`;
  ctx.state.resources ??= {};
  return { key, resources: ctx.state.resources, record: ctx.state.resources[key], rest: ctx.params.rest ?? '' };
}

function existing(ctx) {
  const found = locate(ctx);
  if (!found.record) throw new HttpError(404, `Resource ${found.key} not found`);
  return found;
}

function membership(rest) {
  const m = /^(?<list>shared|tags)(?:\/(?<member>.+))?$/.exec(rest);
  return m ? { list: m.groups.list, member: m.groups.member } : null;
}

// The parts of a multipart/form-data body, as a browser or an HTTP library sends them.
export function parseMultipart(body, contentType) {
  const m = /boundary=(?:"([^"]+)"|([^;]+))/i.exec(contentType ?? '');
  if (!m) throw new HttpError(400, 'multipart body without a boundary');
  const delimiter = Buffer.from(`--${m[1] ?? m[2]}`);
  const parts = [];
  let at = body.indexOf(delimiter);
  if (at !== 0) throw new HttpError(400, 'multipart body does not begin with its boundary');
  while (true) {
    at += delimiter.length;
    if (body.subarray(at, at + 2).toString() === '--') {
      if (body.subarray(at + 2).toString() !== '\r\n') throw new HttpError(400, 'bytes after the closing boundary');
      return parts;
    }
    const headerEnd = body.indexOf('\r\n\r\n', at);
    if (headerEnd < 0) throw new HttpError(400, 'multipart part without headers');
    const headers = body.subarray(at + 2, headerEnd).toString('utf8');
    const next = body.indexOf(Buffer.concat([Buffer.from('\r\n'), delimiter]), headerEnd + 4);
    if (next < 0) throw new HttpError(400, 'multipart part without an end');
    const content = body.subarray(headerEnd + 4, next);
    const disposition = /content-disposition:\s*form-data;\s*name="([^"]*)"(?:;\s*filename="([^"]*)")?/i.exec(headers);
    parts.push({
      name: disposition?.[1] ?? null,
      filename: disposition?.[2] ?? null,
      headers,
      size: content.length,
      text: content.length <= 4096 ? content.toString('utf8') : null,
    });
    at = next + 2;
  }
}

function runJob(ctx, found) {
  const contentType = ctx.headers['content-type'] ?? '';
  const run = { job: found.key, contentType, parts: [] };
  if (contentType.startsWith('multipart/form-data')) {
    run.parts = parseMultipart(ctx.body, contentType);
  } else {
    run.json = ctx.json();
  }
  ctx.state.job_runs ??= [];
  ctx.state.job_runs.push(run);
  const answer = found.record.run ?? {};
  const headers = { 'content-type': 'application/octet-stream', ...(answer.headers ?? {}) };
  return { status: answer.status ?? 200, headers, body: answer.body ?? '' };
}

export function register(router) {
  router.get(RESOURCE, (ctx) => {
    const found = existing(ctx);
    const list = membership(found.rest);
    if (list && !list.member) {
      const entries = found.record[list.list];
      return entries ? json(entries) : error(404, `No ${list.list} list`);
    }
    const file = found.record.files?.[found.rest];
    // The resource itself: what a client looks up before creating one of that name.
    if (file === undefined && !found.rest) return json({ id: ctx.params.name, owner: found.key.split('/')[0] });
    if (file === undefined) return error(404, `No file ${found.rest} in ${found.key}`);
    return text(file);
  }, { auth: true });

  router.post(RESOURCE, (ctx) => {
    const found = existing(ctx);
    if (ctx.params.plural === 'jobs' && found.rest === 'data') return runJob(ctx, found);
    if (!found.rest) return error(405, 'Nothing to write at the resource itself');
    found.record.files ??= {};
    found.record.files[found.rest] = ctx.text();
    return empty(204);
  }, { auth: true });

  router.put(RESOURCE, (ctx) => {
    const found = locate(ctx);
    if (!found.rest) {
      if (found.record) return error(409, `Resource ${found.key} already exists`);
      found.resources[found.key] = { files: {}, shared: [], tags: [] };
      return empty(201);
    }
    if (!found.record) return error(404, `Resource ${found.key} not found`);
    const list = membership(found.rest);
    if (!list?.member) return error(405, 'Only shares and tags are added by PUT');
    found.record[list.list] ??= [];
    if (found.record[list.list].some((e) => e.name === list.member)) return error(409, `${list.member} is there already`);
    found.record[list.list].push({ name: list.member, created_on: '2026-01-02T03:04:05Z' });
    return empty(201);
  }, { auth: true });

  router.delete(RESOURCE, (ctx) => {
    const found = existing(ctx);
    if (!found.rest) {
      delete found.resources[found.key];
      return empty(204);
    }
    const list = membership(found.rest);
    if (!list?.member) return error(405, 'Only shares and tags are removed by DELETE');
    const entries = found.record[list.list] ?? [];
    const i = entries.findIndex((e) => e.name === list.member);
    if (i < 0) return error(404, `${list.member} is not there`);
    entries.splice(i, 1);
    return empty(204);
  }, { auth: true });
}
