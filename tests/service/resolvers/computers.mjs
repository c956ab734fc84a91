// The computers view's two catalogue queries: "AccessibleComputers" (computers(limit,
// offset)) and "ComputerCreateOptions" (images and spaces, each paged by the same limit
// and offset).
//
// From state.computers (fixtures/computers.json):
//   catalogue: [...]          the accessible computers, fields as the service sends them
//                             (a field an entry lacks is answered as null)
//   generate: n               n more synthetic computers after the catalogue
//   unknownFields: [...]      fields this service does not know: a query asking for one
//                             is refused with "Cannot query field ..." (an older service)
//   unknownFromOffset: n      ... but only for pages at offset n and beyond
//   ignoreOffset: true        every page starts at offset 0 (a service that repeats pages)
//   images: [...], spaces: [...]   the create options

const COMPUTER_FIELDS = [
  'id', 'shortname', 'name', 'summary', 'updated', 'public', 'computer_type', 'status', 'running', 'dirty',
  'image_ref', 'cpu', 'memory', 'disk', 'network', 'booted_at', 'shared', 'tags', 'author',
];

function settings(ctx) {
  return ctx.state.computers ?? {};
}

function synthetic(i) {
  const owner = ['lab', 'ann'][i % 2];
  return {
    id: `gen-${String(i).padStart(5, '0')}`, shortname: null, name: `Generated ${i}`, summary: null,
    updated: '2026-01-02T03:04:05Z', public: false, computer_type: 'permanent', status: 'online', running: false,
    dirty: false, image_ref: 'lab/base:latest', cpu: 2, memory: '4g', disk: '20g', network: 'egress',
    booted_at: null, shared: [], tags: [], author: { username: owner },
  };
}

function computers(ctx) {
  const s = settings(ctx);
  const list = [...(s.catalogue ?? [])];
  for (let i = 0; i < (s.generate ?? 0); i += 1) list.push(synthetic(i));
  return list;
}

function slice(list, args, s) {
  const limit = Number.isInteger(args.limit) ? args.limit : list.length;
  const offset = s.ignoreOffset || !Number.isInteger(args.offset) ? 0 : args.offset;
  return list.slice(offset, offset + limit);
}

function known(entry, fields, unknown) {
  if (entry === null || typeof entry !== 'object' || Array.isArray(entry)) return entry;
  const out = { ...entry };
  for (const f of fields) if (!(f in out)) out[f] = null;
  for (const f of unknown) delete out[f];
  return out;
}

export const operations = {
  AccessibleComputers() {
    return {
      computers: (args, ctx) => {
        const s = settings(ctx);
        const offset = Number.isInteger(args.offset) ? args.offset : 0;
        const unknown = offset >= (s.unknownFromOffset ?? 0) ? s.unknownFields ?? [] : [];
        return slice(computers(ctx), args, s).map((c) => known(c, COMPUTER_FIELDS, unknown));
      },
    };
  },
  ComputerCreateOptions() {
    return {
      images: (args, ctx) => slice(settings(ctx).images ?? [], args, settings(ctx)),
      spaces: (args, ctx) => slice(settings(ctx).spaces ?? [], args, settings(ctx)),
    };
  },
};
