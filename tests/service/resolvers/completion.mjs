// The queries shell completion's background refresh sends: the user and tag lists
// (state.completion.users / state.completion.tags, from fixtures/completion.json), and
// the signed-in user's own resources, answered as the listing's "Me" answers them, one
// author's resources, every accessible space and every image as the listing's "List"
// answers them, the resources of one organisation group, and
// the organisations and groups the user holds a role in, answered as the organisation
// commands see them (fixtures/groups.json).

import { operations as groups } from './groups.mjs';
import { operations as listing } from './listing.mjs';

export const operations = {
  CompletionMine(ctx) {
    return listing.Me(ctx);
  },
  Completion(ctx) {
    return listing.List(ctx);
  },
  CompletionAccessible(ctx) {
    return listing.List(ctx);
  },
  CompletionImages(ctx) {
    return listing.List(ctx);
  },
  CompletionOrgGroup(ctx) {
    return groups.ListOrgGroups(ctx);
  },
  KavroCompletionUsers(ctx) {
    return { users: ctx.state.completion?.users ?? [] };
  },
  KavroCompletionGroups(ctx) {
    return groups.ListOrgs(ctx);
  },
  KavroCompletionShares(ctx) {
    return { ...groups.ListOrgs(ctx), users: ctx.state.completion?.users ?? [] };
  },
  KavroCompletionTags(ctx) {
    return { tags: ctx.state.completion?.tags ?? [] };
  },
};
