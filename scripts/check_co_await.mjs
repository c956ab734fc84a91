#!/usr/bin/env node
// g++ 12 destroys a temporary that is aggregate- or brace-initialised inside a co_await
// expression twice (a lambda with captures, `Request{...}`, `Options{.x = y}`): the
// captured state is freed twice, which ASan reports as a bad free and a release build
// turns into a crash far from the cause. The rule is to build such a value in a named
// local first and then `co_await f(std::move(value))`. This check holds the rule over
// src/: it reads every co_await operand (from the keyword to the end of its
// full-expression) and refuses a capturing lambda or a braced temporary in it.
//
// Usage: node scripts/check_co_await.mjs [SRC_DIR]
// Prints one line per refused operand ("FILE:LINE: ...") and exits 1 when there is one.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(process.argv[2] ?? join(dirname(fileURLToPath(import.meta.url)), '..', 'src'));

// The runtime's own calls that take a lambda inside their co_await operand, each with
// its reason: the name of the call the lambda is an argument of.
const ALLOWED_CALLS = [
  {
    call: /(^|::)park_until_woken$/,
    why: 'the park callbacks capture only pointers, references and counters: trivially destructible, so a second destruction frees nothing',
  },
  {
    call: /(^|::)run_blocking$/,
    why: 'the blocking calls capture the coroutine frame\'s locals by reference: nothing the lambda owns is destroyed',
  },
];

// Braced forms that are safe inside a co_await operand, each with its reason. A name
// listed here is matched as the last name before the brace (`rt::Foo{` and `Foo{` alike).
const ALLOWED = [
  {
    name: /^(std::)?(chrono::)?(nanoseconds|microseconds|milliseconds|seconds|minutes|hours)$/,
    why: 'durations are trivial scalars: nothing of theirs is destroyed, so a second destruction frees nothing',
  },
  {
    name: /^(std::)?(int|unsigned|size_t|int64_t|uint64_t|int32_t|uint32_t|uint8_t|char|bool|double|float)$/,
    why: 'a braced scalar is no aggregate: there is no destructor to run twice',
  },
];

// Comments, string and character literals become blanks of the same length, so that
// positions and line numbers still hold and nothing inside them reads as code.
function blank(text) {
  let out = '';
  let i = 0;
  const n = text.length;
  const keep = (s) => s.replace(/[^\n]/g, ' ');
  while (i < n) {
    const c = text[i];
    const d = text[i + 1];
    if (c === '/' && d === '/') {
      const end = text.indexOf('\n', i);
      const stop = end < 0 ? n : end;
      out += keep(text.slice(i, stop));
      i = stop;
    } else if (c === '/' && d === '*') {
      const end = text.indexOf('*/', i + 2);
      const stop = end < 0 ? n : end + 2;
      out += keep(text.slice(i, stop));
      i = stop;
    } else if (c === 'R' && d === '"' && !/[A-Za-z0-9_]/.test(text[i - 1] ?? '')) {
      // Raw string: R"delim( ... )delim"
      const open = text.indexOf('(', i + 2);
      const delim = text.slice(i + 2, open);
      const close = text.indexOf(`)${delim}"`, open);
      const stop = close < 0 ? n : close + delim.length + 2;
      out += 'R' + keep(text.slice(i + 1, stop));
      i = stop;
    } else if (c === '"' || (c === "'" && !/[0-9A-Fa-f]/.test(text[i - 1] ?? ''))) {
      // A quote after a hex digit is a digit separator (1'000), not a character literal.
      let j = i + 1;
      while (j < n && text[j] !== c && text[j] !== '\n') j += text[j] === '\\' ? 2 : 1;
      const stop = Math.min(n, j + 1);
      out += c + keep(text.slice(i + 1, stop - 1)) + (stop - 1 > i ? text[stop - 1] : '');
      i = stop;
    } else {
      out += c;
      i += 1;
    }
  }
  return out;
}

const OPEN = { '(': ')', '[': ']', '{': '}' };
const CLOSE = new Set([')', ']', '}']);

// The operand of the co_await at `start` (just after the keyword): up to the `;` or
// `,` at its own depth, or the bracket that closes the one it stands in.
function operandEnd(code, start) {
  let depth = 0;
  for (let i = start; i < code.length; i += 1) {
    const c = code[i];
    if (OPEN[c]) depth += 1;
    else if (CLOSE.has(c)) {
      if (depth === 0) return i;
      depth -= 1;
    } else if (depth === 0 && (c === ';' || c === ',')) return i;
  }
  return code.length;
}

// The name written before position `at` (skipping blanks): `a::b::C`, `Foo<int>` gives
// its template name with the arguments, or '' when a name does not end there.
function nameBefore(code, at) {
  let i = at - 1;
  while (i >= 0 && /\s/.test(code[i])) i -= 1;
  let end = i + 1;
  if (code[i] === '>') {
    // Template arguments: step back to their `<`.
    let depth = 0;
    for (; i >= 0; i -= 1) {
      if (code[i] === '>') depth += 1;
      else if (code[i] === '<') {
        depth -= 1;
        if (depth === 0) break;
      }
    }
    i -= 1;
  }
  let j = i;
  while (j >= 0 && /[A-Za-z0-9_:]/.test(code[j])) j -= 1;
  const name = code.slice(j + 1, i + 1);
  if (!/^[A-Za-z_:]/.test(name)) return '';
  return code.slice(j + 1, end).replace(/\s+/g, '');
}

// The name of the call whose argument list holds position `at`, searched back to `from`.
function enclosingCall(code, from, at) {
  let depth = 0;
  for (let i = at - 1; i >= from; i -= 1) {
    const c = code[i];
    if (CLOSE.has(c)) depth += 1;
    else if (OPEN[c]) {
      if (depth === 0) return c === '(' ? nameBefore(code, i) : '';
      depth -= 1;
    }
  }
  return '';
}

const KEYWORDS = new Set(['return', 'co_return', 'co_await', 'co_yield', 'else', 'do', 'try', 'const', 'noexcept', 'mutable']);

function problemsIn(code) {
  const found = [];
  const keyword = /\bco_await\b/g;
  let m;
  while ((m = keyword.exec(code))) {
    const start = m.index + m[0].length;
    const end = operandEnd(code, start);
    for (let i = start; i < end; i += 1) {
      const c = code[i];
      if (c === '[') {
        // A lambda's introducer stands where an expression starts: after an operator, an
        // opening bracket, a comma or the keyword itself; a subscript follows a name or a
        // closing bracket. `[[` opens an attribute.
        let p = i - 1;
        while (p >= start - 8 && /\s/.test(code[p])) p -= 1;
        const before = p < start ? '' : code[p];
        if (code[i + 1] === '[' || /[A-Za-z0-9_)\]>]/.test(before)) continue;
        const close = code.indexOf(']', i);
        const captures = code.slice(i + 1, close).trim();
        if (captures === '') continue;
        const call = enclosingCall(code, start, i);
        if (call && ALLOWED_CALLS.some((a) => a.call.test(call))) continue;
        found.push({ at: i, what: `a lambda capturing [${captures}]` });
      } else if (c === '{') {
        const name = nameBefore(code, i);
        if (name === '' || KEYWORDS.has(name.split('<')[0])) {
          // `f({...})`, `= {...}`: a braced list whose type the call decides is a temporary too.
          let p = i - 1;
          while (p >= start && /\s/.test(code[p])) p -= 1;
          if (p >= start && /[(,=]/.test(code[p])) found.push({ at: i, what: 'a braced temporary' });
          continue;
        }
        const bare = name.split('<')[0];
        if (ALLOWED.some((a) => a.name.test(bare))) continue;
        found.push({ at: i, what: `a braced temporary ${name}{...}` });
      }
    }
  }
  return found;
}

function* sources(dir) {
  for (const name of readdirSync(dir).sort()) {
    const full = join(dir, name);
    if (statSync(full).isDirectory()) yield* sources(full);
    else if (/\.(cpp|hpp|h)$/.test(name)) yield full;
  }
}

const lines = [];
for (const full of sources(root)) {
  const text = readFileSync(full, 'utf8');
  if (!text.includes('co_await')) continue;
  const code = blank(text);
  for (const { at, what } of problemsIn(code)) {
    const line = code.slice(0, at).split('\n').length;
    lines.push(`${relative(root, full)}:${line}: ${what} inside a co_await expression; build it in a named local first, then co_await with std::move`);
  }
}

if (lines.length > 0) {
  for (const l of lines) console.log(l);
  console.error(`check_co_await: ${lines.length} temporar${lines.length === 1 ? 'y' : 'ies'} inside co_await expressions (g++ 12 destroys them twice)`);
  process.exit(1);
}
