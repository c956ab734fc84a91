// The users view's two queries, from state.user_catalog (fixtures/user_catalog.json):
//   "AccessibleUsers": state.user_catalog.users paged by limit and offset, each entry
//     completed with the fields the query selects; `generated: N` appends N plain accounts
//     ("person00001", ...); `repeatPages: true` answers every offset with the first page.
//   "UserResources": the resources of one author of the kind the query names under the
//     alias "resources", from state.user_catalog.resources[author][kind], paged the same way.

function catalogState(ctx) {
  ctx.state.user_catalog ??= {};
  return ctx.state.user_catalog;
}

const KINDS = ['plots', 'grids', 'docs', 'mails', 'spaces', 'jobs', 'computers', 'repos', 'images'];

function completeUser(user) {
  const out = {
    name: null, type: null, bio: null, description: null, public: false, joined: '',
    relationship: null, social: null, ...user,
  };
  if (out.relationship) {
    out.relationship = { orgs: 0, groups: 0, follower: false, connected: false, following: false, ignoring: false,
      ...out.relationship };
  }
  if (out.social) out.social = { followers: 0, following: 0, connections: 0, ...out.social };
  for (const kind of KINDS) out[kind] ??= [];
  return out;
}

function completeResource(resource) {
  return {
    id: '', name: null, shortname: null, url: null, description: null, type: null, summary: null, public: false,
    created: '', updated: '', tags: [], social: null, title: null, caption: null, subject: null, schedule: null,
    triggers: [], run_stats: null, job_steps: null, last_run: null, computer_type: null, status: null,
    image_ref: null, cpu: null, memory: null, disk: null, booted_at: null, repo: null, labels: [],
    ...resource,
  };
}

function allUsers(s) {
  const users = (s.users ?? []).map(completeUser);
  for (let i = 1; i <= (s.generated ?? 0); i++) {
    const name = `person${String(i).padStart(5, '0')}`;
    users.push(completeUser({ username: name, name: `Person ${i}`, bio: `Generated account ${i}` }));
  }
  return users;
}

function page(all, args, repeat) {
  const limit = Number.isInteger(args.limit) ? args.limit : all.length;
  const offset = repeat ? 0 : (Number.isInteger(args.offset) ? args.offset : 0);
  return all.slice(offset, offset + limit);
}

export const operations = {
  AccessibleUsers(ctx) {
    return {
      users: (args) => {
        const s = catalogState(ctx);
        return page(allUsers(s), args, s.repeatPages);
      },
    };
  },
  UserResources(ctx) {
    const root = {};
    for (const kind of KINDS) {
      root[kind] = (args) => {
        const s = catalogState(ctx);
        const byAuthor = s.resources?.[args.author] ?? {};
        return page((byAuthor[kind] ?? []).map(completeResource), args, s.repeatPages);
      };
    }
    return root;
  },
};
