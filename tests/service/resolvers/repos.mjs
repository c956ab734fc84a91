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

function filled(record, defaults) {
  if (record === null || typeof record !== 'object' || Array.isArray(record)) return record;
  const out = { ...defaults, ...record };
  if (out.author && typeof out.author === 'object') out.author = { username: '', name: null, ...out.author };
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
