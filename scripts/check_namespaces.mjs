#!/usr/bin/env node
// Namespaces named after their folders: a file under src/A/B/ declares its code in
// `kavro::A::B` (or a namespace inside it, such as one per file), so that a qualified
// name says where its declaration lives. Reopening another folder's namespace only to
// declare its types ahead (`namespace kavro::platform::tui { class Screen; }`) is fine.
//
// Usage: node scripts/check_namespaces.mjs [SRC_DIR]
// Prints one line per namespace that differs from its folder ("FILE:LINE: ...") and
// exits 1 when there is one.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(process.argv[2] ?? join(dirname(fileURLToPath(import.meta.url)), '..', 'src'));

function* sources(dir) {
  for (const name of readdirSync(dir).sort()) {
    const full = join(dir, name);
    if (statSync(full).isDirectory()) yield* sources(full);
    else if (/\.(cpp|hpp|h)$/.test(name)) yield full;
  }
}

// Comments and literals blanked (lines kept), so that braces and keywords are code.
function codeOf(text) {
  return text
    .replace(/R"([^(\s]*)\(([\s\S]*?)\)\1"/g, (m) => m.replace(/[^\n]/g, ' '))
    .replace(/\/\*[\s\S]*?\*\/|\/\/[^\n]*|"(?:\\.|[^"\\\n])*"|'(?:\\.|[^'\\\n])*'/g, (m) => m.replace(/[^\n]/g, ' '));
}

const FORWARD_ONLY = /^(\s*(template\s*<[^<>]*>\s*)?(class|struct|enum(\s+class)?)\s+\w+(\s*:\s*[\w:]+)?\s*;)*\s*$/;

const problems = [];
for (const full of sources(root)) {
  const path = relative(root, full).split(sep).join('/');
  const folder = dirname(path) === '.' ? [] : dirname(path).split('/');
  const expected = ['kavro', ...folder].join('::');
  const code = codeOf(readFileSync(full, 'utf8'));
  const stack = [];
  const re = /\bnamespace\s+([A-Za-z_]\w*(?:\s*::\s*[A-Za-z_]\w*)*)\s*\{|\bnamespace\s*\{|[{}]/g;
  let m;
  while ((m = re.exec(code))) {
    if (m[0] === '}') {
      stack.pop();
      continue;
    }
    if (m[0] === '{') {
      stack.push(null);
      continue;
    }
    const outer = stack.filter((s) => s !== null && s !== '').at(-1) ?? '';
    if (!m[1]) {
      stack.push('');
      continue;
    }
    const name = m[1].replace(/\s+/g, '');
    const fullName = outer ? `${outer}::${name}` : name;
    stack.push(fullName);
    if (outer || !fullName.startsWith('kavro')) continue; // judged by the outermost block
    if (fullName === expected || fullName.startsWith(`${expected}::`)) continue;
    // A forward declaration into another folder's namespace.
    let depth = 1;
    let i = m.index + m[0].length;
    for (; i < code.length && depth > 0; i++) {
      if (code[i] === '{') depth++;
      else if (code[i] === '}') depth--;
    }
    const body = code.slice(m.index + m[0].length, i - 1);
    if (FORWARD_ONLY.test(body)) continue;
    const line = code.slice(0, m.index).split('\n').length;
    problems.push(`src/${path}:${line}: namespace ${fullName} in ${folder.length ? `${folder.join('/')}/` : 'the root folder'} (expected ${expected}${folder.length ? '' : '::…'})`);
  }
}
for (const p of problems) console.log(p);
if (problems.length > 0) {
  console.log(`${problems.length} namespace(s) differ from their folder`);
  process.exit(1);
}
