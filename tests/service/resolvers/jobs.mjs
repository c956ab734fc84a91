// The jobs window's three queries, answered from state.jobs (fixture "jobs", absent by
// default, or set by a test through PUT /__double/state/jobs):
//   catalog:      jobs of "AccessibleJobs" (each filled up to the full field list)
//   generate:     {count, owner}: that many jobs made up instead of `catalog`
//   ignoreOffset: every page starts at offset 0, as a service that ignores it
//   failAtOffset: the page at this offset answers with a GraphQL error
//   noCanceled:   the run statistics lack "canceled" (type JobRunStats), so the full
//                 query is refused the way a validating server refuses a field
//   repos:        repositories of "AccessibleJobRepos"
//   runs:         {shortname: {items: [...]} | {count, everySeconds, startSecondsAgo, status}}
//                 the runs of "JobRuns", newest first (from item `oldFrom` on they started
//                 `oldSecondsAgo` ago); a job without an entry is unknown

const JOB_DEFAULTS = {
  shortname: null, name: null, description: null, summary: null, type: 'chains', url: null,
  created: '2024-01-01T00:00:00Z', updated: '2024-01-02T00:00:00Z', public: false, shared: [], tags: [],
  social: null, topics: null, author: { username: 'alice' }, run_stats: null, last_run_status: null,
  last_run_time: null, last_run_duration: null, job_steps: null, current_step: null, schedule: null,
  triggers: null, enabled: null, enabled_updated: null,
};

function made(i, owner) {
  return {
    id: `job-${i}`, shortname: `job-${i}`, name: `Job ${i}`, description: `Job number ${i}`, summary: 'made up',
    type: i % 3 === 0 ? 'pdf' : 'chains', url: `https://example.test/jobs/${i}`,
    created: '2024-01-01T00:00:00Z', updated: '2024-06-01T12:00:00Z', public: i % 2 === 0,
    shared: [{ id: 'g', name: 'team', type: 'org' }], tags: [{ id: 'fav', name: null }],
    social: { views: i }, topics: [{ num_comments: 1, num_likes: 2, num_dislikes: 0 }],
    author: { username: owner }, run_stats: { total: 10, success: 7, failed: 1, canceled: 1, running: 1 },
    last_run_status: 'success', last_run_time: '2024-06-01T12:00:00Z', last_run_duration: 12.5,
    job_steps: 3, current_step: null, schedule: '*/15 * * * *', triggers: ['cron'], enabled: 'true',
    enabled_updated: '2024-06-01T12:00:00Z',
  };
}

function jobsState(ctx) {
  return ctx.state.jobs ?? {};
}

function catalog(ctx) {
  const s = jobsState(ctx);
  s.cache ??= {};
  if (s.generate) {
    const key = `${s.generate.count}/${s.generate.owner}`;
    if (s.cache.key !== key) s.cache = { key, jobs: Array.from({ length: s.generate.count }, (_, i) => made(i, s.generate.owner ?? 'alice')) };
    return s.cache.jobs;
  }
  return (s.catalog ?? []).map((job) => ({ ...JOB_DEFAULTS, ...job }));
}

function withStats(job, noCanceled) {
  if (!job.run_stats) return job;
  const stats = { __typename: 'JobRunStats', ...job.run_stats };
  if (noCanceled) delete stats.canceled;
  return { ...job, run_stats: stats };
}

function page(list, { limit, offset }, ignoreOffset) {
  const from = ignoreOffset ? 0 : (offset ?? 0);
  return list.slice(from, from + (limit ?? 200));
}

function runItems(entry) {
  if (entry.items) return entry.items;
  const now = Date.now();
  const items = [];
  for (let i = 0; i < entry.count; i += 1) {
    const ago = entry.oldFrom !== undefined && i >= entry.oldFrom
      ? entry.oldSecondsAgo + i : (entry.startSecondsAgo ?? 60) + i * (entry.everySeconds ?? 3600);
    const started = new Date(now - ago * 1000);
    items.push({
      name: `run-${i}`, shortname: `${i}`, status: entry.status ?? (i % 4 === 0 ? 'failed' : 'success'),
      started_on: started.toISOString().replace(/\.\d+Z$/, 'Z'), completed_on: null, duration: 1.5,
      trigger: 'manual', source: null, has_output: i % 2 === 0, created_by: 'alice',
    });
  }
  entry.items = items;
  return items;
}

export const operations = {
  AccessibleJobs: (ctx) => {
    const s = jobsState(ctx);
    return {
      jobs: (args) => {
        if (s.failAtOffset !== undefined && (args.offset ?? 0) === s.failAtOffset) throw new Error(`page at ${args.offset} failed`);
        return page(catalog(ctx), args, s.ignoreOffset).map((job) => withStats(job, s.noCanceled));
      },
    };
  },
  AccessibleJobRepos: (ctx) => ({
    repos: (args) => page((jobsState(ctx).repos ?? []).map((r) => ({ id: '', name: null, type: null, author: null, ...r })), args, false),
  }),
  JobRuns: (ctx) => ({
    jobs: ({ shortname }) => {
      const entry = jobsState(ctx).runs?.[shortname];
      if (!entry) return [];
      return [{
        id: shortname,
        author: { username: 'alice' },
        runs: ({ limit, offset }) => {
          const items = runItems(entry);
          const slice = items.slice(offset ?? 0, (offset ?? 0) + (limit ?? 500));
          return { items: slice, hasMore: (offset ?? 0) + slice.length < items.length };
        },
      }];
    },
  }),
};
