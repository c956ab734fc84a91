// Certificate checks of the command line against the double over HTTPS, with
// certificates of a test authority: without a bundle the user gets advice, a bundle
// from the option, the environment or the profile makes the request pass, and an
// expired certificate and a wrong host name each get their own advice. Verification
// is never switched off.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import { describe, test } from 'node:test';
import { useDouble } from './helpers/double.mjs';
import { makeHome, runKavro } from './helpers/kavro.mjs';
import { testCertificates } from './helpers/tls.mjs';

const certs = await testCertificates();
const good = await useDouble({ tls: certs.server });
const expired = await useDouble({ tls: certs.expired });
const wrongHost = await useDouble({ tls: certs.wrongHost });
const plain = await useDouble();
const TOKEN = 'demo-token';

const whoami = (double, args = [], opts = {}) => runKavro(['--get', 'whoami', ...args], { double, token: TOKEN, ...opts });

const TRUST_ADVICE =
  ': the certificate for 127.0.0.1 was not signed by an authority in the platform trust store. ' +
  "Trust the signing CA with --ca-bundle <pem>, the profile's `ca_bundle` key, or KAVRO_CA_BUNDLE";
const IGNORED =
  '. The profile still sets `ignore_ssl_warn`, which Kavro no longer honours: point `ca_bundle` at the ' +
  'signing authority instead of disabling verification';

function profileHome(double, extra) {
  const home = makeHome();
  home.writeConfig(`[general]\nprofile = p\n\n[profile:p]\ntoken = ${TOKEN}\nusername = demo\napi_root = ${double.url}\n${extra}`);
  return home;
}

describe('TLS advice', () => {
  test('an authority outside the trust store gets the trust advice', async () => {
    const r = await whoami(good);
    assert.equal(r.code, 1);
    assert.ok(r.stderr.trimEnd().endsWith(TRUST_ADVICE), r.stderr);
    assert.ok(!r.stderr.includes(TOKEN));
    assert.equal(good.log.entries().length, 0);
  });

  test('--ca-bundle, KAVRO_CA_BUNDLE and the profile key each make it pass', async () => {
    const viaOption = await whoami(good, ['--ca-bundle', certs.caCert]);
    assert.equal(viaOption.code, 0, viaOption.stderr);
    assert.equal(viaOption.stdout, 'demo\n');

    const viaEnv = await whoami(good, [], { env: { KAVRO_CA_BUNDLE: certs.caCert } });
    assert.equal(viaEnv.code, 0, viaEnv.stderr);
    assert.equal(viaEnv.stdout, 'demo\n');

    const home = profileHome(good, `ca_bundle = ${certs.caCert}\n`);
    const viaProfile = await runKavro(['--get', 'whoami'], { home });
    assert.equal(viaProfile.code, 0, viaProfile.stderr);
    assert.equal(viaProfile.stdout, 'demo\n');
  });

  test('ignore_ssl_warn only adds a notice; the request still fails', async () => {
    const home = profileHome(good, 'ignore_ssl_warn = true\n');
    const r = await runKavro(['--get', 'whoami'], { home });
    assert.equal(r.code, 1);
    assert.ok(r.stderr.trimEnd().endsWith(TRUST_ADVICE + IGNORED), r.stderr);
  });

  test('an expired certificate gets the validity advice', async () => {
    const r = await whoami(expired, ['--ca-bundle', certs.caCert]);
    assert.equal(r.code, 1);
    assert.ok(r.stderr.includes('certificate has expired: the certificate for 127.0.0.1 is outside its validity period. ' +
      "Renew the server certificate, or check this machine's clock"), r.stderr);
  });

  test('a certificate for another host gets the name advice', async () => {
    const r = await whoami(wrongHost, ['--ca-bundle', certs.caCert]);
    assert.equal(r.code, 1);
    assert.ok(r.stderr.includes('the certificate is signed by a trusted authority but is not valid for 127.0.0.1. ' +
      'Check the API root host, or reissue the certificate with 127.0.0.1 as a subject alternative name'), r.stderr);
  });

  test('a bundle that cannot be read is named with its source', async () => {
    const r = await whoami(good, ['--ca-bundle', '/nonexistent/ca.pem']);
    assert.equal(r.code, 1);
    assert.ok(r.stderr.includes('Could not configure TLS: Could not read the certificate bundle `/nonexistent/ca.pem` ' +
      'from --ca-bundle: No such file or directory (os error 2)'), r.stderr);
  });
});

describe('an unusable bundle', () => {
  test('fails the client before any request, whatever the scheme', async () => {
    const missing = 'Could not configure TLS: Could not read the certificate bundle `/nonexistent/ca.pem` ' +
      'from --ca-bundle: No such file or directory (os error 2)\n';
    for (const double of [plain, good]) {
      const r = await whoami(double, ['--ca-bundle', '/nonexistent/ca.pem']);
      assert.equal(r.code, 1, double.url);
      assert.equal(r.stderr, missing, double.url);
      assert.equal(double.log.entries().length, 0, double.url);
    }

    const home = profileHome(plain, `ca_bundle = ${certs.dir}\n`);
    const fromProfile = await runKavro(['--get', 'whoami'], { home });
    assert.equal(fromProfile.code, 1);
    assert.equal(fromProfile.stderr, `Could not configure TLS: Could not read the certificate bundle \`${certs.dir}\` ` +
      "from the config file's `ca_bundle`: Is a directory (os error 21)\n");
  });

  test('is not stored by --init', async () => {
    const r = await runKavro(['--init', 'token', '--token', TOKEN, '--ca-bundle', certs.server.key], { double: plain });
    assert.equal(r.code, 1);
    assert.equal(r.stderr, `Could not configure TLS: The certificate bundle \`${certs.server.key}\` contains no PEM certificates\n`);
    assert.equal(fs.existsSync(r.home.configFile), false);
    assert.equal(plain.log.entries().length, 0);
  });
});
