// The queries shell completion's background refresh sends: the user and tag lists
// (state.completion.users / state.completion.tags, from fixtures/completion.json).

export const operations = {
  KavroCompletionUsers(ctx) {
    return { users: ctx.state.completion?.users ?? [] };
  },
  KavroCompletionTags(ctx) {
    return { tags: ctx.state.completion?.tags ?? [] };
  },
};
