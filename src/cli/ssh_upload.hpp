#pragma once
// --add-ssh-key [ID]: registers the OpenSSH public key piped on standard input with the
// user's account, under the ID, else the key's comment, else the machine's host name.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "cli/argv.hpp"
#include "cli/execute/answer.hpp"
#include "platform/runtime/async.hpp"

namespace kavro::cli::ssh_upload {

struct KeyIdentity {
  std::string name;  // the ID, the key's comment or the host name
  std::string slug;  // the name as it appears in the service's paths

  friend bool operator==(const KeyIdentity&, const KeyIdentity&) = default;
};

// The name and slug of a trimmed key text; `id` is the --add-ssh-key value when one was given.
KeyIdentity key_identity(std::string_view key_text, const std::optional<std::string>& id, std::string_view host);

// The refusal for a name from which no identifier can be made (it would address the key
// collection itself).
std::string empty_slug_text(std::string_view name);

// "Key {created|updated} from {host} with kavro cli v1.0.1"
std::string summary_text(std::string_view outcome_word, std::string_view host);

// The whole of the descriptor as text: "Error: Could not read SSH key: {}" when it cannot
// be read or is not UTF-8.
std::expected<std::string, std::string> read_key_text(int fd);

// The upload; prints its own refusals and success line.
platform::runtime::Task<execute::Outcome> run(const argv::RawCliArgs& args);

}  // namespace kavro::cli::ssh_upload
