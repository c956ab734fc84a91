#!/usr/bin/env node
// The layer map of src/, checked: a file includes only files of its own layer and of
// the layers below it. The top-level folders are the layers, so a file's folder alone
// says where it stands, and a new file lands in the layer of the folder it is put in.
//
// Usage: node scripts/check_layers.mjs [SRC_DIR]
// Prints one line per include that breaks the map ("FILE:LINE: ...") and exits 1
// when there is one.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(process.argv[2] ?? join(dirname(fileURLToPath(import.meta.url)), '..', 'src'));

// Lowest first: [folder, what it holds]. The command line and the views share a rank
// as neighbours that never include each other; the files at the root of src/ are the
// program's entry.
const LAYERS = [
  ['platform', 'the small layers over the libraries and the coroutine runtime'],
  ['common', 'text helpers, palette, log, Markdown'],
  ['services', 'configuration, the API client, filters, the resource kinds, the live events, compute, terminal panes'],
  ['domain', 'the records and rules of each resource, which the command line and the views both read'],
  ['view_contract', 'what a view is and what opens one, and the kit every view draws on'],
  ['view_parts', 'what more than one view uses: the list window, the view host, dialogs'],
  ['cli|apps', 'the command-line front end and the views'],
  ['shell', 'the full-screen shell that hosts the views'],
  ['', 'the entry: main, the command line or the full-screen program'],
];

function classify(path) {
  const slash = path.indexOf('/');
  const folder = slash < 0 ? '' : path.slice(0, slash);
  const rank = LAYERS.findIndex(([names]) => names.split('|').includes(folder));
  if (rank < 0) return null;
  const layer = folder === '' ? 'the entry' : `${folder}/`;
  // Each view is a folder of its own under apps/; a view includes the shared parts, never another view.
  const unit = folder === 'apps' ? path.split('/')[1] : null;
  return { layer, rank, side: LAYERS[rank][0].includes('|') ? folder : null, unit };
}

// Includes that break the map on purpose, each with its reason: { from, to, why }, both
// patterns over paths below src/. There are none: keep it so.
const ALLOWED = [];

// Includes refused whatever the layers say, each with its reason.
const REFUSED = [
  {
    from: /^view_contract\/view_descriptors\.hpp$/,
    to: /^(?!view_contract\/view_kind\.hpp$|view_contract\/action\.hpp$)/,
    why: 'the view gate (view_contract/view_gate.cpp) and the shell include the view rows: they stay plain data over the two enums (the views are named only in the shell\'s expansion)',
  },
  {
    from: /^cli\//,
    to: /^(view_parts\/|view_contract\/(?!(view_kind|launch_request|resource_views)\.hpp$))/,
    why: 'the command line knows of the views only what opens a window (the view kinds, the view of each resource kind and the launch request)',
  },
];

// Files no layer holds: they include nothing of the project or everything.
const SKIPPED = [/^pch\.hpp$/];

function* sources(dir) {
  for (const name of readdirSync(dir).sort()) {
    const full = join(dir, name);
    if (statSync(full).isDirectory()) yield* sources(full);
    else if (/\.(cpp|hpp|h)$/.test(name)) yield full;
  }
}

const problems = [];
const unplaced = [];
for (const full of sources(root)) {
  const path = relative(root, full);
  if (SKIPPED.some((p) => p.test(path))) continue;
  const from = classify(path);
  if (!from) {
    unplaced.push(path);
    continue;
  }
  const lines = readFileSync(full, 'utf8').split('\n');
  lines.forEach((line, i) => {
    const m = /^\s*#\s*include\s+"([^"]+)"/.exec(line);
    if (!m) return;
    const target = m[1];
    const to = classify(target);
    if (!to) return;
    const where = `src/${path}:${i + 1}`;
    const refused = REFUSED.find((r) => r.from.test(path) && r.to.test(target));
    if (refused) {
      problems.push(`${where}: includes "${target}": ${refused.why}`);
      return;
    }
    if (ALLOWED.some((a) => a.from.test(path) && a.to.test(target))) return;
    if (to.rank > from.rank) {
      problems.push(`${where}: ${from.layer} includes ${to.layer} ("${target}"), a layer above it`);
    } else if (to.rank === from.rank && from.side !== to.side) {
      problems.push(`${where}: ${from.layer} includes ${to.layer} ("${target}"), its neighbour in the layer`);
    } else if (to.rank === from.rank && from.unit && to.unit && from.unit !== to.unit) {
      problems.push(`${where}: the ${from.unit} view includes the ${to.unit} view ("${target}"); move what both need into view_parts/ or view_contract/`);
    }
  });
}

for (const path of unplaced) console.error(`note: src/${path} is in no layer; put it in the folder of its layer`);
for (const p of problems) console.log(p);
if (problems.length > 0) {
  console.log(`${problems.length} include(s) break the layer map (lowest first: ${LAYERS.map(([f]) => (f ? `${f}/` : 'the root')).join(' < ')})`);
  process.exit(1);
}
