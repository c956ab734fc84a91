// Resource trees: every resource exposes folders and files below its API path. A
// folder answers with a JSON listing of its entries, a file with its text, and the
// headers "x-kvr-type" and "x-kvr-permissions" say which of the two a path is.
//
// Trees come from fixtures/tree/*.json (every file maps resource paths such as
// "vis/plots/sales" to a root folder; the files are merged), or from
// startDouble({fixtures: {tree: {...}}}), which replaces them all. Writes change
// state.tree, so double.reset() restores the fixtures.
//
// A node:
//   type          "dir", "file", "link", "system_dir", "system_file" or any text
//   children      folder entries, in the order the listing sends them
//   content       a file's text
//   permissions   listed as given (array, string or null); also the folder's
//                 "x-kvr-permissions" header when it is a string or an array
//   actions       listed as given ("DELETE" makes a file writable and deletable)
//   default       true: the file's answer carries "x-kvr-default: true"
//   listing       extra keys merged into the node's listing entry (they may also
//                 replace name/type/permissions/actions with malformed values)
// Misbehaviour of the node's own answer:
//   status        answer with this status and {"message"} instead
//   answerType    the type header's value instead of the node's type (null: no header)
//   legacyHeaders true: "x-kx-type" / "x-kx-permissions" in place of the x-kvr names
//   headers       extra answer headers (raw values, e.g. with control characters)
//   body          the answer body as sent, in place of the listing or the content
//   linkTo        the path (from the resource root) this entry stands for; the
//                 walk goes on from there, so a link to an ancestor makes a cycle
//
// A resource path with no tree here is passed on (PASS) to the next route that serves it.
// Paths match after runs of "/" are collapsed, so "vis/plots/sales//data" and
// "vis/plots/sales///data" name the same node. Writes: PUT creates an empty file
// (409 when the path exists, folders on the way are made), POST replaces a file's
// text (404 when missing, 403 when its actions lack "DELETE"), DELETE removes a
// file (same answers).

import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { PASS, empty, error, json, text } from '../lib/http.mjs';

const FIXTURE_DIR = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'fixtures', 'tree');

function readTrees() {
  const out = {};
  if (!fs.existsSync(FIXTURE_DIR)) return out;
  for (const name of fs.readdirSync(FIXTURE_DIR).sort()) {
    if (!name.endsWith('.json')) continue;
    Object.assign(out, JSON.parse(fs.readFileSync(path.join(FIXTURE_DIR, name), 'utf8')));
  }
  return out;
}

const fileTrees = readTrees();

// Resource paths: [users/U/](vis|code)/PLURAL/NAME, then the tree path.
const TREE_PATH = /^\/v1\/(?<resource>(?:users\/[^/]+\/)?(?:vis|code)\/[^/]+\/[^/]+)(?<rest>\/.*)?$/;

export function treesOf(state) {
  state.tree ??= structuredClone(fileTrees);
  return state.tree;
}

function segmentsOf(rest) {
  return (rest ?? '').split('/').filter((s) => s !== '').map((s) => {
    try {
      return decodeURIComponent(s);
    } catch {
      return s;
    }
  });
}

// -> {node, parent, name} or null. Links are followed from the root, with a bound
// so that a cycle in a fixture cannot hang the double.
function locate(root, segments) {
  let node = root;
  let parent = null;
  let name = '';
  const queue = [...segments];
  let hops = 0;
  while (queue.length) {
    const seg = queue.shift();
    const child = (node.children ?? []).find((c) => c.name === seg);
    if (!child) return null;
    parent = node;
    name = seg;
    node = child;
    if (typeof child.linkTo === 'string') {
      if (++hops > 1000) return null;
      const target = locate(root, segmentsOf(child.linkTo));
      if (!target) return null;
      node = target.node;
    }
  }
  return { node, parent, name };
}

function isFolder(node) {
  return Array.isArray(node.children);
}

function listingEntry(node) {
  const entry = { name: node.name, type: node.type };
  if ('permissions' in node) entry.permissions = node.permissions;
  if ('actions' in node) entry.actions = node.actions;
  return { ...entry, ...(node.listing ?? {}) };
}

function permissionsHeader(permissions) {
  if (Array.isArray(permissions)) return permissions.join('');
  return typeof permissions === 'string' ? permissions : null;
}

function answer(node) {
  if (Number.isInteger(node.status)) return error(node.status, `status ${node.status} for this path`);
  const folder = isFolder(node);
  const type = 'answerType' in node ? node.answerType : (folder ? 'dir' : 'file');
  const [typeName, permName] = node.legacyHeaders ? ['x-kx-type', 'x-kx-permissions'] : ['x-kvr-type', 'x-kvr-permissions'];
  const headers = {};
  if (type !== null) headers[typeName] = type;
  const perms = permissionsHeader(node.permissions);
  if (perms !== null) headers[permName] = perms;
  if (node.default) headers['x-kvr-default'] = 'true';
  Object.assign(headers, node.headers ?? {});
  if (typeof node.body === 'string') return text(node.body, 200, headers);
  if (folder) return json(node.children.map(listingEntry), 200, headers);
  return { status: 200, headers: { 'content-type': 'application/octet-stream', ...headers }, body: node.content ?? '' };
}

function resolve(ctx) {
  const m = TREE_PATH.exec(ctx.path);
  if (!m) return null;
  const root = treesOf(ctx.state)[m.groups.resource];
  if (!root) return null;
  return { root, segments: segmentsOf(m.groups.rest) };
}

const notFound = () => error(404, 'Resource not found');
const writable = (node) => Array.isArray(node.actions) && node.actions.includes('DELETE');

export function register(router) {
  router.get(TREE_PATH, (ctx) => {
    const found = resolve(ctx);
    if (!found) return PASS;
    const at = locate(found.root, found.segments);
    return at ? answer(at.node) : notFound();
  }, { auth: true });

  router.put(TREE_PATH, (ctx) => {
    const found = resolve(ctx);
    if (!found) return PASS;
    if (found.segments.length === 0 || locate(found.root, found.segments)) return error(409, 'Path exists');
    let folder = found.root;
    for (const seg of found.segments.slice(0, -1)) {
      let next = (folder.children ?? []).find((c) => c.name === seg);
      if (!next) {
        next = { name: seg, type: 'dir', permissions: 'rwd', actions: ['DELETE'], children: [] };
        folder.children.push(next);
      }
      if (!isFolder(next)) return error(409, `${seg} is a file`);
      folder = next;
    }
    folder.children.push({ name: found.segments.at(-1), type: 'file', permissions: 'rwd', actions: ['DELETE'], content: '' });
    return empty(201);
  }, { auth: true });

  router.post(TREE_PATH, (ctx) => {
    const found = resolve(ctx);
    if (!found) return PASS;
    const at = locate(found.root, found.segments);
    if (!at) return notFound();
    if (isFolder(at.node)) return error(400, 'Path is a folder');
    if (!writable(at.node)) return error(403, 'Path is read-only');
    at.node.content = ctx.text();
    return empty(204);
  }, { auth: true });

  router.delete(TREE_PATH, (ctx) => {
    const found = resolve(ctx);
    if (!found) return PASS;
    const at = locate(found.root, found.segments);
    if (!at || !at.parent) return notFound();
    if (!writable(at.node)) return error(403, 'Path is read-only');
    at.parent.children = at.parent.children.filter((c) => c !== at.node);
    return empty(204);
  }, { auth: true });
}
