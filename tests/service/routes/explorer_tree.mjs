// The service's whole REST tree as the explorer browses it, from the API root
// "/v1" down: a path's answer headers say what it is ("x-kvr-type",
// "x-kvr-permissions" as letters joined by ",", "x-kvr-target" for links,
// "Allow"), a folder's body lists its children with their "uri"s.
//
// The tree comes from fixtures/tree/explorer/*.json (each maps top-level names
// to nodes; the files are merged), kept in state.explorerTree so that
// double.reset() restores it. This module answers only for paths that lie in
// that tree (or whose parent folder does, for writes that create); other paths
// go on to the other route modules, so the fixture's resource names ("xplot",
// "xmail", ...) are its own.
//
// A node:
//   type         "dir", "file", "link", "system_dir", "system_file" (or any text)
//   children     a folder's entries, in the order the listing sends them
//   content      a file's text
//   permissions  array of letters ("r", "w", "d"), listed and sent as the header
//   actions      methods listed in the entry ("PATCH" allows renaming)
//   allow        the Allow header's value (default: from actions)
//   target       a link's target path
//   order        listed as given
//   listing      extra keys merged into the listing entry (malformed values allowed)
//   headers      extra answer headers; legacyHeaders: "x-kx-" names instead
//   status       answer GET with this status (the type header still sent)
//   history      {file_name, revisions: [{request_id, timestamp, content_length, content}]}
//                served for "X-History: list" and "X-History: <request_id>"
//   confirm      a message: writes to this node (or, for a folder, into it)
//                without "x-kvr-confirm: true" answer 428 with the confirmation body
//   delegated    true: paths below this folder that the tree does not hold are left to
//                the other route modules, writes that create included (the demo lists
//                its records here and serves what lies in them elsewhere)
//
// Writes: PUT creates an empty file, POST writes a file's text (creating it in a
// folder when missing; a POST of the texts "send"/"test" to a mail's "status"
// appends to its "log" file), DELETE removes, PATCH renames (text body) or
// duplicates ({"name", "copy": true}); OPTIONS lists the allowed methods.

import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { empty, error, json, text } from '../lib/http.mjs';

const FIXTURE_DIR = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'fixtures', 'tree', 'explorer');

function readTree() {
  const children = [];
  if (fs.existsSync(FIXTURE_DIR)) {
    for (const name of fs.readdirSync(FIXTURE_DIR).sort()) {
      if (!name.endsWith('.json')) continue;
      children.push(...JSON.parse(fs.readFileSync(path.join(FIXTURE_DIR, name), 'utf8')));
    }
  }
  return { name: '', type: 'dir', permissions: ['r'], children };
}

const fileTree = readTree();

function treeOf(state) {
  state.explorerTree ??= structuredClone(fileTree);
  return state.explorerTree;
}

function segmentsOf(p) {
  return p.split('/').filter((s) => s !== '').slice(1).map((s) => {
    try {
      return decodeURIComponent(s);
    } catch {
      return s;
    }
  });
}

function locate(root, segments) {
  let node = root;
  let parent = null;
  for (const seg of segments) {
    if (!Array.isArray(node.children)) return null;
    const child = node.children.find((c) => c.name === seg);
    if (!child) return null;
    parent = node;
    node = child;
  }
  return { node, parent };
}

const isFolder = (node) => Array.isArray(node.children);
const uriOf = (segments) => ['/v1', ...segments].join('/');

function allowOf(node) {
  if (typeof node.allow === 'string') return node.allow;
  const methods = ['GET', ...(node.actions ?? [])];
  return methods.join(', ');
}

function typeHeaders(node) {
  const prefix = node.legacyHeaders ? 'x-kx-' : 'x-kvr-';
  const headers = { [`${prefix}type`]: node.type, allow: allowOf(node) };
  if (Array.isArray(node.permissions)) headers[`${prefix}permissions`] = node.permissions.join(',');
  if (typeof node.target === 'string') headers[`${prefix}target`] = node.target;
  return { ...headers, ...(node.headers ?? {}) };
}

function listingEntry(child, segments) {
  const entry = { type: child.type, name: child.name, uri: uriOf([...segments, child.name]) };
  if ('permissions' in child) entry.permissions = child.permissions;
  if ('actions' in child) entry.actions = child.actions;
  if ('target' in child) entry.target = child.target;
  if ('order' in child) entry.order = child.order;
  return { ...entry, ...(child.listing ?? {}) };
}

function get(ctx, node, segments) {
  const history = ctx.headers['x-history'];
  if (history !== undefined) {
    if (!node.history) return error(404, 'No history');
    if (history === 'list') {
      const { file_name, revisions } = node.history;
      return json({ file_name, revisions: revisions.map(({ request_id, timestamp, content_length }) => ({ request_id, timestamp, content_length })) });
    }
    const revision = node.history.revisions.find((r) => r.request_id === history);
    return revision ? text(revision.content) : error(404, 'No such revision');
  }
  const headers = typeHeaders(node);
  if (Number.isInteger(node.status)) return { ...error(node.status, `status ${node.status} for this path`), headers: { 'content-type': 'application/json', ...headers } };
  if (isFolder(node)) return json(node.children.map((c) => listingEntry(c, segments)), 200, headers);
  return { status: 200, headers: { 'content-type': 'application/octet-stream', ...headers }, body: node.content ?? '' };
}

function confirmationNeeded(ctx, node) {
  if (typeof node?.confirm !== 'string' || ctx.headers['x-kvr-confirm'] === 'true') return null;
  return json({ error: 'confirmation_required', message: node.confirm }, 428);
}

function write(ctx, root, segments) {
  const at = locate(root, segments);
  const parentAt = segments.length ? locate(root, segments.slice(0, -1)) : null;
  const name = segments.at(-1);
  const gate = confirmationNeeded(ctx, at?.node) ?? confirmationNeeded(ctx, parentAt?.node);
  if (gate) return gate;
  switch (ctx.method) {
    case 'PUT': {
      if (at) return error(409, 'Path exists');
      if (!parentAt || !isFolder(parentAt.node)) return error(404, 'Resource not found');
      parentAt.node.children.push({ name, type: 'file', permissions: ['r', 'w', 'd'], actions: ['PATCH', 'DELETE'], content: '' });
      return empty(201);
    }
    case 'POST': {
      if (!at) {
        if (!parentAt || !isFolder(parentAt.node)) return error(404, 'Resource not found');
        parentAt.node.children.push({ name, type: 'file', permissions: ['r', 'w', 'd'], actions: ['PATCH', 'DELETE'], content: ctx.text() });
        return text('Created', 201);
      }
      if (isFolder(at.node)) return error(400, 'Path is a folder');
      at.node.content = ctx.text();
      if (name === 'status' && parentAt) {
        const log = parentAt.node.children.find((c) => c.name === 'log');
        if (log) log.content = `${log.content ?? ''}${ctx.text()}\n`;
      }
      return text('Saved');
    }
    case 'DELETE': {
      if (!at || !at.parent) return error(404, 'Resource not found');
      at.parent.children = at.parent.children.filter((c) => c !== at.node);
      return empty(204);
    }
    case 'PATCH': {
      if (!at || !at.parent) return error(404, 'Resource not found');
      const type = String(ctx.headers['content-type'] ?? '');
      if (type.startsWith('application/json')) {
        const body = ctx.json();
        at.parent.children.push({ ...structuredClone(at.node), name: String(body.name) });
        return empty(201);
      }
      at.node.name = ctx.text();
      return empty(204);
    }
    default:
      return error(405, 'Method Not Allowed');
  }
}

// A RegExp whose match also asks the live tree, so that paths outside it fall
// through to the other route modules.
class TreePaths extends RegExp {
  constructor(double) {
    super('^/v1(?:/.*)?$');
    this.double = double;
  }

  exec(p) {
    const m = super.exec(p);
    if (!m) return null;
    const root = treeOf(this.double.state);
    const segments = segmentsOf(p);
    if (locate(root, segments)) return m;
    // A new entry in a folder of the tree, three levels down at least: the
    // levels above are shared with the service's other endpoints ("/v1/token",
    // "/v1/vis/plots/NAME"), which a write there must still reach.
    const parent = segments.length >= 4 ? locate(root, segments.slice(0, -1)) : null;
    return parent && !parent.node.delegated ? m : null;
  }
}

export function register(router, double) {
  router.add('*', new TreePaths(double), (ctx) => {
    const root = treeOf(ctx.state);
    const segments = segmentsOf(ctx.path);
    if (ctx.method === 'GET') {
      const at = locate(root, segments);
      return at ? get(ctx, at.node, segments) : error(404, 'Resource not found');
    }
    if (ctx.method === 'OPTIONS') {
      const at = locate(root, segments);
      if (!at) return error(404, 'Resource not found');
      return empty(204, { allow: 'GET, POST, PUT, PATCH, DELETE, OPTIONS', 'x-kvr-type': at.node.type });
    }
    return write(ctx, root, segments);
  }, { auth: true });
}
