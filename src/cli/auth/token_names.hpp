#pragma once
// Names of the tokens a sign-in asks the service for, and the machine they are for.
#include <cstddef>
#include <string>
#include <string_view>

namespace kavro::cli::auth {

inline constexpr std::size_t kMaxTokenNameLength = 128;

// The machine's host name; the empty text when it cannot be read.
std::string host_name();

// A name the service accepts: A-Z lowered, everything before the first letter dropped,
// then only a-z 0-9 "-" "." "_" kept, at most 128 of them. Possibly empty.
std::string slugify(std::string_view text);

// "kq-{host}-{suffix}", or "kq-{suffix}" without a usable host part: the host part is
// the host name sanitised like slugify, cut to 20 characters, without trailing "-", "."
// and "_"; the suffix is 8 random characters of a-z 0-9. At most 32 characters.
std::string default_token_name(std::string_view host);

}  // namespace kavro::cli::auth
