// The co_await temporaries check over small sources: what g++ 12 destroys twice is
// refused with its file and line, what is safe passes, and the tree itself passes.

import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

const script = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'scripts', 'check_co_await.mjs');

function check(source) {
  const dir = mkdtempSync(join(tmpdir(), 'kavro-co-await-'));
  try {
    writeFileSync(join(dir, 'a.cpp'), source);
    const r = spawnSync(process.execPath, [script, dir], { encoding: 'utf8' });
    return { code: r.status, out: r.stdout };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

test('temporaries that g++ 12 destroys twice are refused with their line', () => {
  const refused = [
    ['a capturing lambda', 'Task<void> f() {\n  co_await run([x](int) { return x; });\n}', 2, 'a lambda capturing [x]'],
    ['a lambda capturing all by copy', 'Task<void> f() {\n  auto r = co_await g(1,\n     [=] { return 1; });\n}', 3, 'a lambda capturing [=]'],
    ['a braced request', 'Task<void> f() {\n  co_await send(tx, Request{std::move(body)});\n}', 2, 'a braced temporary Request{...}'],
    ['designated initialisers', 'Task<void> f() {\n  co_await open(Options{.x = y});\n}', 2, 'a braced temporary Options{...}'],
    ['a template type', 'Task<void> f() {\n  co_await put(std::vector<std::string>{a, b});\n}', 2, 'a braced temporary std::vector<std::string>{...}'],
    ['a braced list the call types', 'Task<void> f() {\n  co_await put({a, b});\n}', 2, 'a braced temporary'],
    ['inside an if condition', 'Task<void> f() {\n  if (auto ok = co_await g(Req{}); ok) {}\n}', 2, 'a braced temporary Req{...}'],
  ];
  for (const [name, source, line, what] of refused) {
    const r = check(source);
    assert.equal(r.code, 1, name);
    assert.match(r.out, new RegExp(`^a\\.cpp:${line}: ${what.replace(/[[\]{}().*+]/g, '\\$&')} inside a co_await expression`), name);
  }
});

test('safe forms pass', () => {
  const safe = [
    ['a named local', 'Task<void> f() {\n  Request r{std::move(body)};\n  co_await send(tx, std::move(r));\n}'],
    ['a lambda without captures', 'Task<void> f() {\n  co_await run([](int v) { return v; });\n}'],
    ['a subscript', 'Task<void> f() {\n  co_await send(tx, items[i]);\n}'],
    ['a park callback of the runtime', 'Task<void> f() {\n  co_await detail::park_until_woken([core](WaiterPtr w) { return core->park(w); });\n}'],
    ['a blocking call of the runtime', 'Task<void> f() {\n  auto got = co_await rt::run_blocking([&buffer](std::stop_token s) { return read(buffer, s); });\n}'],
    ['a duration', 'Task<void> f() {\n  co_await sleep(std::chrono::milliseconds{50});\n}'],
    ['a comment and a string', 'Task<void> f() {\n  // co_await g(Request{x});\n  co_await log("co_await g(Request{x})");\n}'],
    ['a brace after the full expression', 'Task<void> f() {\n  auto v = co_await g(a);\n  if (v) { Request{}; }\n}'],
  ];
  for (const [name, source] of safe) {
    const r = check(source);
    assert.equal(r.code, 0, `${name}: ${r.out}`);
  }
});

test('the tree keeps the rule', () => {
  execFileSync(process.execPath, [script], { encoding: 'utf8' });
});
