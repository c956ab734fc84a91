// Spaces: the owner listings with permissions, whole spaces (create, delete, settings
// files, tags) and the files of a space under ".../content" with entity tags.
//
// Fixture "spaces" (fixtures/spaces.json, state.spaces):
//   catalog:       the GraphQL catalogue (resolvers/spaces.mjs)
//   owners:        GET users/{owner}/code/spaces answers, by owner (404 when absent)
//   accessDelayMs: how long each owner listing waits, so that requests overlap; the
//                  module counts them: accessInFlight, maxAccessInFlight
//   refuseTags:    tag names answered 400
//   spaces:        "{owner}/{id}" -> {permissions (the x-kvr-permissions value),
//                  settings {name, description}, tags [..], root (a folder node)}
// Nodes: {type: "dir", children: {name: node}} or {type: "file", content (text),
// etag, contentType, cutAfter (bytes sent before the connection is closed)}. Uploaded bytes are kept in `bytes` (base64) in place of `content`.
// Writes: PUT of a folder path (trailing "/") makes it and its parents; PUT of a file
// replaces it, refused with 412 under "If-None-Match: *" when it exists; POST saves (a
// file that is not there is made when no "If-Match" is sent), refused with 412 when
// "If-Match" differs from the file's tag; DELETE of a folder needs
// "recursive=true" unless it is empty. Requests for spaces the fixture does not hold
// pass on to the other modules, except the PUT that creates one.

import { PASS, empty, error, json } from '../lib/http.mjs';

const SPACE = /^\/v1\/users\/(?<owner>[^/]+)\/code\/spaces\/(?<space>[^/]+)$/;
const SETTING = /^\/v1\/users\/(?<owner>[^/]+)\/code\/spaces\/(?<space>[^/]+)\/(?<setting>name|description)$/;
const TAG = /^\/v1\/users\/(?<owner>[^/]+)\/code\/spaces\/(?<space>[^/]+)\/tags\/(?<tag>[^/]+)$/;
const CONTENT = /^\/v1\/users\/(?<owner>[^/]+)\/code\/spaces\/(?<space>[^/]+)\/content(?:\/.*)?$/;

function spacesState(ctx) {
  ctx.state.spaces ??= {};
  ctx.state.spaces.spaces ??= {};
  return ctx.state.spaces;
}

function spaceOf(ctx) {
  return spacesState(ctx).spaces[`${ctx.params.owner}/${ctx.params.space}`];
}

function nextEtag(ctx) {
  const s = spacesState(ctx);
  s.etagSeq = (s.etagSeq ?? 100) + 1;
  return `"e${s.etagSeq}"`;
}

// The decoded pieces after ".../content" (from the raw path, so "%2F" stays inside a
// piece) and whether the path names a folder.
function contentPath(ctx) {
  const raw = ctx.rawPath.replace(/^.*?\/code\/spaces\/[^/]+\/content/, '');
  const pieces = raw.split('/').filter((p) => p !== '').map((p) => {
    try { return decodeURIComponent(p); } catch { return p; }
  });
  return { pieces, folder: raw.endsWith('/') };
}

function lookup(root, pieces) {
  let node = root;
  for (const piece of pieces) {
    if (!node || node.type !== 'dir' || !Object.hasOwn(node.children ?? {}, piece)) return null;
    node = node.children[piece];
  }
  return node;
}

function bytesOf(node) {
  if (node.bytes !== undefined) return Buffer.from(node.bytes, 'base64');
  return Buffer.from(node.content ?? '', 'utf8');
}

function entryOf(name, node) {
  const isDir = node.type === 'dir';
  return {
    name,
    type: isDir ? 'dir' : 'file',
    permissions: node.permissions ?? ['read', 'write'],
    ETag: isDir ? '' : (node.etag ?? ''),
    created_on: node.created_on ?? '2026-01-01T00:00:00Z',
    last_modified: node.last_modified ?? '2026-01-02T00:00:00Z',
    size: isDir ? 0 : bytesOf(node).length,
    content_type: isDir ? null : (node.contentType ?? null),
  };
}

// The folder holding `pieces`' last, made with its parents when `make`; null when a file
// stands in the way.
function parentFolder(root, pieces, make) {
  let node = root;
  for (const piece of pieces.slice(0, -1)) {
    node.children ??= {};
    if (!Object.hasOwn(node.children, piece)) {
      if (!make) return null;
      node.children[piece] = { type: 'dir', children: {} };
    }
    node = node.children[piece];
    if (node.type !== 'dir') return null;
  }
  return node;
}

function rawResponse(status, headers, body) {
  return { status, headers, body };
}

async function countedAccess(ctx) {
  const s = spacesState(ctx);
  s.accessInFlight = (s.accessInFlight ?? 0) + 1;
  s.maxAccessInFlight = Math.max(s.maxAccessInFlight ?? 0, s.accessInFlight);
  try {
    if (s.accessDelayMs) await new Promise((resolve) => setTimeout(resolve, s.accessDelayMs));
    const listing = (s.owners ?? {})[ctx.params.owner];
    if (listing === undefined) return error(404, `No spaces of ${ctx.params.owner}`);
    return json(listing);
  } finally {
    s.accessInFlight -= 1;
  }
}

export function register(router) {
  router.get('/v1/users/:owner/code/spaces', countedAccess, { auth: true });

  // The space itself: what a client looks up before creating one of that name.
  router.get(SPACE, (ctx) => {
    const key = `${ctx.params.owner}/${ctx.params.space}`;
    if (!spacesState(ctx).spaces[key]) return error(404, `No space ${key}`);
    return json({ id: ctx.params.space, owner: ctx.params.owner });
  }, { auth: true });

  router.put(SPACE, (ctx) => {
    const s = spacesState(ctx);
    const key = `${ctx.params.owner}/${ctx.params.space}`;
    if (s.spaces[key]) return error(409, `Space ${key} already exists`);
    s.spaces[key] = { permissions: 'rwd', settings: {}, tags: [], root: { type: 'dir', children: {} } };
    return empty(201);
  }, { auth: true });

  router.delete(SPACE, (ctx) => {
    const s = spacesState(ctx);
    const key = `${ctx.params.owner}/${ctx.params.space}`;
    if (!s.spaces[key]) return PASS;
    delete s.spaces[key];
    return empty(204);
  }, { auth: true });

  router.post(SETTING, (ctx) => {
    const space = spaceOf(ctx);
    if (!space) return PASS;
    space.settings ??= {};
    space.settings[ctx.params.setting] = ctx.text();
    return empty(204);
  }, { auth: true });

  for (const method of ['put', 'delete']) {
    router[method](TAG, (ctx) => {
      const space = spaceOf(ctx);
      if (!space) return PASS;
      const tag = ctx.params.tag;
      if ((spacesState(ctx).refuseTags ?? []).includes(tag)) return error(400, `Tag ${tag} is not allowed`);
      space.tags ??= [];
      if (method === 'put' && !space.tags.includes(tag)) space.tags.push(tag);
      if (method === 'delete') space.tags = space.tags.filter((t) => t !== tag);
      return empty(204);
    }, { auth: true });
  }

  router.get(CONTENT, async (ctx) => {
    const space = spaceOf(ctx);
    if (!space) return PASS;
    const { pieces } = contentPath(ctx);
    const node = lookup(space.root, pieces);
    if (!node) return error(404, `No such file or folder: /${pieces.join('/')}`);
    if (node.type === 'dir') {
      const entries = Object.entries(node.children ?? {}).map(([name, child]) => entryOf(name, child));
      return json(entries, 200, { 'x-kvr-permissions': space.permissions ?? '' });
    }
    if (Number.isInteger(node.cutAfter)) {
      // A transfer cut short: the whole length announced, part of the body sent, then the
      // connection closed.
      const bytes = bytesOf(node);
      const socket = ctx.req.socket;
      socket.write(`HTTP/1.1 200 OK\r\ncontent-length: ${bytes.length}\r\n\r\n`);
      socket.write(bytes.subarray(0, node.cutAfter));
      const closed = new Promise((resolve) => socket.once('close', resolve));
      socket.destroy();
      await closed;
      return null;
    }
    const headers = { etag: node.etag ?? '' };
    if (node.contentType) headers['content-type'] = node.contentType;
    return rawResponse(200, headers, bytesOf(node));
  }, { auth: true });

  router.put(CONTENT, (ctx) => {
    const space = spaceOf(ctx);
    if (!space) return PASS;
    const { pieces, folder } = contentPath(ctx);
    if (pieces.length === 0) return error(400, 'The content root cannot be written');
    const parent = parentFolder(space.root, pieces, true);
    if (!parent) return error(409, 'A file stands where a folder must be');
    const name = pieces[pieces.length - 1];
    const existing = parent.children[name];
    if (folder) {
      if (existing && existing.type !== 'dir') return error(409, `/${pieces.join('/')} is a file`);
      if (!existing) parent.children[name] = { type: 'dir', children: {} };
      return empty(existing ? 200 : 201);
    }
    if (existing && existing.type === 'dir') return error(409, `/${pieces.join('/')} is a folder`);
    if (existing && ctx.headers['if-none-match'] === '*') return error(412, `/${pieces.join('/')} already exists`);
    parent.children[name] = {
      type: 'file',
      bytes: ctx.body.toString('base64'),
      etag: nextEtag(ctx),
      contentType: ctx.headers['content-type'],
    };
    return empty(existing ? 200 : 201);
  }, { auth: true });

  router.post(CONTENT, (ctx) => {
    const space = spaceOf(ctx);
    if (!space) return PASS;
    const { pieces } = contentPath(ctx);
    const ifMatch = ctx.headers['if-match'];
    let node = lookup(space.root, pieces);
    if (!node && ifMatch === undefined && pieces.length > 0) {
      // A save of a file that is not there yet (no tag to match) makes it, with its folders.
      const parent = parentFolder(space.root, pieces, true);
      if (!parent) return error(409, 'A file stands where a folder must be');
      node = (parent.children[pieces[pieces.length - 1]] = { type: 'file', content: '' });
    }
    if (!node || node.type !== 'file') return error(404, `No such file: /${pieces.join('/')}`);
    if (ifMatch !== undefined && ifMatch !== node.etag) {
      return error(412, `/${pieces.join('/')} was changed by someone else`);
    }
    node.bytes = ctx.body.toString('base64');
    delete node.content;
    node.etag = nextEtag(ctx);
    if (ctx.headers['content-type']) node.contentType = ctx.headers['content-type'];
    return json({ etag: node.etag });
  }, { auth: true });

  router.delete(CONTENT, (ctx) => {
    const space = spaceOf(ctx);
    if (!space) return PASS;
    const { pieces } = contentPath(ctx);
    const node = lookup(space.root, pieces);
    if (!node || pieces.length === 0) return error(404, `No such file or folder: /${pieces.join('/')}`);
    const recursive = ctx.query.recursive === 'true';
    if (node.type === 'dir' && !recursive && Object.keys(node.children ?? {}).length > 0) {
      return error(409, `/${pieces.join('/')} is not empty`);
    }
    const parent = parentFolder(space.root, pieces, false);
    delete parent.children[pieces[pieces.length - 1]];
    return empty(204);
  }, { auth: true });
}
