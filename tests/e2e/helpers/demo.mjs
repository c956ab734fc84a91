// The demo exactly as scripts/demo serves it, for a test file: started once before the
// file's tests (in its own process group, read until it has printed its configuration's
// path and the tour) and stopped after them, with what every demo file needs of it:
//
//   const demo = useDemo();
//   const out = await demo.kavro(['-p']);              // stdout; the run must succeed
//   const r = await demo.run(args, { code: 1 });       // {code, stdout, stderr}
//   const { root, origin, token } = demo.service();    // what its exports name

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before } from 'node:test';
import { REPO_ROOT, makeHome, runKavro } from './kavro.mjs';

// Registers the file's before/after hooks. The returned object's `conf` ({path, text,
// tour}) is filled once the demo is up; `home()` makes a fresh home holding its
// configuration.
export function useDemo() {
  const demo = { conf: null, process: null };
  before(async () => {
    const child = spawn('bash', [path.join(REPO_ROOT, 'scripts', 'demo')], { stdio: ['ignore', 'pipe', 'pipe'], detached: true });
    demo.process = child;
    let out = '';
    demo.conf = await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`scripts/demo printed no configuration:\n${out}`)), 60_000);
      child.stdout.on('data', (chunk) => {
        out += chunk;
        const m = /is at (\S+kavro\.conf)\./.exec(out);
        if (m && out.includes('Press Ctrl-C to stop.')) {
          clearTimeout(timer);
          resolve({ path: m[1], text: fs.readFileSync(m[1], 'utf8'), tour: out });
        }
      });
      child.stderr.resume();
      child.on('exit', (code) => reject(new Error(`scripts/demo ended with ${code}:\n${out}`)));
    });
  });
  after(() => {
    if (demo.process && demo.process.exitCode === null) process.kill(-demo.process.pid, 'SIGTERM');
  });
  demo.home = () => {
    const home = makeHome();
    home.writeConfig(demo.conf.text);
    return home;
  };
  // kavro run in `home` (by default a fresh one holding the demo's configuration), with
  // `input` on its standard input; it must end with `code`.
  demo.run = async (args, { home = demo.home(), input, code = 0 } = {}) => {
    const r = await runKavro(args, { home, input });
    assert.equal(r.code, code, `kavro ${args.join(' ')} ended with ${r.code}:\n${r.stderr}${r.stdout}`);
    return r;
  };
  // The standard output of such a run.
  demo.kavro = async (args, options) => (await demo.run(args, options)).stdout;
  // The API root, its origin and the token the demo's configuration names: what the two
  // export lines it prints set.
  demo.service = () => {
    const root = /^api_root = (\S+)$/m.exec(demo.conf.text)[1];
    const token = /^token = (\S+)$/m.exec(demo.conf.text)[1];
    return { root, token, origin: new URL(root).origin };
  };
  return demo;
}

// A command line's coloured output with its colour codes taken out.
export const plain = (text) => text.replace(/\x1b\[[0-9;]*m/g, '');
