// Every GraphQL resolver module of the double. A module exports any of
//   query:      {field(args, ctx, parent) -> value}  root fields of queries
//   mutation:   {field(args, ctx, parent) -> value}  root fields of mutations
//   operations: {key(ctx) -> partial root value}     by operation name
// (see lib/gql.mjs for how a document is answered from them).

import * as bulk from './bulk.mjs';
import * as completion from './completion.mjs';
import * as groups from './groups.mjs';
import * as jobs from './jobs.mjs';
import * as listing from './listing.mjs';
import * as session from './session.mjs';
import * as topics from './topics.mjs';
import * as visuals from './visuals.mjs';
import * as spaces from './spaces.mjs';

export const resolverModules = [session, listing, completion, visuals, groups, topics, bulk, jobs, spaces];
import * as repos from './repos.mjs'; resolverModules.push(repos);
import * as computers from './computers.mjs'; resolverModules.push(computers);
import * as organisations from './organisations.mjs'; resolverModules.push(organisations);
import * as users from './users.mjs'; resolverModules.push(users);

export function mergeResolvers(modules) {
  const merged = { query: {}, mutation: {}, operations: {} };
  for (const m of modules) {
    Object.assign(merged.query, m.query);
    Object.assign(merged.mutation, m.mutation);
    Object.assign(merged.operations, m.operations);
  }
  return merged;
}
