// The catalogue of the visual resources view: every accessible resource of one kind,
// paged by limit and offset ("resources: plots(limit, offset)"), from the listing
// catalogues (listing.mjs, whose state.listing settings apply here too).

import { pagedRoot } from './listing.mjs';

export const operations = {
  AccessibleVisualResources(ctx) {
    return pagedRoot(ctx, (entries) => entries);
  },
};
