#pragma once
// Signing in: the set-up commands (--init credentials, oauth or token; --refresh), the
// password and browser sign-ins, the callback listener, token names and the profile
// they store in kavro.conf.
#include "cli/auth/callback_listener.hpp"
#include "cli/auth/form.hpp"
#include "cli/auth/oauth_login.hpp"
#include "cli/auth/outcome.hpp"
#include "cli/auth/password_login.hpp"
#include "cli/auth/pkce.hpp"
#include "cli/auth/profile_writer.hpp"
#include "cli/auth/prompt.hpp"
#include "cli/auth/setup.hpp"
#include "cli/auth/token_names.hpp"
