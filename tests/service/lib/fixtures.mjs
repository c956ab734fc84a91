// Fixture data: every "NAME.json" in the fixture directory becomes the key
// NAME of one object. With demo data, "demo/NAME.json" replaces NAME. Options
// passed to startDouble({fixtures}) replace whole keys last.
//
// The double works on a deep copy (the "state"), which routes may change
// (new tokens, written resources); reset() goes back to the loaded data.

import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const DEFAULT_FIXTURE_DIR = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'fixtures');

function readDir(dir) {
  const out = {};
  if (!fs.existsSync(dir)) return out;
  for (const name of fs.readdirSync(dir).sort()) {
    if (!name.endsWith('.json')) continue;
    const file = path.join(dir, name);
    try {
      out[name.slice(0, -'.json'.length)] = JSON.parse(fs.readFileSync(file, 'utf8'));
    } catch (e) {
      throw new Error(`fixture ${file}: ${e.message}`);
    }
  }
  return out;
}

export function loadFixtures({ dir = DEFAULT_FIXTURE_DIR, demo = false, overrides = {} } = {}) {
  return {
    ...readDir(dir),
    ...(demo ? readDir(path.join(dir, 'demo')) : {}),
    ...structuredClone(overrides),
  };
}

export class FixtureStore {
  #initial;

  constructor(initial) {
    this.#initial = initial;
    this.state = structuredClone(initial);
  }

  reset() {
    this.state = structuredClone(this.#initial);
  }
}
