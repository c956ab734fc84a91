// The signed-in account as GraphQL sees it: `me`.

// Without a valid token `me` is null (an expired session), not an HTTP error.
// A user fixture without "feature_flags" plays a server that does not know
// the field.
export const query = {
  me(_args, ctx) {
    const user = ctx.auth?.user;
    if (!user) return null;
    const { password: _password, ...visible } = user;
    return { __typename: 'User', ...visible };
  },
};
