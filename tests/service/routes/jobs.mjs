// A job's resource as the jobs window talks to it, while state.jobs is set (else the
// generic resource routes answer): PUT and DELETE of the job itself, its settings files
// (GET, POST, DELETE), "shared/public", its logs, "config/enabled" for pause and resume,
// the run ("data") and the upload of a run's output into a space.
//
// state.jobs:
//   records:   {"owner/name": {files: {path: text}, public}} (created by PUT)
//   pause:     {delayMs, conflict: [names answered 409], gate: answers held until this
//              many are in flight at once, or 10 s passed}
//   output:    the run's answer: {status, headers, body} or {bytes, chunk} streamed
//   space:     {status}: the answer to an upload
// Counted: state.jobs.inFlight and maxInFlight (pause requests), runs in
// state.jobs.runs_received [{job, contentType, parts, args}], uploads in
// state.jobs.uploads [{path, contentType, size}].

import { Readable } from 'node:stream';
import { PASS, empty, error, json, text } from '../lib/http.mjs';
import { parseMultipart } from './resources.mjs';

const JOB = /^\/v1\/users\/(?<owner>[^/]+)\/code\/jobs\/(?<name>[^/]+)(?:\/(?<rest>.*))?$/;
const SPACE = /^\/v1\/users\/(?<owner>[^/]+)\/code\/spaces\/(?<space>[^/]+)\/content\/(?<path>.+)$/;
const GATE_LIMIT_MS = 10_000;

function jobs(ctx) {
  return ctx.state.jobs;
}

function record(ctx) {
  const s = jobs(ctx);
  s.records ??= {};
  const key = `${decodeURIComponent(ctx.params.owner)}/${decodeURIComponent(ctx.params.name)}`;
  return { key, s, record: s.records[key], rest: ctx.params.rest ?? '' };
}

const waiters = new WeakMap();

function gate(s) {
  const limit = s.pause?.gate;
  if (!limit || s.maxInFlight >= limit) {
    for (const open of waiters.get(s) ?? []) open();
    waiters.delete(s);
    return null;
  }
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, GATE_LIMIT_MS);
    if (!waiters.has(s)) waiters.set(s, []);
    waiters.get(s).push(() => { clearTimeout(timer); resolve(); });
  });
}

async function pause(ctx, found) {
  const s = found.s;
  s.inFlight = (s.inFlight ?? 0) + 1;
  s.maxInFlight = Math.max(s.maxInFlight ?? 0, s.inFlight);
  try {
    const held = gate(s);
    if (held) await held;
    if (s.pause?.delayMs) await new Promise((resolve) => setTimeout(resolve, s.pause.delayMs));
    if ((s.pause?.conflict ?? []).includes(decodeURIComponent(ctx.params.name))) return error(409, 'already in that state');
    if (found.record) found.record.files['config/enabled'] = ctx.text();
    return empty(204);
  } finally {
    s.inFlight -= 1;
  }
}

// A body of `bytes` bytes in chunks, made as it is sent.
function generated(bytes, chunk) {
  let left = bytes;
  const block = Buffer.alloc(chunk, 0x61);
  return Readable.from((function* body() {
    while (left > 0) {
      const n = Math.min(left, chunk);
      left -= n;
      yield n === chunk ? block : block.subarray(0, n);
    }
  })());
}

function run(ctx, found) {
  const s = found.s;
  const contentType = ctx.headers['content-type'] ?? '';
  const parts = contentType.startsWith('multipart/form-data') ? parseMultipart(ctx.body, contentType) : [];
  s.runs_received ??= [];
  s.runs_received.push({
    job: found.key, contentType, args: ctx.query.args ?? null,
    parts: parts.map(({ name, filename, headers, size, text: t }) => ({ name, filename, headers, size, text: t })),
  });
  const answer = s.output ?? {};
  const headers = { 'content-type': 'application/octet-stream', ...(answer.headers ?? {}) };
  if (answer.bytes !== undefined) {
    return { status: answer.status ?? 200, headers: { ...headers, 'content-length': String(answer.bytes) }, stream: generated(answer.bytes, answer.chunk ?? 65536) };
  }
  return { status: answer.status ?? 200, headers, body: answer.body ?? '' };
}

export function register(router) {
  router.put(SPACE, (ctx) => {
    const s = jobs(ctx);
    if (!s) return PASS;
    s.uploads ??= [];
    s.uploads.push({ path: ctx.rawPath, contentType: ctx.headers['content-type'] ?? null, size: ctx.body.length, text: ctx.body.length <= 4096 ? ctx.text() : null });
    const status = s.space?.status ?? 201;
    return status >= 400 ? error(status, 'upload refused') : empty(status);
  }, { auth: true });

  router.put(JOB, (ctx) => {
    if (!jobs(ctx)) return PASS;
    const found = record(ctx);
    if (!found.rest) {
      found.s.records[found.key] ??= { files: {}, public: false };
      return empty(201);
    }
    if (!found.record) return error(404, `No job ${found.key}`);
    if (found.rest === 'shared/public') {
      found.record.public = true;
      return empty(204);
    }
    return error(405, 'Files are written with POST');
  }, { auth: true });

  router.delete(JOB, (ctx) => {
    if (!jobs(ctx)) return PASS;
    const found = record(ctx);
    if (!found.record) return error(404, `No job ${found.key}`);
    if (!found.rest) {
      delete found.s.records[found.key];
      return empty(204);
    }
    if (found.rest === 'shared/public') found.record.public = false;
    else delete found.record.files[found.rest];
    return empty(204);
  }, { auth: true });

  router.get(JOB, (ctx) => {
    if (!jobs(ctx)) return PASS;
    const found = record(ctx);
    if (!found.record) return error(404, `No job ${found.key}`);
    if (!found.rest) return json({ id: decodeURIComponent(ctx.params.name), owner: decodeURIComponent(ctx.params.owner) });
    const file = found.record.files[found.rest];
    return file === undefined ? error(404, `No file ${found.rest}`) : text(file);
  }, { auth: true });

  router.post(JOB, (ctx) => {
    if (!jobs(ctx)) return PASS;
    const found = record(ctx);
    if (found.rest === 'config/enabled') return pause(ctx, found);
    if (!found.record) return error(404, `No job ${found.key}`);
    if (found.rest === 'data') return run(ctx, found);
    found.record.files[found.rest] = ctx.text();
    return empty(204);
  }, { auth: true });
}
