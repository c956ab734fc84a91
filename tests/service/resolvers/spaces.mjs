// The spaces catalogue ("AccessibleSpaces"): state.spaces.catalog paged by limit and
// offset. With state.spaces.repeatPages every offset gets the first page, as a service
// that ignores the offset would answer.

function spacesState(ctx) {
  ctx.state.spaces ??= {};
  return ctx.state.spaces;
}

export const operations = {
  AccessibleSpaces(ctx) {
    return {
      spaces: (args) => {
        const s = spacesState(ctx);
        const all = s.catalog ?? [];
        const limit = Number.isInteger(args.limit) ? args.limit : all.length;
        const offset = s.repeatPages ? 0 : (Number.isInteger(args.offset) ? args.offset : 0);
        return all.slice(offset, offset + limit);
      },
    };
  },
};
