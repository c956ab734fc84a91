// Test certificates made with the `openssl` command: a test CA and, signed by
// it, server certificates for the double. Generated once per test process into
// a temporary directory.
//
//   const certs = await testCertificates();
//   certs.caCert                      PEM file to trust (KAVRO_CA_BUNDLE, `ca` option)
//   certs.server    {key, cert}       127.0.0.1, ::1 and localhost, valid
//   certs.expired   {key, cert}       same names, expired on 2020-01-02
//   certs.wrongHost {key, cert}       valid, but only for "wrong-host.example"
// Each {key, cert} pair can be passed to startDouble({tls}) as it is.

import { execFile } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';
import { tempDir } from './tmp.mjs';

const run = promisify(execFile);

function caConfig(dir) {
  return `
[ ca ]
default_ca = test_ca

[ test_ca ]
dir = ${dir}
database = $dir/index.txt
new_certs_dir = $dir/newcerts
serial = $dir/serial
certificate = $dir/ca.pem
private_key = $dir/ca.key
default_md = sha256
default_days = 825
policy = policy_any
unique_subject = no
email_in_dn = no
copy_extensions = none

[ policy_any ]
commonName = supplied

[ server_ext ]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost,IP:127.0.0.1,IP:::1

[ wrong_host_ext ]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:wrong-host.example
`;
}

const EC_KEY = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];

async function leaf(dir, name, commonName, extensions, dates = []) {
  const key = path.join(dir, `${name}.key`);
  const csr = path.join(dir, `${name}.csr`);
  const cert = path.join(dir, `${name}.pem`);
  await run('openssl', ['req', '-new', ...EC_KEY, '-keyout', key, '-out', csr, '-subj', `/CN=${commonName}`]);
  await run('openssl', ['ca', '-batch', '-notext', '-config', path.join(dir, 'ca.cnf'),
    '-extensions', extensions, '-in', csr, '-out', cert, ...dates]);
  return { key, cert };
}

async function generate() {
  const dir = tempDir('kavro-e2e-tls-');
  fs.mkdirSync(path.join(dir, 'newcerts'));
  fs.writeFileSync(path.join(dir, 'index.txt'), '');
  fs.writeFileSync(path.join(dir, 'serial'), '1000\n');
  fs.writeFileSync(path.join(dir, 'ca.cnf'), caConfig(dir));
  const caCert = path.join(dir, 'ca.pem');
  const caKey = path.join(dir, 'ca.key');
  await run('openssl', ['req', '-x509', '-new', ...EC_KEY, '-keyout', caKey, '-out', caCert, '-days', '3650',
    '-subj', '/CN=kavro test CA',
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign']);
  // `openssl ca` keeps a serial file and an index: sign one at a time.
  const server = await leaf(dir, 'server', 'localhost', 'server_ext');
  const expired = await leaf(dir, 'expired', 'localhost', 'server_ext',
    ['-startdate', '20200101000000Z', '-enddate', '20200102000000Z']);
  const wrongHost = await leaf(dir, 'wrong-host', 'wrong-host.example', 'wrong_host_ext');
  return { dir, caCert, caKey, server, expired, wrongHost };
}

let cached = null;

export function testCertificates() {
  cached ??= generate();
  return cached;
}
