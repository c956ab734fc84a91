// Running the kavro binary in isolation.
//
//   const r = await runKavro(['--version']);
//   const r = await runKavro(['--whoami'], {double, token: 'demo-token'});
//   -> {code, signal, stdout, stderr, timedOut, home}
//
// Every run gets a fresh HOME in a temporary directory (XDG_CONFIG_HOME and
// XDG_CACHE_HOME inside it) unless `home` is given, and an environment built
// from scratch: nothing of the user's configuration, tokens or proxies leaks
// in. The binary is $KAVRO_BIN, else build-check/kavro in this checkout.

import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { tempDir } from './tmp.mjs';

export const REPO_ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..', '..');

export function kavroBin() {
  return process.env.KAVRO_BIN ? path.resolve(process.env.KAVRO_BIN) : path.join(REPO_ROOT, 'build-check', 'kavro');
}

// A fresh home: {home, configHome, cacheHome, configFile, writeConfig(text)}.
export function makeHome() {
  const home = tempDir('kavro-e2e-home-');
  const configHome = path.join(home, '.config');
  const configFile = path.join(configHome, 'kavro', 'kavro.conf');
  return {
    home,
    configHome,
    cacheHome: path.join(home, '.cache'),
    configFile,
    writeConfig(text) {
      fs.mkdirSync(path.dirname(configFile), { recursive: true, mode: 0o700 });
      fs.writeFileSync(configFile, text, { mode: 0o600 });
    },
  };
}

// Variables a run inherits from the test process; everything else is left out.
const PASSED_THROUGH = ['PATH', 'ASAN_OPTIONS', 'UBSAN_OPTIONS', 'LSAN_OPTIONS', 'LLVM_PROFILE_FILE'];

export function kavroEnv({ home, double, token, env = {} }) {
  const out = {};
  for (const k of PASSED_THROUGH) if (process.env[k] !== undefined) out[k] = process.env[k];
  Object.assign(out, {
    HOME: home.home,
    XDG_CONFIG_HOME: home.configHome,
    XDG_CACHE_HOME: home.cacheHome,
    LANG: 'C.UTF-8',
    TZ: 'UTC',
  });
  if (double) out.KAVRO_API_ROOT = double.url;
  if (token !== undefined) out.KAVRO_TOKEN = token;
  for (const [k, v] of Object.entries(env)) {
    if (v === undefined || v === null) delete out[k];
    else out[k] = String(v);
  }
  return out;
}

// options: {double, token, env (undefined removes a variable), input (string
// or Buffer for standard input; closed when absent), home (from makeHome),
// cwd (default: the home), timeoutMs (guard only; the run is killed and
// reported with timedOut: true)}.
export function runKavro(args, { double, token, env, input, home = makeHome(), cwd, timeoutMs = 60_000 } = {}) {
  const bin = kavroBin();
  if (!fs.existsSync(bin)) {
    return Promise.reject(new Error(`kavro binary not found at ${bin}: build it (cmake --build build-check --target kavro) or set KAVRO_BIN`));
  }
  return new Promise((resolve, reject) => {
    const child = spawn(bin, args, {
      cwd: cwd ?? home.home,
      env: kavroEnv({ home, double, token, env }),
      stdio: ['pipe', 'pipe', 'pipe'],
    });
    const out = [];
    const err = [];
    let timedOut = false;
    const timer = setTimeout(() => {
      timedOut = true;
      child.kill('SIGKILL');
    }, timeoutMs);
    child.stdout.on('data', (c) => out.push(c));
    child.stderr.on('data', (c) => err.push(c));
    child.stdin.on('error', () => {}); // the program may exit without reading its input
    child.on('error', (e) => {
      clearTimeout(timer);
      reject(e);
    });
    child.on('close', (code, signal) => {
      clearTimeout(timer);
      resolve({
        code,
        signal,
        timedOut,
        stdout: Buffer.concat(out).toString('utf8'),
        stderr: Buffer.concat(err).toString('utf8'),
        home,
      });
    });
    child.stdin.end(input);
  });
}
