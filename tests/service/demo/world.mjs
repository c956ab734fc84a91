// The demo as one world: tests/service/demo/world.json describes the demo user's
// resources once, and every store the double's routes and resolvers read is made from it
// (`demoState`), so that what a listing shows can be read, written, run and opened.
//
// Writes land in the stores of the routes that take them; `syncWorld` runs before every
// request of the demo and carries them into every other view of the same resource:
//   state.resources["owner/plural/id"]   the record of a plot, grid, mail, doc, job or
//                                        repository: {meta, files, shared, tags, run}
//   state.jobs.records["owner/id"]       the same objects as the job records above, so
//                                        that both path forms of a job write one record
//   state.spaces.spaces["owner/id"]      a space (settings, tags, file tree)
//   state.computers.machines["owner/id"] a computer (files, tags, meta, and `power`
//                                        {status, running} once a power word was posted)
//   state.world.orgs                     the organisations with their groups (created,
//                                        deleted and invited to by the demo's routes)
// and from these the catalogues are made again: the listings of every kind (GraphQL
// "me", "List", the visual, jobs, repositories, spaces and computers views), the job
// runs, the repository access lists, the computers the compute endpoint opens, the
// users view's catalogue and the resources shared with organisation groups.

import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const WORLD_FILE = path.join(path.dirname(fileURLToPath(import.meta.url)), 'world.json');
const VISUAL = ['plots', 'grids', 'mails', 'docs'];
const RECORD_KINDS = [...VISUAL, 'jobs', 'repos'];
const PLURALS = ['plots', 'grids', 'mails', 'docs', 'jobs', 'spaces', 'repos', 'computers', 'images'];
const DAY_MS = 86_400_000;

export function readWorld() {
  return JSON.parse(fs.readFileSync(WORLD_FILE, 'utf8'));
}

const iso = (ms) => new Date(ms).toISOString().replace(/\.\d{3}Z$/, 'Z');

function member(name) {
  return { name, created_on: '2026-01-05T09:00:00Z' };
}

function meta(w, r, i, nowMs) {
  const person = w.people.find((p) => p.username === r.owner);
  return {
    id: r.id, shortname: null, name: r.name ?? r.id, description: r.description ?? null, summary: r.summary ?? null,
    type: r.type ?? null, url: `https://kavro.example/${r.owner}/${r.id}`,
    created: r.created ?? '2026-01-02T10:00:00Z', updated: r.updated ?? iso(nowMs - (i + 1) * 3_600_000), public: Boolean(r.public),
    author: { username: r.owner, name: person?.name ?? r.owner }, views: r.views ?? 0,
  };
}

function tree(files) {
  const root = { type: 'dir', children: {} };
  let seq = 0;
  for (const [file, content] of Object.entries(files ?? {})) {
    const parts = file.split('/');
    let node = root;
    for (const dir of parts.slice(0, -1)) node = (node.children[dir] ??= { type: 'dir', children: {} });
    seq += 1;
    node.children[parts.at(-1)] = { type: 'file', content, etag: `"d${seq}"`, modified: '2026-03-01T10:00:00Z' };
  }
  return root;
}

function gitOf(r) {
  const g = r.git;
  const when = '2026-03-01T10:00:00Z';
  const files = { '': [] };
  const folders = new Map([['', files['']]]);
  for (const [file, content] of Object.entries(g.files)) {
    const parts = file.split('/');
    for (let i = 1; i < parts.length; i++) {
      const dir = parts.slice(0, i).join('/');
      if (!folders.has(dir)) {
        folders.set(dir, (files[dir] = []));
        folders.get(parts.slice(0, i - 1).join('/')).push({ name: parts[i - 1], type: 'tree', mode: 16384, last_modified: when });
      }
    }
    const size = Buffer.byteLength(content);
    folders.get(parts.slice(0, -1).join('/')).push({ name: parts.at(-1), type: 'blob', size, mode: '100644', last_modified: when });
    files[file] = { path: file, size, mode: '100644', binary: false, content };
  }
  return {
    branches: [{ name: g.branch, type: 'branch', target: `commits/${g.commit}`, last_modified: when }],
    commits: [{ name: g.commit, last_modified: when }],
    messages: { [g.commit]: g.message },
    files: { [g.commit]: files },
  };
}

// A repository's files are its Git commits (served by the repositories' routes); its tree
// holds the settings files beside them.
function settingsFiles(r) {
  if (r.kind !== 'repos') return {};
  const files = { name: r.name ?? r.id };
  if (r.summary) files.summary = r.summary;
  if (r.description) files.description = r.description;
  return files;
}

// Earlier revisions of a record's files, newest first: {path: [{request_id, timestamp, content}]}.
function historyOf(history) {
  let seq = 0;
  return Object.fromEntries(Object.entries(history ?? {}).map(([file, revisions]) => [file, revisions.map((r) => {
    seq += 1;
    return { request_id: `seed-${seq}`, timestamp: r.timestamp, content: r.content };
  })]));
}

function runItems(job, nowMs) {
  return (job.runs ?? []).map((run) => ({
    name: run.name, shortname: run.shortname, status: run.status,
    started_on: iso(nowMs - run.minutesAgo * 60_000), completed_on: iso(nowMs - run.minutesAgo * 60_000 + 90_000),
    duration: 90, trigger: 'schedule', source: null, has_output: run.status === 'success', created_by: job.owner,
  }));
}

// A topic of world.json (creators and times as plain texts) as the conversations query
// answers it; the listing's count of a resource's comments is read from the same topics.
function topicOf(t) {
  const comment = (c) => ({
    comment_id: c.comment_id, slug: c.slug ?? null, message: c.message, depth: 0, deleted: false, edited: false,
    num_replies: 0, likes: c.likes ?? 0, dislikes: 0, my_reaction: null, created: c.created, updated: c.created,
    creator: { username: c.creator }, mentions: [], replies: [],
  });
  const comments = (t.comments ?? []).map(comment);
  return {
    topic_id: t.topic_id, slug: t.slug, message: t.message, audience: t.audience ?? null, status: 'active',
    num_comments: comments.length, likes: t.likes ?? 0, dislikes: 0, my_reaction: null, edited: false,
    created: t.created, updated: t.created, creator: { username: t.creator }, mentions: [], comments,
  };
}

// How long the demo's running computers have been up when it starts.
const DEMO_UPTIME_MS = ((2 * 24 + 3) * 3600 + 4 * 60 + 5) * 1000;

// A running computer's info file: when it booted and how long it has been up since, as
// the service writes it at every read; a stopped one has none.
export function machineInfo(machine, nowMs = Date.now()) {
  if (machine.bootedMs === undefined) return '';
  const up = Math.max(0, Math.floor((nowMs - machine.bootedMs) / 1000));
  const pad = (n) => String(n).padStart(2, '0');
  const days = Math.floor(up / 86400);
  return `booted ${iso(machine.bootedMs)}\nuptime ${days} ${days === 1 ? 'day' : 'days'} ${pad(Math.floor(up / 3600) % 24)}:${pad(Math.floor(up / 60) % 60)}:${pad(up % 60)}\n`;
}

// The share name of an organisation group.
const groupShare = (org, group) => `+${org.id}~${group.id}`;

function machineFiles(c) {
  return {
    'config/type': `${c.type}\n`, 'config/image': `${c.image}\n`, 'config/cpu': `${c.cpu}\n`, 'config/memory': `${c.memory}\n`,
    'config/disk': `${c.disk}\n`, 'config/network': `${c.network}\n`, 'config/idle': '30m\n', 'config/ttl': 'off\n',
    'config/spaces': `notebooks => /u/${c.owner}/s/notebooks,rw\n`, info: '', log: 'booted\nready\n',
  };
}

// The stores of the demo, made from world.json; they replace the test fixtures' keys.
export function demoState(base, w = readWorld(), nowMs = Date.now()) {
  const resources = {};
  const jobRecords = {};
  const runs = {};
  w.resources.forEach((r, i) => {
    if (r.kind === 'images') return;
    resources[`${r.owner}/${r.kind}/${r.id}`] = {
      meta: meta(w, r, i, nowMs), files: { ...settingsFiles(r), ...(r.files ?? {}) }, history: historyOf(r.history),
      shared: (r.shared ?? []).map(member), tags: (r.tags ?? []).map(member), topics: (r.topics ?? []).map(topicOf),
    };
  });
  w.jobs.forEach((j, i) => {
    const record = {
      meta: { ...meta(w, j, i, nowMs), schedule: j.schedule ?? null, enabled: j.enabled === false ? 'false' : 'true' },
      files: { ...j.files }, shared: (j.shared ?? []).map(member), tags: (j.tags ?? []).map(member), public: Boolean(j.public),
      topics: (j.topics ?? []).map(topicOf),
      run: { status: 200, body: j.output, headers: { 'content-disposition': `attachment; filename="${j.outputFile ?? `${j.id}.txt`}"` } },
    };
    for (const run of j.runs ?? []) record.files[`runs/${run.name}/log`] = run.log;
    if (j.runs?.length) record.files.log = j.runs[0].log;
    resources[`${j.owner}/jobs/${j.id}`] = record;
    jobRecords[`${j.owner}/${j.id}`] = record;
    runs[j.id] = { items: runItems(j, nowMs) };
  });
  const git = {};
  for (const r of w.resources) if (r.kind === 'repos') git[`${r.owner}/${r.id}`] = gitOf(r);
  const spaces = {};
  w.spaces.forEach((s, i) => {
    spaces[`${s.owner}/${s.id}`] = {
      permissions: s.permissions ?? 'rwd', settings: { name: s.name, description: s.description ?? null },
      tags: s.tags ?? [], shared: [], root: tree(s.files), meta: meta(w, s, i, nowMs),
    };
  });
  const machines = {};
  w.computers.forEach((c, i) => {
    machines[`${c.owner}/${c.id}`] = {
      files: machineFiles(c), tags: c.tags ?? [], shared: [], meta: { ...meta(w, c, i, nowMs), computer: c },
      ...(c.running === false ? {} : { bootedMs: nowMs - DEMO_UPTIME_MS }),
    };
  });
  const images = w.resources.filter((r) => r.kind === 'images').map((r) => ({
    id: r.id, shortname: null, repo: r.repo, status: r.status, labels: r.labels, updated: '2026-03-01T10:00:00Z',
    author: { username: r.owner, name: null }, tags: [], shared: [],
  }));
  const owners = [...new Set([...w.computers.map((c) => c.owner), w.user])];
  const state = {
    world: { user: w.user, people: w.people, orgs: w.orgs, userGroups: w.userGroups ?? [], images, known: {} },
    users: base.users,
    tokens: base.tokens,
    resources,
    tree: {},
    listing: { catalogue: {} },
    jobs: { catalog: [], records: jobRecords, runs, repos: [], runs_received: [] },
    spaces: { catalog: [], owners: {}, spaces, repeatPages: false, accessDelayMs: 0 },
    repos: { catalogue: [], images, access: {}, git },
    computers: {
      accounts: owners, machines, catalogue: [], listings: {}, computers: [], sessions: [], images,
      spaces: [], options: { heartbeatPings: 5000 },
    },
    live: { ...base.live, enabled: true, history: {} },
    sulvane: { ...(base.sulvane ?? {}), options: { demoReplies: true, snapshot: true, now: true } },
    visuals: { ansi: {}, log: {} },
    groups: { directory: [], orgs: [], userGroups: [], invites: {} },
    user_catalog: { users: [], resources: {} },
    completion: { users: w.people.map((p) => ({ username: p.username, name: p.name, type: 'user' })), tags: [{ id: 'fav', name: 'fav' }, { id: 'prod', name: 'prod' }] },
  };
  // A resource shared with an organisation group holds the group's share; the group's
  // tabs are made from these shares again at every request.
  for (const org of w.orgs) {
    for (const g of org.groups ?? []) {
      for (const ref of g.shares ?? []) {
        const [plural, owner, id] = ref.split('/');
        const holder = plural === 'spaces' ? spaces[`${owner}/${id}`]
          : plural === 'computers' ? machines[`${owner}/${id}`] : resources[`${owner}/${plural}/${id}`];
        holder?.shared.push(member(groupShare(org, g)));
      }
    }
  }
  syncWorld(state, nowMs);
  return state;
}

// ---- Keeping the stores in step --------------------------------------------------------

const listMember = (m) => (typeof m === 'string' ? m : m?.name);

function tagsOf(list, type = 'user') {
  return (list ?? []).map(listMember).filter(Boolean).map((name) => ({ id: name, name, type }));
}

// A share's grantee without the access letters a share may end in ("+acme~analysts~r").
export const shareKey = (name) => name.replace(/^([+@][^~]+~[^~]+)~[rwx]+$/, '$1');

function shareType(name) {
  const key = shareKey(name);
  if (name === 'public') return 'public';
  if (key.startsWith('+')) return key.includes('~') ? 'org_group' : 'org';
  if (key.startsWith('@')) return key.includes('~') ? 'user_group' : 'user';
  return 'claim';
}

function sharedOf(list) {
  return (list ?? []).map(listMember).filter(Boolean).map((name) => ({ id: name, name, type: shareType(name) }));
}

// The topics of a record, as the listings count them: each topic with its comments.
function topicCounts(topics) {
  return (topics ?? []).map((t) => ({ num_comments: t.num_comments ?? (t.comments ?? []).length, num_likes: t.likes ?? 0, num_dislikes: t.dislikes ?? 0 }));
}

function defaultMeta(owner, id, nowMs) {
  return {
    id, shortname: null, name: id, description: null, summary: null, type: null, url: `https://kavro.example/${owner}/${id}`,
    created: iso(nowMs), updated: iso(nowMs), public: false, author: { username: owner, name: owner }, views: 0,
  };
}

// Jobs written through either path form are one record; one deleted through either form
// is gone from both.
function joinJobs(state, nowMs) {
  const known = (state.world.known.jobs ??= []);
  const records = (state.jobs.records ??= {});
  const resources = (state.resources ??= {});
  const now = new Set();
  for (const key of known) {
    const [owner, id] = key.split('/');
    if (!records[key] || !resources[`${owner}/jobs/${id}`]) {
      delete records[key];
      delete resources[`${owner}/jobs/${id}`];
    }
  }
  for (const [key, record] of Object.entries(records)) {
    const [owner, id] = key.split('/');
    resources[`${owner}/jobs/${id}`] ??= record;
  }
  for (const [key, record] of Object.entries(resources)) {
    const [owner, plural, id] = key.split('/');
    if (plural !== 'jobs') continue;
    records[`${owner}/${id}`] = record;
    now.add(`${owner}/${id}`);
  }
  state.world.known.jobs = [...now];
  for (const record of Object.values(records)) {
    record.files ??= {};
    record.shared ??= [];
    record.tags ??= [];
    record.run ??= { status: 200, body: '', headers: {} };
  }
  void nowMs;
}

function entryOf(plural, key, record, nowMs) {
  const [owner, , id] = key.split('/');
  record.meta ??= defaultMeta(owner, id, nowMs);
  const m = record.meta;
  const shared = sharedOf(record.shared);
  return {
    id: m.id, shortname: m.shortname, name: record.files?.name ?? m.name, description: record.files?.description ?? m.description,
    summary: record.files?.summary ?? m.summary, type: record.files?.['config/type']?.trim() || m.type, url: m.url,
    created: m.created, updated: m.updated, public: Boolean(m.public || record.public || shared.some((s) => s.name === 'public')),
    author: m.author, shared: shared.filter((s) => s.name !== 'public'), tags: tagsOf(record.tags),
    social: { views: m.views ?? 0, likes: 0, favs: 0 }, topics: topicCounts(record.topics),
    ...(plural === 'jobs' ? {
      schedule: record.files?.['config/schedule'] ?? m.schedule ?? '', enabled: record.files?.['config/enabled']?.trim() ?? 'true',
    } : {}),
  };
}

function jobEntry(entry, runs) {
  const items = runs?.items ?? [];
  // Runs past the kept history still count, as the service counts every run.
  const earlier = runs?.earlier ?? {};
  const count = (status) => items.filter((r) => r.status === status).length + (earlier[status] ?? 0);
  const total = items.length + Object.values(earlier).reduce((sum, n) => sum + n, 0);
  const last = items[0];
  return {
    ...entry, shortname: entry.id, triggers: entry.schedule ? ['cron'] : ['api'], enabled_updated: entry.updated,
    run_stats: { total, success: count('success'), failed: count('failed'), canceled: count('canceled'), running: count('running') },
    last_run_status: last?.status ?? null, last_run_time: last?.started_on ?? null, last_run_duration: last ? last.duration : null,
    run_count: total, job_steps: 3, current_step: last?.status === 'running' ? 2 : null,
  };
}

function spaceEntry(key, space, nowMs) {
  const [owner, id] = key.split('/');
  space.meta ??= defaultMeta(owner, id, nowMs);
  const m = space.meta;
  return {
    id, shortname: null, name: space.settings?.name ?? m.name, description: space.settings?.description ?? null, summary: m.summary,
    type: 'space', url: m.url, created: m.created, updated: m.updated, public: false, shared: sharedOf(space.shared), tags: tagsOf(space.tags),
    social: { views: m.views ?? 0, likes: 0, favs: 0 }, topics: [], author: m.author,
  };
}

function computerEntry(key, machine, nowMs) {
  const [owner, id] = key.split('/');
  machine.meta ??= defaultMeta(owner, id, nowMs);
  const m = machine.meta;
  const c = m.computer ?? {};
  const file = (name) => machine.files?.[`config/${name}`]?.trim();
  return {
    id, shortname: null, name: m.name, summary: m.summary, description: m.description, type: 'computer', url: m.url,
    created: m.created, updated: m.updated, public: false, shared: sharedOf(machine.shared), tags: tagsOf(machine.tags),
    social: { views: 0, likes: 0, favs: 0 }, topics: [], author: m.author,
    computer_type: file('type') ?? c.type ?? 'permanent', status: machine.power?.status ?? c.status ?? 'online',
    running: machine.power?.running ?? c.running ?? true, dirty: false,
    image_ref: file('image') ?? c.image ?? null, cpu: Number(file('cpu') ?? c.cpu ?? 1), memory: file('memory') ?? c.memory ?? null,
    disk: file('disk') ?? c.disk ?? null, network: file('network') ?? c.network ?? null,
    booted_at: machine.bootedMs === undefined ? null : iso(machine.bootedMs),
  };
}

const PERMISSIONS = ['r', 'w', 'd', 'x'];

// Every catalogue again from the records, with what the routes wrote since the last request.
export function syncWorld(state, nowMs = Date.now()) {
  if (!state.world) return;
  joinJobs(state, nowMs);
  const catalogue = Object.fromEntries(PLURALS.map((p) => [p, []]));
  for (const [key, record] of Object.entries(state.resources ?? {})) {
    const plural = key.split('/')[1];
    if (!RECORD_KINDS.includes(plural)) continue;
    catalogue[plural].push(entryOf(plural, key, record, nowMs));
  }
  catalogue.jobs = catalogue.jobs.map((e) => jobEntry(e, state.jobs.runs?.[e.id]));
  for (const [key, space] of Object.entries(state.spaces.spaces ?? {})) catalogue.spaces.push(spaceEntry(key, space, nowMs));
  for (const [key, machine] of Object.entries(state.computers.machines ?? {})) catalogue.computers.push(computerEntry(key, machine, nowMs));
  catalogue.images = state.world.images.map((i) => ({
    ...i, name: i.name ?? i.id, type: 'image', public: false, shared: sharedOf(i.shared), tags: tagsOf(i.tags), created: i.updated,
  }));
  state.listing = { ...(state.listing ?? {}), catalogue };

  state.jobs.catalog = catalogue.jobs;
  state.repos.catalogue = catalogue.repos;
  // The job dialog's repository picker lists the repositories a job may refer to.
  state.jobs.repos = catalogue.repos.map((e) => ({ id: e.id, name: e.name, type: e.type ?? null, author: { username: e.author.username } }));
  state.repos.access = {};
  for (const e of catalogue.repos) (state.repos.access[e.author.username] ??= []).push({ name: e.id, permissions: PERMISSIONS });
  for (const e of catalogue.repos) {
    const key = `${e.author.username}/${e.id}`;
    state.repos.git[key] ??= { branches: [], commits: [], messages: {}, files: {} };
  }

  state.spaces.catalog = catalogue.spaces;
  state.spaces.owners = {};
  for (const [key, space] of Object.entries(state.spaces.spaces)) {
    const [owner, id] = key.split('/');
    (state.spaces.owners[owner] ??= []).push({ name: id, permissions: [...(space.permissions ?? 'rwd')] });
  }

  const c = state.computers;
  c.catalogue = catalogue.computers;
  c.listings = Object.fromEntries(c.accounts.map((owner) => [owner, []]));
  for (const e of catalogue.computers) (c.listings[e.author.username] ??= []).push({ name: e.id, permissions: PERMISSIONS });
  const opened = new Map((c.computers ?? []).map((x) => [`${x.owner}/${x.name}`, x]));
  c.computers = catalogue.computers.filter((e) => e.running).map((e) => opened.get(`${e.author.username}/${e.id}`) ?? { owner: e.author.username, name: e.id });
  c.spaces = catalogue.spaces.map((e) => ({ id: e.id, name: e.name, summary: e.summary, author: { username: e.author.username } }));

  syncPeople(state, catalogue);
  state.explorerTree = explorerTree(state, catalogue);
  state.visuals.ansi = renderings(state);
}

// ---- Renderings ---------------------------------------------------------------------------

const bold = (text) => `\x1b[1;34m${text}\x1b[0m`;

function plotRendering(name, data) {
  const rows = (data ?? '').trim().split('\n').slice(1).map((l) => l.split(',')).filter((r) => r.length > 1);
  if (!rows.length) return `${bold(name)}\n(no data)\n`;
  const top = Math.max(1, ...rows.map((x) => Number(x[1]) || 0));
  return `${bold(name)}\n${rows
    .map(([k, v]) => `${k.padEnd(6)} \x1b[36m${'█'.repeat(Math.round((Number(v) / top) * 30))}\x1b[0m ${v}`).join('\n')}\n`;
}

// The terminal rendering of every visual record, from its files as they stand: a plot's
// bars, a grid's cells one after the other, a document's or a mail's text.
function renderings(state) {
  const out = {};
  const resources = state.resources ?? {};
  const nameOf = (record, id) => record.files?.name ?? record.meta?.name ?? id;
  for (const [key, record] of Object.entries(resources)) {
    const [owner, plural, id] = key.split('/');
    const files = record.files ?? {};
    const name = nameOf(record, id);
    if (plural === 'plots') out[`${owner}/${id}`] = plotRendering(name, files.data);
    else if (plural === 'docs' || plural === 'mails') out[`${owner}/${id}`] = `${bold(name)}\n${files.content ?? ''}`;
    else if (plural === 'grids') {
      let cells = [];
      try {
        cells = JSON.parse(files.layout ?? '{}').cells ?? [];
      } catch {
        // A layout that is not JSON shows as an empty grid.
      }
      const shown = cells.map((cell) => {
        const [cellOwner, cellId] = String(cell).replace(/^@/, '').split('/');
        const plot = resources[`${cellOwner}/plots/${cellId}`];
        return plot ? plotRendering(nameOf(plot, cellId), plot.files?.data) : `${cell}: not found\n`;
      });
      out[`${owner}/${id}`] = `${bold(name)}\n${shown.join('\n') || '(no cells)\n'}`;
    }
  }
  return out;
}

// The explorer's tree down to each record (whose folders and files demo/routes.mjs serves):
// every owner's kinds with the records of each, the signed-in user's own writable.
function explorerTree(state, catalogue) {
  const dir = (name, children, writable, delegated = false) => ({
    name, type: 'dir', permissions: writable ? ['r', 'w', 'd'] : ['r'], actions: writable ? ['DELETE'] : [], children,
    ...(delegated ? { delegated } : {}),
  });
  const owners = [...new Set(Object.keys(state.resources).map((k) => k.split('/')[0]))].sort();
  const kinds = (owner, area, plurals) => plurals.map((plural) => dir(plural, catalogue[plural]
    .filter((e) => e.author?.username === owner).map((e) => dir(e.id, [], owner === state.world.user, true)), owner === state.world.user));
  return dir('', [dir('users', owners.map((owner) => dir(owner, [
    dir('vis', kinds(owner, 'vis', ['plots', 'grids', 'mails', 'docs']), false, true),
    dir('code', kinds(owner, 'code', ['jobs', 'repos', 'spaces', 'computers', 'images']), false, true),
  ])))]);
}

function resourceRef(entry) {
  return { id: entry.id, name: entry.name, type: entry.type, summary: entry.summary, url: entry.url, updated: entry.updated,
    public: entry.public, shared: entry.shared, tags: entry.tags, author: entry.author, last_run_time: entry.last_run_time ?? null };
}

// The people of the demo with what each may see, and the organisation's groups with the
// resources shared with them that still exist.
function syncPeople(state, catalogue) {
  const w = state.world;
  const byAuthor = (username) => Object.fromEntries(PLURALS.map((p) => [p, catalogue[p].filter((e) => e.author?.username === username)]));
  state.user_catalog = {
    users: w.people.map((p) => ({ ...p, ...Object.fromEntries(Object.entries(byAuthor(p.username)).map(([k, list]) => [k, list.map((e) => ({ id: e.id }))])) })),
    resources: Object.fromEntries(w.people.map((p) => [p.username, byAuthor(p.username)])),
  };
  // Who holds the highest role keeps it alone: one person, one role in an organisation
  // or a group, as the service keeps them.
  const roles = (holder) => {
    const seen = new Set();
    return Object.fromEntries(['founders', 'admins', 'superusers', 'members'].map((list) => {
      const people = (holder[list] ?? []).filter((p) => !seen.has(p));
      for (const p of people) seen.add(p);
      return [list, people];
    }));
  };
  // The resources holding a group's share, of every kind.
  const sharedWith = (key) => {
    const shared = Object.fromEntries(PLURALS.map((p) => [p, []]));
    for (const plural of PLURALS) {
      for (const e of catalogue[plural]) {
        if ((e.shared ?? []).some((s) => shareKey(s.name) === key)) shared[plural].push(resourceRef(e));
      }
    }
    return shared;
  };
  state.groups = {
    ...state.groups,
    directory: w.people.map((p) => ({ ...p, ...Object.fromEntries(Object.entries(byAuthor(p.username)).map(([k, list]) => [k, list.map((e) => ({ id: e.id }))])) })),
    orgs: w.orgs.map((org) => ({
      id: org.id, name: org.name, public: false, is_open: false, enable_subdomain: false, created: '2025-01-01T00:00:00Z',
      ...roles(org),
      invited: { admins: [], superusers: [], members: [], ...org.invited },
      groups: (org.groups ?? []).map((g) => {
        const shared = sharedWith(groupShare(org, g));
        return {
          id: g.id, name: g.name, public: false, is_open: false, allow_inbound_mail: false, mail_verify_spf: false, mail_verify_dkim: false,
          created: g.created ?? '2025-02-01T00:00:00Z', ...roles(g),
          invited: { admins: [], superusers: [], members: [], ...g.invited }, topics: g.topics ?? [], ...shared,
        };
      }),
    })),
    // The user groups are the world's own list (the group routes add to it), with their
    // roles and shares brought up to date in place.
    userGroups: w.userGroups,
  };
  for (const g of w.userGroups) Object.assign(g, roles(g), sharedWith(`@${g.owner}~${g.id}`));
}

export const DAY = DAY_MS;
