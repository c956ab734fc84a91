/*
 * Copies the raw request options out of the record, tells whether other work was asked for beside
 * them, and turns remote command words into text, where one bad word fails the whole conversion.
 */
#include "cli/execute/raw_flags.hpp"

#include "cli/argv/os_text.hpp"

namespace kavro::cli::execute {

// Method and flag are views of string literals and the values are copies, so the result does not
// depend on the record staying alive.
std::vector<RawRequestFlag> raw_http_flags(const argv::RawCliArgs& args) {
  std::vector<RawRequestFlag> flags;
  if (args.http_get) flags.push_back({"GET", "--get", {*args.http_get}});
  if (args.http_post) flags.push_back({"POST", "--post", *args.http_post});
  if (args.http_put) flags.push_back({"PUT", "--put", *args.http_put});
  if (args.http_delete) flags.push_back({"DELETE", "--delete", {*args.http_delete}});
  return flags;
}

// Options such as create, writes or comments are not consulted, so beside a raw request they do
// not count as a second command.
bool has_other_command(const argv::RawCliArgs& args) {
  if (args.init && !args.init->empty()) return true;
  if (args.refresh || args.info || !args.events.empty()) return true;
  if (!args.add_ssh_key.is_absent() || !args.gql.is_absent()) return true;
  if (argv::any_resource_selector(args, &argv::OptionalValue::is_given)) return true;
  if (args.invite.is_given() || args.for_user.is_given()) return true;
  // An organisation or group given with an empty value still counts here.
  return !args.org.is_absent() || !args.group.is_absent();
}

std::expected<std::string, std::string> next_command_arg(std::string_view word) {
  if (!argv::is_utf8(word)) return std::unexpected(std::string(kRemoteWordNotUtf8));
  return std::string(word);
}

std::expected<std::vector<std::string>, std::string> command_args_utf8(std::span<const std::string> words) {
  std::vector<std::string> out;
  out.reserve(words.size());
  for (const std::string& word : words) {
    auto text = next_command_arg(word);
    if (!text) return std::unexpected(std::move(text.error()));
    out.push_back(std::move(*text));
  }
  return out;
}

}  // namespace kavro::cli::execute
