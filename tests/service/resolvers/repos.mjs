// The repositories view's two catalogue queries, "AccessibleRepos" and
// "AccessibleImages", paged by limit and offset from state.repos (fixtures/repos.json):
//   catalogue: [repository records]   images: [image records]
//   ignoreOffset: true                every page is the first one (a service that
//                                     ignores the offset)
// Records keep the fixture's shape; members a record lacks are answered with the
// values a service leaves them at, so that a fixture can stay short.

const REPO_DEFAULTS = {
  id: '', shortname: null, name: null, description: null, summary: null, type: null, url: null, created: '',
  updated: '', public: false, author: null, shared: null, tags: [], social: null, topics: [],
};
const IMAGE_DEFAULTS = { id: '', shortname: null, repo: null, status: null, labels: null, updated: '', author: null };

const NESTED = {
  author: { username: '', name: null },
  shared: { id: '', name: null, type: null },
  tags: { id: '', name: null, type: null },
  social: { views: 0, likes: 0, favs: 0 },
  topics: { num_comments: 0, num_likes: 0, num_dislikes: 0 },
};

function isRecord(v) {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

function filled(record, defaults) {
  if (!isRecord(record)) return record;
  const out = { ...defaults, ...record };
  for (const [key, inner] of Object.entries(NESTED)) {
    if (!(key in defaults)) continue;
    const v = out[key];
    if (isRecord(v)) out[key] = { ...inner, ...v };
    else if (Array.isArray(v)) out[key] = v.map((x) => (isRecord(x) ? { ...inner, ...x } : x));
  }
  return out;
}

function paged(ctx, key, defaults) {
  return (args) => {
    const s = ctx.state.repos ?? {};
    const all = (s[key] ?? []).map((r) => filled(r, defaults));
    const limit = Number.isInteger(args.limit) ? args.limit : all.length;
    const offset = s.ignoreOffset || !Number.isInteger(args.offset) ? 0 : args.offset;
    return all.slice(offset, offset + limit);
  };
}

export const operations = {
  AccessibleRepos(ctx) {
    return { repos: paged(ctx, 'catalogue', REPO_DEFAULTS) };
  },
  AccessibleImages(ctx) {
    return { images: paged(ctx, 'images', IMAGE_DEFAULTS) };
  },
};
