// The full-screen shell against one double, for the tmux tests:
//
//   const { signedInHome, withShell } = shellHarness(double);
//   await withShell(signedInHome(), async (t) => { ... });   // tmux closed however fn ends

import { makeHome } from './kavro.mjs';
import { startTmux } from './tmux.mjs';

export function shellHarness(double) {
  return {
    // A home whose configuration names the double and a token, so that the shell
    // starts without opening the explorer. The user name is the token's account,
    // which the session check confirms once the shell runs.
    signedInHome(token = 'demo-token', username = 'demo') {
      const home = makeHome();
      home.writeConfig(`[general]\nprofile = default\napi_root = ${double.url}\n\n[profile:default]\ntoken = ${token}\nusername = ${username}\n`);
      return home;
    },
    async withShell(home, fn, options = {}) {
      const t = await startTmux({ home, double, ...options });
      try {
        await fn(t);
      } finally {
        await t.close();
      }
    },
  };
}
