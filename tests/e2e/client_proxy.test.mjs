// Proxies from the environment, through a real forward proxy (tinyproxy on a free
// loopback port): HTTP_PROXY, HTTPS_PROXY and ALL_PROXY in upper and lower case, and
// NO_PROXY, checked in the proxy's log and the double's request log.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { after, beforeEach, describe, test } from 'node:test';
import { useDouble } from './helpers/double.mjs';
import { runKavro } from './helpers/kavro.mjs';
import { testCertificates } from './helpers/tls.mjs';
import { tempDir } from './helpers/tmp.mjs';

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// tinyproxy on a free port. Between finding the port free and tinyproxy binding it
// another process may take it: tinyproxy then exits, and a connect would reach the
// other process; so readiness is tinyproxy's own log line, and an exit before it
// starts over on a new port.
async function startTinyproxy() {
  const dir = tempDir('kavro-e2e-proxy-');
  const logFile = path.join(dir, 'proxy.log');
  const conf = path.join(dir, 'tinyproxy.conf');
  const deadline = Date.now() + 60_000;
  let port;
  for (let attempt = 1; ; attempt++) {
    port = await freePort();
    fs.rmSync(logFile, { force: true });
    fs.writeFileSync(conf, `Port ${port}\nListen 127.0.0.1\nTimeout 30\nLogFile "${logFile}"\nLogLevel Info\n` +
      'MaxClients 20\nAllow 127.0.0.1\nDisableViaHeader Yes\n');
    const child = spawn('tinyproxy', ['-d', '-c', conf], { stdio: 'ignore' });
    let exited = false;
    child.on('exit', () => { exited = true; });
    const ready = () => fs.existsSync(logFile) && fs.readFileSync(logFile, 'utf8').includes('Accepting connections');
    while (!ready() && !exited) {
      if (Date.now() > deadline) {
        child.kill('SIGKILL');
        throw new Error(`tinyproxy did not start on port ${port}`);
      }
      await new Promise((r) => setTimeout(r, 25));
    }
    if (!exited) {
      after(() => child.kill('SIGTERM'));
      break;
    }
    if (attempt === 5) throw new Error(`tinyproxy could not listen (last port ${port})`);
  }
  return {
    url: `http://127.0.0.1:${port}`,
    port,
    // How often the log names host:port so far.
    mentions(hostPort) {
      const text = fs.existsSync(logFile) ? fs.readFileSync(logFile, 'utf8') : '';
      return text.split(hostPort).length - 1;
    },
  };
}

const certs = await testCertificates();
const plain = await useDouble();
const secure = await useDouble({ tls: certs.server });
const proxy = await startTinyproxy();
const TOKEN = 'demo-token';
const plainHost = `127.0.0.1:${plain.port}`;
const secureHost = `127.0.0.1:${secure.port}`;

const whoami = (double, env, args = []) => runKavro(['--get', 'whoami', ...args], { double, token: TOKEN, env });

beforeEach(() => {
  plain.reset();
  secure.reset();
});

describe('proxies from the environment', () => {
  for (const name of ['HTTP_PROXY', 'http_proxy']) {
    test(`${name} carries plain-http requests`, async () => {
      const before = proxy.mentions(plainHost);
      const r = await whoami(plain, { [name]: proxy.url });
      assert.equal(r.code, 0, r.stderr);
      assert.equal(r.stdout, 'demo\n');
      assert.ok(proxy.mentions(plainHost) > before);
      assert.equal(plain.log.entries().length, 1);
    });
  }

  test('a host and port without a scheme is an http:// proxy', async () => {
    const before = proxy.mentions(plainHost);
    const r = await whoami(plain, { HTTP_PROXY: `127.0.0.1:${proxy.port}` });
    assert.equal(r.code, 0, r.stderr);
    assert.ok(proxy.mentions(plainHost) > before);
  });

  test('NO_PROXY sends the request direct; an empty NO_PROXY hides no_proxy', async () => {
    const before = proxy.mentions(plainHost);
    const direct = await whoami(plain, { HTTP_PROXY: proxy.url, NO_PROXY: '127.0.0.1' });
    assert.equal(direct.code, 0, direct.stderr);
    assert.equal(proxy.mentions(plainHost), before);

    const lower = await whoami(plain, { HTTP_PROXY: proxy.url, no_proxy: 'localhost,127.0.0.1' });
    assert.equal(lower.code, 0, lower.stderr);
    assert.equal(proxy.mentions(plainHost), before);

    const hidden = await whoami(plain, { HTTP_PROXY: proxy.url, NO_PROXY: '', no_proxy: '127.0.0.1' });
    assert.equal(hidden.code, 0, hidden.stderr);
    assert.ok(proxy.mentions(plainHost) > before);
  });

  for (const name of ['HTTPS_PROXY', 'https_proxy']) {
    test(`${name} tunnels https requests, which are still verified`, async () => {
      const before = proxy.mentions(secureHost);
      const trusted = await whoami(secure, { [name]: proxy.url }, ['--ca-bundle', certs.caCert]);
      assert.equal(trusted.code, 0, trusted.stderr);
      assert.equal(trusted.stdout, 'demo\n');
      assert.ok(proxy.mentions(secureHost) > before);

      const untrusted = await whoami(secure, { [name]: proxy.url });
      assert.equal(untrusted.code, 1);
      assert.match(untrusted.stderr, /was not signed by an authority in the platform trust store/);
    });
  }

  for (const name of ['ALL_PROXY', 'all_proxy']) {
    test(`${name} carries what has no proxy of its scheme`, async () => {
      const before = proxy.mentions(plainHost);
      const r = await whoami(plain, { [name]: proxy.url });
      assert.equal(r.code, 0, r.stderr);
      assert.ok(proxy.mentions(plainHost) > before);
    });
  }

  test('HTTP_PROXY goes before ALL_PROXY for plain http; https falls through to ALL_PROXY', async () => {
    const closed = `http://127.0.0.1:${await freePort()}`;
    const r = await whoami(plain, { HTTP_PROXY: proxy.url, ALL_PROXY: closed });
    assert.equal(r.code, 0, r.stderr);
    const s = await whoami(secure, { HTTP_PROXY: proxy.url, ALL_PROXY: closed }, ['--ca-bundle', certs.caCert]);
    assert.equal(s.code, 1);
    assert.equal(secure.log.entries().length, 0);
  });

  test('an invalid proxy variable is refused before any request', async () => {
    const r = await whoami(plain, { HTTPS_PROXY: 'http://', https_proxy: proxy.url });
    assert.equal(r.code, 1);
    assert.match(r.stderr, /Invalid HTTPS_PROXY: builder error/);
    assert.equal(plain.log.entries().length, 0);
  });
});
