// REST routes of the demo only, ahead of the others: the folders and files below every
// record of the demo world, read and written under either path form (so that a listed
// resource can be walked, and the explorer, the command line and the views edit one
// record), records created and deleted, the run of a job (its output, and a new run in the
// job's history that the feed finishes), and the tags and shares of a job under the long
// path form. Spaces, computers and images are walked the same way (their files stay in
// the stores of their own routes, which keep serving their writes); their writes under the
// short path form are the signed-in user's own, answered as under the long form.
//
// Writes have their effect on the world: a created job or computer has every file its
// readers ask for (a job is of type "chains" until told otherwise; a computer is permanent
// and stopped until its "status" says "online"), a power word on a computer's "status"
// changes its state in the catalogue, an image's settings files are its record's, and an
// organisation's groups are the world's. A write to another user's resource is refused
// (403) unless that resource grants the signed-in user "w".
//
// A listing is read by the command line's tree walk and by the explorer alike: every
// entry names its type, its permission letters as an array ("r", "w", "d"), its actions
// and its "uri" in the path form the listing was asked under (so that shell completion
// finds each entry below the folder it listed); every answer carries "x-kvr-type" and the
// letters joined by "," in "x-kvr-permissions". A file with earlier revisions answers
// "X-History: list" and "X-History: <request_id>"; a write keeps the text it replaces.

import { PASS, empty, error, json, text } from '../lib/http.mjs';
import { parseMultipart } from '../routes/resources.mjs';
import { log, rendering } from '../routes/visuals.mjs';
import { machineInfo, shareKey } from './world.mjs';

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

// The letters of one who may only read, or also write and delete.
const letters = (writable) => (writable ? ['r', 'w', 'd'] : ['r']);

function typeHeaders(type, writable) {
  return { 'x-kvr-type': type, 'x-kvr-permissions': letters(writable).join(',') };
}

// The folder at `path` of a flat map of files ("" is the top) as [{name, type}], the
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
  return { entries: [...entries].map(([name, type]) => ({ name, type })) };
}

// A listing whose entries' uris extend the path it was asked under, in that path form.
function folderAnswer(ctx, entries, writable) {
  const base = ctx.path.replace(/\/+$/, '');
  const listed = entries.map(({ name, type, ...more }) => ({
    name, type, permissions: letters(writable), actions: writable ? ['DELETE'] : [], ...more,
    uri: `${base}/${encodeURIComponent(name)}`,
  }));
  return json(listed, 200, typeHeaders('dir', writable));
}

function fileAnswer(content, writable) {
  return text(content, 200, { ...typeHeaders('file', writable), 'content-type': 'text/plain; charset=utf-8' });
}

// "X-History: list" lists a file's earlier revisions, newest first; a revision's
// request id reads its text.
function historyAnswer(asked, path, revisions) {
  if (asked === 'list') {
    return json({
      file_name: path.split('/').at(-1),
      revisions: revisions.map((r) => ({ request_id: r.request_id, timestamp: r.timestamp, content_length: Buffer.byteLength(r.content) })),
    });
  }
  const revision = revisions.find((r) => r.request_id === asked);
  return revision ? text(revision.content, 200, { 'x-kvr-type': 'file' }) : error(404, `No revision ${asked} of ${path}`);
}

// The answer for `path` inside a flat map of files, or PASS when nothing is there.
function serveFiles(ctx, files, path, writable, history = {}) {
  const at = lookup(files, path);
  if (!at) return PASS;
  if (at.entries) return folderAnswer(ctx, at.entries, writable);
  const asked = ctx.headers['x-history'];
  if (asked !== undefined) return historyAnswer(asked, path, history[path] ?? []);
  return fileAnswer(at.file, writable);
}

// A write keeps the text it replaces as the file's newest earlier revision.
function keepRevision(record, path) {
  if (!Object.hasOwn(record.files, path)) return;
  const revisions = ((record.history ??= {})[path] ??= []);
  const seq = (record.revisionSeq = (record.revisionSeq ?? 0) + 1);
  revisions.unshift({ request_id: `rev-${seq}`, timestamp: new Date().toISOString().replace(/\.\d{3}Z$/, 'Z'), content: record.files[path] });
}

const ownerOf = (ctx) => ctx.params.user ?? ctx.auth?.user?.username;
const isMine = (ctx, owner) => owner === ctx.auth?.user?.username;

// ---- Spaces, computers and images, walked in either path form ----------------------------

const SPACE_TREE = /^\/v1\/(?:users\/(?<user>[^/]+)\/)?code\/spaces\/(?<name>[^/]+)(?<rest>\/.*)?$/;
const COMPUTER_TREE = /^\/v1\/(?:users\/(?<user>[^/]+)\/)?code\/computers\/(?<name>[^/]+)(?<rest>\/.*)?$/;
const IMAGE_TREE = /^\/v1\/(?:users\/(?<user>[^/]+)\/)?code\/images\/(?<name>[^/]+)(?<rest>\/.*)?$/;

function spaceNode(root, pieces) {
  let node = root;
  for (const piece of pieces) {
    if (!node || node.type !== 'dir' || !Object.hasOwn(node.children ?? {}, piece)) return null;
    node = node.children[piece];
  }
  return node;
}

function spaceBytes(node) {
  return node.bytes !== undefined ? Buffer.from(node.bytes, 'base64') : Buffer.from(node.content ?? '', 'utf8');
}

// A space's top holds its settings files and its files under "content", listed with the
// members the spaces view reads as well.
function serveSpace(ctx) {
  const owner = ownerOf(ctx);
  const space = ctx.state.spaces?.spaces?.[`${owner}/${ctx.params.name}`];
  if (!space) return PASS;
  const path = segments(ctx.params.rest);
  const writable = /w/.test(space.permissions ?? '');
  if (path.length === 0) {
    return folderAnswer(ctx, [{ name: 'name', type: 'file' }, { name: 'description', type: 'file' }, { name: 'content', type: 'dir' }], writable);
  }
  if (path.length === 1 && (path[0] === 'name' || path[0] === 'description')) {
    return fileAnswer(space.settings?.[path[0]] ?? '', writable);
  }
  if (path[0] !== 'content') return PASS;
  const node = spaceNode(space.root, path.slice(1));
  if (!node) return error(404, `No such file or folder: /${path.slice(1).join('/')}`);
  if (node.type === 'dir') {
    const entries = Object.entries(node.children ?? {}).map(([name, child]) => {
      const dir = child.type === 'dir';
      return {
        name, type: dir ? 'dir' : 'file', ETag: dir ? '' : (child.etag ?? ''), created_on: child.created_on ?? '2026-01-01T00:00:00Z',
        last_modified: child.last_modified ?? child.modified ?? '2026-01-02T00:00:00Z', size: dir ? 0 : spaceBytes(child).length,
        content_type: dir ? null : (child.contentType ?? null),
      };
    });
    return folderAnswer(ctx, entries, writable);
  }
  const headers = { ...typeHeaders('file', writable), etag: node.etag ?? '' };
  if (node.contentType) headers['content-type'] = node.contentType;
  return { status: 200, headers, body: spaceBytes(node) };
}

function serveComputer(ctx) {
  const owner = ownerOf(ctx);
  const machine = ctx.state.computers?.machines?.[`${owner}/${ctx.params.name}`];
  if (!machine) return PASS;
  const path = segments(ctx.params.rest).join('/');
  if (path === 'tags' || path.startsWith('tags/')) return PASS;
  return serveFiles(ctx, { ...machine.files, info: machineInfo(machine) }, path, isMine(ctx, owner));
}

function imageOf(ctx) {
  const owner = ownerOf(ctx);
  return { owner, image: ctx.state.world.images.find((i) => i.id === ctx.params.name && i.author?.username === owner) };
}

// An image's settings files: its name, repository and labels, and what else was written.
function imageFiles(image) {
  return {
    name: `${image.name ?? image.id}\n`, 'config/repo': `${image.repo ?? ''}\n`, 'config/labels': `${(image.labels ?? []).join(',')}\n`,
    ...(image.files ?? {}),
  };
}

function serveImage(ctx) {
  const { owner, image } = imageOf(ctx);
  if (!image) return PASS;
  return serveFiles(ctx, imageFiles(image), segments(ctx.params.rest).join('/'), isMine(ctx, owner));
}

function writeImage(ctx) {
  const { image } = imageOf(ctx);
  if (!image) return PASS;
  const path = segments(ctx.params.rest).join('/');
  if (!path) return error(405, 'Images are built from repositories; write their settings files');
  const value = ctx.text();
  if (path === 'name') image.name = value.trim() || image.id;
  else if (path === 'config/repo') image.repo = value.trim();
  else if (path === 'config/labels') image.labels = value.trim().split(',').map((l) => l.trim()).filter(Boolean);
  else (image.files ??= {})[path] = value;
  return empty(204);
}

// ---- Computers: created with every file, powered on and off ------------------------------

const COMPUTER = /^\/v1\/users\/(?<owner>[^/]+)\/code\/computers\/(?<name>[^/]+)$/;
const COMPUTER_STATUS = /^\/v1\/users\/(?<owner>[^/]+)\/code\/computers\/(?<name>[^/]+)\/status$/;

// The files of a computer just created, before its creator writes its settings: the nine
// the edit dialog reads, a permanent one with no time to live and nothing mounted.
function newMachineFiles() {
  return {
    'config/type': 'permanent\n', 'config/image': '\n', 'config/cpu': '1\n', 'config/memory': '\n', 'config/disk': '\n',
    'config/network': 'off\n', 'config/idle': '30m\n', 'config/ttl': 'off\n', 'config/spaces': '', info: '', log: '',
  };
}

const POWER = { online: { status: 'online', running: true }, offline: { status: 'offline', running: false } };

// What the live feed tells the computers view when one of them changed.
function computerEvent(emit, ctx, type) {
  emit?.({ subscription: '/u/*/c/*/e/*', event_class: 'computer', event_type: type, target_fqnp: `/u/${ctx.params.owner}/c/${ctx.params.name}` });
}

function createComputer(ctx, emit) {
  const key = `${ctx.params.owner}/${ctx.params.name}`;
  const machines = (ctx.state.computers.machines ??= {});
  if (machines[key]) return error(409, `Computer ${key} already exists`);
  machines[key] = { files: newMachineFiles(), tags: [], power: { ...POWER.offline } };
  if (!ctx.state.computers.accounts.includes(ctx.params.owner)) ctx.state.computers.accounts.push(ctx.params.owner);
  computerEvent(emit, ctx, 'created');
  return empty(201);
}

// A power word: "online" starts a computer, "offline" stops it, "reboot" restarts it (and
// so starts a stopped one).
function setPower(ctx, emit) {
  const key = `${ctx.params.owner}/${ctx.params.name}`;
  const machine = ctx.state.computers.machines?.[key];
  if (!machine) return PASS;
  const word = ctx.text().trim();
  if (!POWER[word] && word !== 'reboot') return error(400, `Unknown power word "${word}": online, offline or reboot`);
  const was = machine.power?.running ?? machine.meta?.computer?.running ?? true;
  machine.power = { ...POWER[word === 'reboot' ? 'online' : word] };
  // Up since this start: a reboot or a start of a stopped computer boots it now.
  if (!machine.power.running) delete machine.bootedMs;
  else if (word === 'reboot' || !was || machine.bootedMs === undefined) machine.bootedMs = Date.now();
  computerEvent(emit, ctx, 'status_change');
  return empty(204);
}

// ---- Organisation groups, kept in the world -------------------------------------------

const ORG_GROUP = /^\/v1\/admin\/orgs\/(?<org>[^/]+)\/groups\/(?<group>[^/]+)\/?$/;
const ORG_GROUP_MEMBER = /^\/v1\/admin\/orgs\/(?<org>[^/]+)\/groups\/(?<group>[^/]+)\/roles\/(?<role>[a-z]+)\/(?<user>[^/]+)$/;

function orgOf(ctx) {
  const org = ctx.state.world.orgs.find((o) => o.id === ctx.params.org);
  if (!org) return { refused: error(404, `Organisation ${ctx.params.org} not found`) };
  const me = ctx.auth.user.username;
  const runs = [...(org.founders ?? []), ...(org.admins ?? [])].includes(me);
  return { org, runs, refused: null };
}

function changeOrgGroup(ctx, create) {
  const { org, runs, refused } = orgOf(ctx);
  if (refused) return refused;
  if (!runs) return error(403, `Only the founders and admins of ${org.id} change its groups`);
  org.groups ??= [];
  const at = org.groups.findIndex((g) => g.id === ctx.params.group);
  if (create) {
    if (at >= 0) return error(409, 'Group already exists');
    const me = ctx.auth.user.username;
    org.groups.push({ id: ctx.params.group, name: ctx.params.group, founders: [me], admins: [], members: [me], shares: [], created: new Date().toISOString().replace(/\.\d{3}Z$/, 'Z') });
    return empty(201);
  }
  if (at < 0) return error(404, `Group ${ctx.params.group} not found`);
  org.groups.splice(at, 1);
  return empty(204);
}

const ROLES = new Set(['founders', 'admins', 'superusers', 'members']);

function inviteToOrgGroup(ctx) {
  const { org, runs, refused } = orgOf(ctx);
  if (refused) return refused;
  const group = (org.groups ?? []).find((g) => g.id === ctx.params.group);
  if (!group) return error(404, `Group ${ctx.params.group} not found`);
  if (!runs && !(group.founders ?? []).includes(ctx.auth.user.username)) return error(403, `Only the founders and admins of ${org.id} invite to its groups`);
  const { role, user } = ctx.params;
  if (!ROLES.has(role)) return error(400, `Unknown role ${role}`);
  if (!ctx.state.world.people.some((p) => p.username === user)) return error(404, `User ${user} not found`);
  // One who holds a role in the group already is given the new one in its place (demo/memberships.mjs).
  if ([...ROLES].some((list) => (group[list] ?? []).includes(user))) return PASS;
  const invited = ((group.invited ??= {})[role] ??= []);
  if (invited.includes(user)) return error(409, 'Already invited');
  invited.push(user);
  return empty(201);
}

// ---- Rights -------------------------------------------------------------------------------

const OWNED = /^\/v1\/users\/(?<owner>[^/]+)\/(?<area>vis|code)\/(?<plural>[a-z]+)\/(?<name>[^/]+)(?<rest>\/.*)?$/;

// Whether the signed-in user may write to another user's resource: only where the
// resource grants "w" (a space's permission letters); nothing else of another is theirs.
function mayWrite(ctx) {
  const { owner, plural, name } = ctx.params;
  if (owner === ctx.auth.user.username) return true;
  if (plural === 'spaces') return /w/.test(ctx.state.spaces?.spaces?.[`${owner}/${name}`]?.permissions ?? '');
  return false;
}

function refuseForeign(ctx) {
  if (mayWrite(ctx)) return PASS;
  const { owner, plural, name } = ctx.params;
  return error(403, `Permission denied: ${plural} ${owner}/${name} belongs to ${owner}`);
}

// ---- The short path form of spaces, computers and images ----------------------------------

const SHORT = /^\/v1\/code\/(?<plural>spaces|computers|images)\/(?<name>[^/]+)(?<rest>\/.*)?$/;

function longForm(ctx, reroute) {
  const me = encodeURIComponent(ctx.auth.user.username);
  const rawRest = ctx.rawPath.replace(/^\/+v1\/+/, '');
  return reroute(ctx, `/v1/users/${me}${ctx.path.slice(3)}`, `/v1/users/${me}/${rawRest}`);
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
    const answer = serveFiles(ctx, record.files ?? {}, path.join('/'), isMine(ctx, owner), record.history);
    if (answer !== PASS || ctx.params.user || ctx.params.area !== 'vis') return answer;
    // The short path form's rendering and log: the signed-in user's own resource.
    const params = { owner, plural: ctx.params.plural, id: ctx.params.name };
    if (path.length === 2 && path[0] === 'files') return rendering({ ...ctx, params: { ...params, file: path[1] } });
    if (path.length === 1 && path[0] === 'log') return log({ ...ctx, params });
    return PASS;
  }, { auth: true });
  router.get(SPACE_TREE, serveSpace, { auth: true });
  router.get(COMPUTER_TREE, serveComputer, { auth: true });
  router.get(IMAGE_TREE, serveImage, { auth: true });

  router.post(RESOURCE, (ctx) => {
    const { owner, record } = recordOf(ctx);
    if (!record || !ours(ctx)) return PASS;
    const path = segments(ctx.params.rest).join('/');
    if (ctx.params.plural === 'jobs' && path === 'data') return runJob(ctx, owner, ctx.params.name, record);
    if (!path || LISTS.has(path.split('/')[0])) return PASS;
    record.files ??= {};
    keepRevision(record, path);
    record.files[path] = ctx.text();
    return empty(204);
  }, { auth: true });

  router.put(RESOURCE, (ctx) => {
    if (!ours(ctx)) return PASS;
    const { key, record } = recordOf(ctx);
    const path = segments(ctx.params.rest).join('/');
    if (!path) {
      if (record) return error(409, `Resource ${key} already exists`);
      // A job is of type "chains" until its creator writes another.
      const files = ctx.params.plural === 'jobs' ? { 'config/type': 'chains' } : {};
      ctx.state.resources[key] = { files, shared: [], tags: [] };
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
      // A share is one grant per grantee, whatever access it carries: shared as
      // "+acme~ops~r", it is withdrawn as "+acme~ops", and shared again with another access
      // in place of the first.
      const same = (e) => (list === 'shared' ? shareKey(e.name) === shareKey(member) : e.name === member);
      const at = entries.findIndex(same);
      if (method === 'put') {
        if (at >= 0 && entries[at].name === member) return error(409, `${member} is there already`);
        const entry = { name: member, created_on: new Date().toISOString() };
        if (at >= 0) entries[at] = entry;
        else entries.push(entry);
        return empty(201);
      }
      if (at < 0) return error(404, `${member} is not there`);
      entries.splice(at, 1);
      return empty(204);
    }, { auth: true });
  }

  router.post(IMAGE_TREE, (ctx) => (ctx.params.user ? writeImage(ctx) : PASS), { auth: true });
  router.put(COMPUTER, (ctx) => createComputer(ctx, router.emit), { auth: true });
  router.post(COMPUTER_STATUS, (ctx) => setPower(ctx, router.emit), { auth: true });
  router.put(ORG_GROUP, (ctx) => changeOrgGroup(ctx, true), { auth: true });
  router.delete(ORG_GROUP, (ctx) => changeOrgGroup(ctx, false), { auth: true });
  router.put(ORG_GROUP_MEMBER, inviteToOrgGroup, { auth: true });

  // Consulted before every route above: rights first, then the short path form.
  for (const method of ['post', 'put', 'delete']) router[method](OWNED, refuseForeign, { auth: true });
  for (const method of ['post', 'put', 'delete']) router[method](SHORT, (ctx) => longForm(ctx, router.reroute), { auth: true });
}
