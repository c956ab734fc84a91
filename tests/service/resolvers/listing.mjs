// Resource listings: "Me" (the signed-in user's own resources under `me`),
// "List" (one author's resources) and "ListAllResources" (everybody's, paged by
// limit and offset).
//
// Catalogues come from fixtures/listing/<plural>.json, one array per kind;
// state.listing (startDouble({fixtures: {listing: {...}}}) or a test changing
// double.state) adjusts them:
//   catalogue: {plural: [...]}     replaces a kind's catalogue
//   generate: {plural: n}          n more synthetic entries, authors taking turns
//   generateAuthor: "demo"         every synthetic entry by this author (one user's large listing)
//   now: "2025-06-15T12:00:00Z"    the instant that "now-2h" style times count from
//   noTimezone: true               `me` has no "timezone" field (an older server)
//   failAtOffset: n                the page at offset n answers with a GraphQL error
//   pageCap: n                     a page holds at most n entries whatever the limit
//   unknownAuthor: "null"          "List" for an author who is no account and has no entry answers null
//
// Times written "now-90m" / "now+2d" (units s, m, h, d, w) become RFC 3339
// texts relative to `now`, so that ages stay fixed. Entries keep whatever
// shape the fixture gives them (malformed rows stay malformed); fields a kind
// is asked for but an entry lacks are answered as null.

import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const FIXTURE_DIR = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'fixtures', 'listing');

export const PLURALS = ['plots', 'grids', 'mails', 'docs', 'jobs', 'spaces', 'repos', 'computers', 'images'];

const fileCatalogues = Object.fromEntries(
  PLURALS.map((plural) => {
    const file = path.join(FIXTURE_DIR, `${plural}.json`);
    return [plural, fs.existsSync(file) ? JSON.parse(fs.readFileSync(file, 'utf8')) : []];
  }),
);

// Top-level and nested fields any listing may ask for; missing ones are null.
const ENTRY_FIELDS = [
  'id', 'shortname', 'name', 'description', 'summary', 'type', 'url', 'created', 'updated', 'public', 'author',
  'shared', 'tags', 'social', 'topics', 'last_run_status', 'last_run_time', 'run_count', 'job_steps',
  'current_step', 'schedule', 'triggers', 'enabled', 'computer_type', 'status', 'running', 'dirty', 'image_ref',
  'cpu', 'memory', 'disk', 'repo', 'labels', 'title', 'caption', 'subject',
];
const NESTED_FIELDS = {
  author: ['username', 'name'],
  shared: ['id', 'name', 'type'],
  tags: ['id', 'name', 'type'],
  social: ['views', 'likes', 'favs'],
  topics: ['num_comments', 'num_likes', 'num_dislikes'],
};

const UNIT_MS = { s: 1000, m: 60_000, h: 3_600_000, d: 86_400_000, w: 604_800_000 };

function relativeTime(text, nowMs) {
  const m = typeof text === 'string' ? /^now([+-]\d+)([smhdw])$/.exec(text) : null;
  if (!m) return text;
  return new Date(nowMs + Number(m[1]) * UNIT_MS[m[2]]).toISOString().replace('.000Z', 'Z');
}

function withNulls(value, fields) {
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return value;
  const out = { ...value };
  for (const f of fields) if (!(f in out)) out[f] = null;
  return out;
}

function normalise(entry, nowMs) {
  if (entry === null || typeof entry !== 'object' || Array.isArray(entry)) return entry;
  const out = withNulls(entry, ENTRY_FIELDS);
  for (const key of ['created', 'updated', 'last_run_time']) out[key] = relativeTime(out[key], nowMs);
  for (const [key, fields] of Object.entries(NESTED_FIELDS)) {
    const v = out[key];
    out[key] = Array.isArray(v) ? v.map((x) => withNulls(x, fields)) : withNulls(v, fields);
  }
  return out;
}

function synthetic(plural, i, nowMs, onlyAuthor) {
  const authors = ['demo', 'ada', 'grace', 'linus'];
  const author = onlyAuthor ?? authors[i % authors.length];
  const entry = {
    id: `${plural.slice(0, -1)}-${String(i).padStart(5, '0')}`,
    shortname: `s${i}`,
    name: `Generated ${plural} number ${i}`,
    description: 'A generated resource for large listings',
    summary: `Summary of entry ${i}`,
    type: plural === 'repos' ? ['code', 'image', 'pod', 'job'][i % 4] : 'line',
    url: `https://example.test/${author}/${plural}/${i}`,
    created: new Date(nowMs - (i + 100) * 3_600_000).toISOString(),
    updated: new Date(nowMs - i * 60_000).toISOString(),
    public: i % 3 === 0,
    author: { username: author, name: `${author} example` },
    shared: i % 5 === 0 ? [{ id: 'g', name: 'Team', type: 'user_group' }] : [],
    tags: i % 7 === 0 ? [{ id: 'fav', name: 'fav', type: 'system' }] : i % 11 === 0 ? [{ id: 'like', name: 'like', type: 'system' }] : [],
    social: { views: (i * 37) % 5000, likes: i % 13, favs: i % 3 },
    topics: i % 4 === 0 ? [{ num_comments: i % 9, num_likes: i % 5, num_dislikes: i % 2 }] : [],
    last_run_status: ['success', 'failure', 'running', 'disabled'][i % 4],
    last_run_time: new Date(nowMs - i * 90_000).toISOString(),
    run_count: i * 3,
    job_steps: 1 + (i % 5),
    current_step: i % 5,
    schedule: i % 2 === 0 ? `${i % 60} ${i % 24} * * *` : '',
    triggers: i % 2 === 0 ? ['schedule'] : ['api'],
    enabled: 'true',
    computer_type: 'cpu', status: 'ready', running: false, dirty: false, image_ref: 'base', cpu: 2,
    memory: '4G', disk: '20G', repo: `@${author}/repo-${i}`, labels: ['latest'],
  };
  return entry;
}

function settings(ctx) {
  return ctx.state.listing ?? {};
}

function nowOf(ctx) {
  const s = settings(ctx);
  return s.now ? Date.parse(s.now) : Date.now();
}

// Built catalogues, kept for a few seconds so that the pages of one listing do not
// each rebuild thousands of entries; keyed by the settings object and what shapes them.
const built = new WeakMap();
const NO_SETTINGS = {};
const KEEP_MS = 5000;

// The whole catalogue of a kind, every author's entries, in fixture order.
export function catalogue(ctx, plural) {
  const s = settings(ctx);
  const nowMs = nowOf(ctx);
  const base = s.catalogue?.[plural] ?? fileCatalogues[plural] ?? [];
  const extra = s.generate?.[plural] ?? 0;
  const holder = ctx.state.listing ?? NO_SETTINGS;
  let byKind = built.get(holder);
  if (!byKind) built.set(holder, (byKind = new Map()));
  const hit = byKind.get(plural);
  const author = s.generateAuthor;
  if (hit && hit.base === base && hit.extra === extra && hit.author === author && hit.fixedNow === s.now &&
      Math.abs(nowMs - hit.nowMs) < KEEP_MS) {
    return hit.entries;
  }
  const entries = base.map((e) => normalise(e, nowMs));
  for (let i = 0; i < extra; i++) entries.push(normalise(synthetic(plural, i, nowMs, author), nowMs));
  byKind.set(plural, { base, extra, author, fixedNow: s.now, nowMs, entries });
  return entries;
}

function authorOf(entry) {
  const a = entry && typeof entry === 'object' ? entry.author : undefined;
  return a && typeof a === 'object' && typeof a.username === 'string' ? a.username : undefined;
}

function byAuthor(entries, username) {
  return entries.filter((e) => authorOf(e) === username);
}

function page(ctx, entries, args) {
  const s = settings(ctx);
  const offset = Number.isInteger(args.offset) ? args.offset : 0;
  if (s.failAtOffset !== undefined && offset === s.failAtOffset) {
    throw new Error(`Listing page at offset ${offset} is unavailable`);
  }
  let limit = Number.isInteger(args.limit) ? args.limit : entries.length;
  if (Number.isInteger(s.pageCap)) limit = Math.min(limit, s.pageCap);
  return entries.slice(offset, offset + limit);
}

function meObject(ctx, extra = {}) {
  const user = ctx.auth?.user;
  if (!user) return null;
  const { password: _password, ...visible } = user;
  const me = { __typename: 'User', ...visible, ...extra };
  if (settings(ctx).noTimezone) delete me.timezone;
  else if (me.timezone === undefined) me.timezone = null;
  return me;
}

export function pagedRoot(ctx, filter) {
  const root = { me: meObject(ctx) };
  for (const plural of PLURALS) {
    root[plural] = (args) => page(ctx, filter(catalogue(ctx, plural), args), args);
  }
  return root;
}

export const operations = {
  Me(ctx) {
    const username = ctx.auth?.user?.username;
    const lists = {};
    for (const plural of PLURALS) lists[plural] = () => byAuthor(catalogue(ctx, plural), username);
    return { me: meObject(ctx, lists) };
  },
  List(ctx) {
    const root = pagedRoot(ctx, (entries, args) => (typeof args.author === 'string' ? byAuthor(entries, args.author) : entries));
    if (settings(ctx).unknownAuthor !== 'null') return root;
    // As the service answers for a user it does not know: no list at all.
    const known = (name) =>
      (ctx.state.users ?? []).some((u) => u?.username === name) ||
      PLURALS.some((p) => byAuthor(catalogue(ctx, p), name).length > 0);
    for (const plural of PLURALS) {
      const list = root[plural];
      root[plural] = (args) => (typeof args.author === 'string' && !known(args.author) ? null : list(args));
    }
    return root;
  },
  ListAllResources(ctx) {
    return pagedRoot(ctx, (entries) => entries);
  },
};
