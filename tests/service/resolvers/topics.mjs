// Comment threads of resources: the GetTopics query (`plots(id, author) { vars topics }`
// and the other kinds) and the unnamed query that fetches the variables other resources
// quote, through aliased root fields.
//
// Threads come from fixtures/topics/*.json: {"plots/sales": {"author": "demo", "vars":
// [...], "topics": [...]}}, merged over the files; startDouble({fixtures: {topics: {...}}})
// replaces them. A topic or comment field the fixture leaves out is answered as null,
// and replies are answered only as deep as the query nests them. In the demo every
// resource it keeps answers with its own topics (none for most), as the service answers
// for every resource there is.

import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const FIXTURE_DIR = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'fixtures', 'topics');

function readThreads() {
  const out = {};
  if (!fs.existsSync(FIXTURE_DIR)) return out;
  for (const name of fs.readdirSync(FIXTURE_DIR).sort()) {
    if (name.endsWith('.json')) Object.assign(out, JSON.parse(fs.readFileSync(path.join(FIXTURE_DIR, name), 'utf8')));
  }
  return out;
}

const fileThreads = readThreads();

const TOPIC_FIELDS = ['topic_id', 'slug', 'message', 'audience', 'status', 'num_comments', 'likes', 'dislikes',
  'my_reaction', 'edited', 'created', 'updated', 'creator', 'mentions', 'comments'];
const COMMENT_FIELDS = ['comment_id', 'slug', 'message', 'depth', 'deleted', 'edited', 'num_replies', 'likes',
  'dislikes', 'my_reaction', 'created', 'updated', 'creator', 'mentions', 'replies'];
const VAR_FIELDS = ['id', 'value', 'format', 'type', 'threshold'];

function withNulls(value, fields, nested) {
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return value;
  const out = { ...value };
  for (const f of fields) if (out[f] === undefined) out[f] = null;
  if (nested && Array.isArray(out[nested])) out[nested] = out[nested].map((c) => withNulls(c, COMMENT_FIELDS, 'replies'));
  return out;
}

function threadsOf(state) {
  state.topics ??= structuredClone(fileThreads);
  return state.topics;
}

// The demo's record of the resource asked for: the author's, else the signed-in user's.
function demoEntry(ctx, plural, args) {
  const owner = typeof args.author === 'string' ? args.author : ctx.auth?.user?.username;
  const record = ctx.state.resources?.[`${owner}/${plural}/${args.id}`];
  return record ? { author: owner, vars: record.vars ?? [], topics: record.topics ?? [] } : null;
}

function resourcesOf(plural) {
  return (args, ctx) => {
    const entry = ctx.state.world ? demoEntry(ctx, plural, args) : threadsOf(ctx.state)[`${plural}/${args.id}`];
    if (!entry) return [];
    if (typeof args.author === 'string' && args.author !== entry.author) return [];
    return [{
      vars: Array.isArray(entry.vars) ? entry.vars.map((v) => withNulls(v, VAR_FIELDS)) : entry.vars ?? [],
      topics: Array.isArray(entry.topics) ? entry.topics.map((t) => withNulls(t, TOPIC_FIELDS, 'comments')) : [],
    }];
  };
}

export const query = Object.fromEntries(
  ['plots', 'grids', 'mails', 'docs', 'jobs', 'repos'].map((plural) => [plural, resourcesOf(plural)]),
);
