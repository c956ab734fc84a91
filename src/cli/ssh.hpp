#pragma once
// SSH public keys given to `--add-ssh-key`.
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kavro::cli::ssh {

// The comment of an OpenSSH public-key line ("type body comment words..."), given the
// line's words and whether it has at least three: the third and later words joined by
// single spaces. None without the flag or with fewer than three words.
std::optional<std::string> key_comment(bool has_comment, std::span<const std::string_view> words);

}  // namespace kavro::cli::ssh
