#!/usr/bin/env node
// The layer map of src/, checked: a file includes only files of its own layer
// and of the layers below it. Layers are given by folder (and a few single
// modules), so a new file lands in the layer of the folder it is put in; a file
// that no rule covers is reported but does not fail the check.
//
// Usage: node scripts/check_layers.mjs [SRC_DIR]
// Prints one line per include that breaks the map ("FILE:LINE: ...") and exits 1
// when there is one.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(process.argv[2] ?? join(dirname(fileURLToPath(import.meta.url)), '..', 'src'));

// Lowest first. `side` splits a layer into neighbours that must not include
// each other (the command-line front end and the full-screen views).
const LAYERS = [
  'platform',
  'common text helpers',
  'services',
  'domain',
  'view contract',
  'shared view parts',
  'front end and views',
  'shell',
  'entry',
];

// [pattern, layer, side]: the first rule whose pattern matches the path
// (relative to src/) decides, so narrower rules come first.
const RULES = [
  [/^platform\//, 'platform'],

  [/^(common|ui)\//, 'common text helpers'],
  [/^(log|responsiveness|tick_drain|fuzzy|key_sequence)\.[ch]pp$/, 'common text helpers'],

  // Markdown as styled lines: a text helper that the views share.
  [/^apps\/markdown(\/|\.[ch]pp$)/, 'common text helpers'],

  [/^cli\/(config|client|filter)(\/|\.hpp$)/, 'services'],
  [/^compute\//, 'services'],
  // The terminal panes: a screen and a session per pane, drawn into a buffer.
  [/^terminal\//, 'services'],
  [/^cli\/(resource_catalog|feature_cache)(\/|\.[ch]pp$)/, 'services'],
  [/^features\.[ch]pp$/, 'services'],
  [/^service(_create)?\.[ch]pp$/, 'services'],
  // The live-events manager (the service context creates the process's one), and the task
  // of a backend that follows it: the views' backends run it; it builds on the runtime's
  // Select and the client.
  [/^live\//, 'services'],

  [/^apps\/view_contract(\/|\.[ch]pp$)/, 'view contract'],
  // What opens a window (the view kinds and the launch request): the command line
  // builds it and the shell consumes it, so it stands outside the views' folder.
  [/^launch\//, 'view contract'],
  // The records every catalogue shares (shares, tags, authors, the share scope).
  [/^apps\/records\//, 'domain'],
  [/^apps\/[^/]+\/(state|records?|schedule|domain)(\/|\.[ch]pp$|_)/, 'domain'],
  // The records and rules that the command line and the views both read (a job's
  // inputs and outputs, schedules, visual resources, build states).
  [/^domain\//, 'domain'],
  [/^apps\/search\.[ch]pp$/, 'domain'],

  // What more than one view uses, above the contract and below the views: the list
  // window, the log viewer and the tag chooser, the bulk dialog, the lifecycle batch dialog.
  [/^apps\/view_parts\//, 'shared view parts'],
  [/^apps\/bulk_actions\//, 'shared view parts'],
  [/^apps\/batch_dialog\.[ch]pp$/, 'shared view parts'],

  [/^cli\//, 'front end and views', 'command line'],
  // Each view is a folder of its own; a view includes the shared parts, never another view.
  [/^apps\//, 'front end and views', 'views', (path) => path.split('/')[1]],

  [/^shell\//, 'shell'],
  [/^(tui|entry)\.[ch]pp$/, 'entry'],
  [/^main\.cpp$/, 'entry'],
];

// Includes that break the map on purpose, each with its reason.
const ALLOWED = [
  {
    from: /^features\.hpp$/,
    to: /^launch\/view_kind\.hpp$/,
    why: 'the feature gate answers per view kind; the header is a plain enum that includes nothing',
  },
  {
    from: /^features\.cpp$/,
    to: /^launch\/view_descriptors\.hpp$/,
    why: 'the feature gate reads the flag each view needs from its row; the header is plain data over standard headers and the two enums',
  },
];

// Includes refused whatever the layers say, each with its reason.
const REFUSED = [
  {
    from: /^launch\/view_descriptors\.hpp$/,
    to: /^(?!launch\/view_kind\.hpp$|apps\/view_contract\/action\.hpp$)/,
    why: 'the feature gate includes the view rows: they stay plain data over the two enums (the views are named only in the shell\'s expansion)',
  },
  {
    from: /^cli\//,
    to: /^apps\//,
    why: 'the command line stands below the views: what both use lives outside apps/ (services, domain, launch/)',
  },
];

// Files no layer holds: they include nothing of the project or everything.
const SKIPPED = [/^pch\.hpp$/];

function classify(path) {
  for (const [pattern, layer, side, unitOf] of RULES) {
    if (pattern.test(path)) return { layer, rank: LAYERS.indexOf(layer), side, unit: unitOf ? unitOf(path) : null };
  }
  return null;
}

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
      problems.push(`${where}: ${from.layer} includes ${to.layer} ("${target}")`);
    } else if (to.rank === from.rank && from.side && to.side && from.side !== to.side) {
      problems.push(`${where}: ${from.side} includes ${to.side} ("${target}"), its neighbour in the layer`);
    } else if (to.rank === from.rank && from.unit && to.unit && from.unit !== to.unit) {
      problems.push(`${where}: the ${from.unit} view includes the ${to.unit} view ("${target}"); move what both need into the shared view parts or the contract`);
    }
  });
}

for (const path of unplaced) console.error(`note: src/${path} is in no layer; add a rule for its folder`);
for (const p of problems) console.log(p);
if (problems.length > 0) {
  console.log(`${problems.length} include(s) break the layer map (lowest first: ${LAYERS.join(' < ')})`);
  process.exit(1);
}
