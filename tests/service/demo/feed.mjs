// The demo's small steady stream of live events, to every open session of the live feed:
// a performance sample of each running computer every second (so that trends fill in), a
// line appended to a file of the first space every few seconds (its view reloads), and a
// run of the first job now and then that starts, runs and finishes (its state changes).
// Runs started by hand (demo/routes.mjs) finish the same way. Each event goes only to the
// sessions subscribed to a pattern it falls under, as the service sends them.

const RUN_EVERY_TICKS = 30;
const RUN_TAKES_MS = 6000;
const SPACE_EVERY_TICKS = 7;
const KEPT_RUNS = 20;

function streamId(key) {
  const base = Buffer.from(key).toString('base64url').replace(/[^A-Za-z0-9_-]/g, '');
  return `cs_${(base + 'x'.repeat(22)).slice(0, 22)}`;
}

const now = () => new Date().toISOString().replace(/\.\d{3}Z$/, 'Z');

function appendLine(node, file, line) {
  const target = node?.children?.[file];
  if (!target || target.type !== 'file') return false;
  target.content = `${target.content ?? ''}${line}\n`;
  target.etag = `"live${Date.now()}"`;
  target.modified = new Date().toISOString();
  return true;
}

export function startFeed(double, { tickMs = 1000 } = {}) {
  let tick = 0;
  const emit = (payload) => double.live?.publish(payload);
  const step = () => {
    tick += 1;
    const state = double.state;
    if (!state.world) return;
    for (const c of state.computers?.catalogue ?? []) {
      if (!c.running) continue;
      const key = `${c.author.username}/${c.id}`;
      const wave = Math.sin((tick + key.length) / 5);
      emit({
        subscription: '/u/*/c/*/e/*', event_class: 'computer', event_type: 'perf', target_fqnp: `/u/${c.author.username}/c/${c.id}`,
        data: {
          stream_id: streamId(key), sequence: tick, sampled_at: now(), interval_ms: tickMs,
          cpu_percent: Math.round((35 + 25 * wave) * 10) / 10, memory_current_bytes: Math.round((2 + wave) * 2 ** 30),
          memory_peak_bytes: 4 * 2 ** 30, network_rx_bytes_per_second: 20_000 + 5000 * tick % 40_000, network_tx_bytes_per_second: 8000,
        },
      });
    }
    const user = state.world.user;
    if (tick % SPACE_EVERY_TICKS === 0) {
      const [key, space] = Object.entries(state.spaces?.spaces ?? {}).find(([k]) => k.startsWith(`${user}/`)) ?? [];
      if (space && appendLine(space.root, 'live.log', `tick ${tick} at ${now()}`)) {
        emit({ subscription: '/u/*/s/*/e/*', event_class: 'space', event_type: 'space_content_change', target_fqnp: `/u/${key.replace('/', '/s/')}` });
      }
    }
    const jobs = state.jobs ?? {};
    const first = (jobs.catalog ?? []).find((j) => j.author?.username === user);
    if (first && tick % RUN_EVERY_TICKS === 0) {
      const entry = (jobs.runs[first.id] ??= { items: [] });
      const n = entry.items.reduce((max, r) => Math.max(max, Number(r.shortname) || 0), 0) + 1;
      entry.items.unshift({
        name: `run-${n}`, shortname: `${n}`, status: 'running', started_on: now(), completed_on: null, duration: null,
        trigger: 'schedule', source: null, has_output: false, created_by: user, startedMs: Date.now(),
      });
      // A demo left running keeps a bounded history; the runs it drops still count.
      for (const dropped of entry.items.splice(KEPT_RUNS)) {
        entry.earlier ??= {};
        entry.earlier[dropped.status] = (entry.earlier[dropped.status] ?? 0) + 1;
      }
      const record = state.resources?.[`${user}/jobs/${first.id}`];
      if (record) record.files[`runs/run-${n}/log`] = 'extract: started\n';
      emit({ subscription: '/u/*/j/*/e/*', event_class: 'job', event_type: 'updated', target_fqnp: `/u/${user}/j/${first.id}` });
    }
    for (const [id, entry] of Object.entries(jobs.runs ?? {})) {
      for (const run of entry.items ?? []) {
        if (run.status !== 'running' || !run.startedMs || Date.now() - run.startedMs < RUN_TAKES_MS) continue;
        run.status = 'success';
        run.completed_on = now();
        run.duration = Math.round((Date.now() - run.startedMs) / 100) / 10;
        run.has_output = true;
        delete run.startedMs;
        const owner = run.created_by ?? user;
        const record = state.resources?.[`${owner}/jobs/${id}`] ?? state.resources?.[`${user}/jobs/${id}`];
        if (record) record.files[`runs/${run.name}/log`] = `${record.files[`runs/${run.name}/log`] ?? ''}done\n`;
        emit({ subscription: '/u/*/j/*/e/*', event_class: 'job', event_type: 'updated', target_fqnp: `/u/${owner}/j/${id}` });
      }
    }
  };
  const timer = setInterval(step, tickMs);
  timer.unref?.();
  return () => clearInterval(timer);
}
