// The executor's own checks and reports: option combinations, the profile overview
// (--info), the --debug system report and the hand-over to the other commands.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { useDouble } from './helpers/double.mjs';
import { makeHome, runKavro } from './helpers/kavro.mjs';

const double = await useDouble();
const TOKEN = 'demo-token';
const kavro = (args, opts = {}) => runKavro(args, { double, token: TOKEN, ...opts });

describe('option checks', () => {
  test('combinations the parser lets through are refused before any request', async () => {
    const cases = [
      { args: ['--token', '--get', 'x'], err: '--token requires a value (use `--init token --token` to prompt securely)\n' },
      { args: ['-c', '-A'], err: 'kavro: -A requires a named computer, e.g. kavro -c <name> -A\n' },
      { args: ['-p', 'x', '-A'], err: 'kavro: -A is only available for computers\n' },
      { args: ['-p', 'x', '-R'], err: 'kavro: -R requires a named computer or job\n' },
      { args: ['-O', 'acme', '--comments'], err: 'Error: --comments requires a group name\n' },
      { args: ['--debug'], err: 'kavro: incomplete command: select a resource or standalone action\n' },
    ];
    for (const c of cases) {
      const r = await kavro(c.args);
      assert.equal(r.code, 1, c.args.join(' '));
      assert.equal(r.stderr, c.err, c.args.join(' '));
      assert.equal(r.stdout, '');
    }
    assert.equal(double.log.entries().length, 0);
  });

  test('set-up commands are reached', async () => {
    const unknown = await kavro(['--init', 'Token']);
    assert.equal(unknown.code, 1);
    assert.equal(unknown.stdout, ' ! Unknown init type "Token". Valid options: credentials, oauth, token\n');
    const refresh = await kavro(['--refresh']);
    assert.equal(refresh.code, 1);
    assert.equal(refresh.stdout, 'Configuration not found, please use --init to create it\n');
  });

  test('the completion command prints its script', async () => {
    for (const args of [['completion', 'bash']]) {
      const r = await kavro(args);
      assert.equal(r.code, 0, args.join(' '));
      assert.equal(r.stderr, '', args.join(' '));
      assert.match(r.stdout, /^# bash completion for kavro\n/, args.join(' '));
    }
  });

  test('a bare resource selector is handed to the listing', async () => {
    const r = await kavro(['-j', '-l']);
    assert.equal(r.code, 0, r.stderr);
    assert.equal(r.stderr, '');
    assert.ok(r.stdout.length > 0);
    assert.ok(double.log.entries({ path: '/gql' }).length >= 1);
  });

  test('a --profile missing from the file is named on standard output', async () => {
    const home = makeHome();
    home.writeConfig('[general]\nprofile = main\n\n[profile:main]\ntoken = t\n');
    const r = await runKavro(['--profile', 'nope', '--info'], { double, home });
    assert.equal(r.code, 1);
    assert.match(r.stdout, /^Profile "nope" doesn't exist in your config\. Please add it using:\n.+\n$/);
    assert.equal(double.log.entries().length, 0);
  });
});

describe('--info', () => {
  test('prints the profile overview', async () => {
    const r = await kavro(['--info']);
    assert.equal(r.code, 0, r.stderr);
    assert.equal(JSON.parse(r.stdout).username, 'demo');
    assert.ok(r.stdout.endsWith('}\n'));
    const sent = double.log.entries({ path: '/v1/admin/profile/overview' });
    assert.equal(sent.length, 1);
    assert.equal(sent[0].path, '/v1//admin/profile/overview');
  });

  test('an empty overview is one empty line; a line end is not doubled', async () => {
    const cases = [{ body: '', stdout: '\n' }, { body: 'plan: free\n', stdout: 'plan: free\n' }, { body: 'x', stdout: 'x\n' }];
    for (const c of cases) {
      const remove = double.route('GET', '/v1/admin/profile/overview', () => ({ status: 200, headers: {}, body: c.body }));
      try {
        assert.equal((await kavro(['--info'])).stdout, c.stdout, JSON.stringify(c.body));
      } finally {
        remove();
      }
    }
  });

  test('failures', async () => {
    double.inject({ path: '/v1/admin/profile/overview', status: 404, body: { message: 'Profile not found' }, times: 1 });
    const missing = await kavro(['--info']);
    assert.equal(missing.code, 1);
    assert.equal(missing.stderr, 'Resource not found: Profile not found\n');

    const anonymous = await runKavro(['--info'], { double });
    assert.equal(anonymous.code, 1);
    assert.match(anonymous.stderr, /^No kavro credentials found\./);

    const refused = await runKavro(['--info'], { double, token: 'wrong-token' });
    assert.equal(refused.code, 1);
    assert.equal(refused.stderr, ' ! Your kavro token is invalid or has expired.\n   Re-authenticate with:  kavro --init\n');
  });
});

describe('--debug system report', () => {
  test('reports the machine, proxies without credentials, the API host and the configuration', async () => {
    const home = makeHome();
    const r = await kavro(['--debug', '--info'], {
      home,
      env: {
        HTTPS_PROXY: 'http://alice:s3cret@proxy.example:3128/path?q=1',
        HTTP_PROXY: 'http://proxy.example:8080/some/path?x=y',
        no_proxy: '127.0.0.1,localhost',
      },
    });
    assert.equal(r.code, 0, r.stderr);
    const report = r.stdout.split('\n');
    const folder = `${home.configHome}/kavro`;
    assert.deepEqual(report.slice(0, 5), ['System information', '', report[2], 'C++ CLI: 1.0.1', '']);
    assert.match(report[2], /^Platform: linux [a-z0-9_]+$/);
    assert.equal(report[5],
      'Proxy settings: {"HTTPS_PROXY": "<configured>", "HTTP_PROXY": "http://proxy.example:8080/", "no_proxy": "<configured>"}');
    assert.match(report[6], /^Hostname: /);
    assert.deepEqual(report.slice(7, 19), [
      'API host: 127.0.0.1',
      'API IP  : 127.0.0.1',
      'TLS trust: platform trust store',
      '',
      `Current config folder: ${folder}`,
      'Folder exists: false',
      'Folder is writeable: false',
      '',
      `Current config path:  ${folder}/kavro.conf`,
      'File exists: false',
      'File is writeable: false',
      '',
    ]);
    // Then the command itself, with the profile the report resolved.
    assert.equal(JSON.parse(report.slice(19).join('\n')).username, 'demo');
    assert.ok(!r.stdout.includes('s3cret') && !r.stdout.includes(TOKEN));
  });

  test('a CA bundle is named with its source', async () => {
    const r = await kavro(['--debug', '--info', '--ca-bundle', '/etc/ssl/certs/ca-certificates.crt']);
    assert.match(r.stdout, /\nTLS trust: platform trust store plus \/etc\/ssl\/certs\/ca-certificates\.crt \(from --ca-bundle\)\n/);
  });

  test('an API root that is not a URL ends the report after the host name', async () => {
    const r = await runKavro(['--debug', '--info'], { token: TOKEN, env: { KAVRO_API_ROOT: 'not a url' } });
    assert.equal(r.code, 1);
    assert.match(r.stdout, /\nHostname: [^\n]*\n$/);
    assert.match(r.stderr, /^Invalid API root for diagnostics: .+\n$/);
  });
});
