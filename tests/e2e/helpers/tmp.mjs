// Temporary directories that live as long as the test process.

import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const made = new Set();

process.on('exit', () => {
  for (const dir of made) fs.rmSync(dir, { recursive: true, force: true });
});

export function tempDir(prefix = 'kavro-e2e-') {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  made.add(dir);
  return dir;
}
