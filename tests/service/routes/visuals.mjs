// Renderings and logs of visual resources (plots, grids, mails, docs) of the listing
// catalogues (resolvers/listing.mjs). The rendering echoes the size (when one was asked
// for) and the form, so that clients can check their query; every answer says it is a file
// ("x-kvr-type"), as the explorer reads it. state.visuals can replace what is served:
//   ansi: {"owner/id": text}   the rendering of one resource
//   log:  {"owner/id": text}   the log of one resource

import { catalogue } from '../resolvers/listing.mjs';
import { error, text } from '../lib/http.mjs';

const VISUAL = { plots: 'plot', grids: 'grid', mails: 'mail', docs: 'doc' };

const FILE = { 'x-kvr-type': 'file', 'x-kvr-permissions': 'r' };

function resource(ctx) {
  const { owner, plural, id } = ctx.params;
  if (!VISUAL[plural]) return null;
  return catalogue(ctx, plural).find((e) => e && e.id === id && e.author?.username === owner) ?? null;
}

// The rendering and the log of one resource; the demo serves them under the short path
// form too, for the signed-in user's own resources.
export function rendering(ctx) {
  const { owner, plural, id, file } = ctx.params;
  const entry = resource(ctx);
  if (!entry || file !== `${VISUAL[plural]}.ansi`) return error(404, `${VISUAL[plural] ?? 'resource'} ${owner}/${id} not found`);
  const custom = ctx.state.visuals?.ansi?.[`${owner}/${id}`];
  if (custom !== undefined) return text(custom, 200, FILE);
  const q = ctx.query;
  const form = q.h === 'f' ? 'preview' : 'full';
  const size = q.cols !== undefined || q.rows !== undefined ? `${q.cols ?? '?'}x${q.rows ?? '?'} ` : '';
  return text(`\x1b[1;34m${entry.name ?? id}\x1b[0m\n${size}${form}\n`, 200, FILE);
}

export function log(ctx) {
  const { owner, plural, id } = ctx.params;
  const entry = resource(ctx);
  if (!entry) return error(404, `${VISUAL[plural] ?? 'resource'} ${owner}/${id} not found`);
  const custom = ctx.state.visuals?.log?.[`${owner}/${id}`];
  return text(custom ?? `log of ${owner}/${id}\nrendered\n`, 200, FILE);
}

export function register(router) {
  router.get('/v1/users/:owner/vis/:plural/:id/files/:file', rendering, { auth: true });
  router.get('/v1/users/:owner/vis/:plural/:id/log', log, { auth: true });
}
