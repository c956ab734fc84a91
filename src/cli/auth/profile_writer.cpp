/*
 * Stores the result of a sign-in in kavro.conf and prepares the profile that a sign-in starts
 * from. write_profile_config reads the existing file into memory, lets apply_signed_in_profile
 * change that copy, and writes it back only if every step before succeeded.
 * apply_signed_in_profile in turn makes all its checks before its first change, so a failure
 * leaves the configuration as it was. Section and option edits go through set_config_value, which
 * keeps one entry per key.
 */
#include "cli/auth/profile_writer.hpp"

#include <sys/stat.h>

#include <algorithm>

#include <fmt/format.h>

#include "cli/auth/console.hpp"
#include "cli/auth/credentials.hpp"
#include "cli/palette.hpp"
#include "common/private_files.hpp"
#include "platform/text.hpp"
#include "services/client.hpp"
#include "services/client/graphql_answer.hpp"
#include "services/config/defaults.hpp"
#include "services/config/interpolate.hpp"
#include "services/config/location.hpp"
#include "services/config/writer.hpp"

namespace kavro::cli::auth {
namespace {

namespace fs = std::filesystem;
namespace json = platform::json;
namespace pf = common::private_files;

// Looks in the named section alone and at the raw text, so callers that accept an inherited value
// ask about "DEFAULT" separately, and a value that cannot be interpolated still counts as present.
bool holds(const services::config::ConfigFile& file, std::string_view section_name, std::string_view key) {
  const services::config::ConfigSection* s = services::config::section(file, section_name);
  return s != nullptr && services::config::raw_option(*s, key) != nullptr;
}

// A name holding a line feed would end the section header early and leave a file the
// reader refuses; such a name is refused before anything is written.
std::expected<void, std::string> check_storable_profile_name(std::string_view name) {
  const std::string header = fmt::format("profile:{}", name);
  auto probe = services::config::parse_ini_text(fmt::format("[{}]\n", header), "kavro.conf");
  // The header must read back as the same name, at index 1 behind the one section the reader is
  // expected to put first. Comparing the name also refuses one that the reader accepts but alters.
  if (probe && probe->sections.size() == 2 && probe->sections[1].name == header) return {};
  return std::unexpected(fmt::format(
      "Could not save the profile: the profile name {} cannot be stored in kavro.conf; name the profile with "
      "--profile",
      services::client::repr_quote(name)));
}

bool path_has_metadata(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Used only for the computed path; the folders of a path the user gave are left alone. For
// "/home/ann/.config/kavro/kavro.conf" the chain down to ".config" is handled first, because
// "kavro" is made inside it. A bare file name has no parent and needs nothing.
std::expected<void, std::string> prepare_folders(const fs::path& path) {
  const fs::path parent = path.parent_path();
  if (parent.empty()) return {};
  const fs::path grandparent = parent.parent_path();
  if (!grandparent.empty()) {
    if (auto made = pf::ensure_private_dir_chain(grandparent); !made) {
      return std::unexpected(fmt::format("could not create {}: {}", grandparent.string(), pf::to_string(made.error())));
    }
  }
  if (auto secured = pf::ensure_private_dir(parent); !secured) {
    return std::unexpected(fmt::format("could not secure {}: {}", parent.string(), pf::to_string(secured.error())));
  }
  return {};
}

}  // namespace

// The two reads are not checked one by one; finish decides whether the record or an error is
// returned.
std::expected<Token, json::Error> read_json(const json::Value& value, json::Tag<Token>) {
  auto reader = json::RecordReader::open(value, "Token", {"token", "token_name"});
  if (!reader) return std::unexpected(std::move(reader.error()));
  auto token = reader->required<std::string>("token");
  auto token_name = reader->required<std::string>("token_name");
  return reader->finish(Token{std::move(token), std::move(token_name)});
}

std::string normalize_api_root(std::string_view api_root) {
  std::string root = api_root.empty() ? services::config::default_api_root() : std::string(api_root);
  while (root.ends_with('/')) root.pop_back();
  root += root.ends_with("/v1") ? "/" : "/v1/";
  return root;
}

std::expected<services::config::Profile, std::string> init_api_root(const argv::RawCliArgs& args,
                                                          const common::EnvSnapshot& env) {
  services::config::ProfileRequest request;
  request.api_url = non_empty(args.api_url);
  request.ca_bundle = non_empty(args.ca_bundle);
  request.config_path = non_empty(args.config_path);
  request.profile = non_empty(args.profile);
  auto profile = services::config::resolve_profile(request, env);
  if (!profile) return std::unexpected(std::move(profile.error()));
  // Normalised after resolving, so the root has the same form whichever source supplied it.
  // Relative paths such as "token" are requested against it, and it is the text later compared
  // with the root in [general].
  profile->api_root = normalize_api_root(profile->api_root);
  return profile;
}

// Erasing before appending removes all earlier entries of the key, so duplicates collapse into
// one. Setting "a" in a section holding a, b, c leaves b, c, a.
void set_config_value(services::config::ConfigFile& file, std::string_view section_name, std::string_view key,
                      std::string_view value) {
  services::config::ConfigSection* target = services::config::section(file, section_name);
  if (target == nullptr) {
    file.sections.push_back(services::config::ConfigSection{std::string(section_name), {}});
    // push_back may move the sections in memory, so the pointer is taken afresh from the end. For
    // the same reason callers must not hold a section pointer across this call.
    target = &file.sections.back();
  }
  std::erase_if(target->options, [&](const services::config::ConfigOption& option) { return option.key == key; });
  target->options.push_back(services::config::ConfigOption{std::string(key), std::string(value)});
}

std::expected<void, std::string> apply_signed_in_profile(services::config::ConfigFile& file, const SignedInProfile& profile,
                                                         const std::optional<std::string>& ca_bundle,
                                                         const common::EnvSnapshot& env) {
  std::string api_root = profile.api_root;
  // The fallback order is the profile's own root, then the environment's, then the built-in
  // default.
  if (api_root.empty()) api_root = env.kavro_api_root ? *env.kavro_api_root : services::config::default_api_root();

  // Remembered now because the code below may create [general], after which the question could no
  // longer be answered.
  const bool had_general = services::config::section(file, "general") != nullptr;
  if (had_general && !holds(file, "general", "api_root") && !holds(file, "DEFAULT", "api_root")) {
    return std::unexpected(std::string("KeyError: 'api_root'"));
  }
  // Unlike the raw lookup above, this read resolves interpolation and so can fail; it has to come
  // before the first change to `file`.
  auto general_root = services::config::get_option(file, "general", "api_root");
  if (!general_root) return std::unexpected(std::move(general_root.error()));
  const bool own_api_root = had_general && (!*general_root || **general_root != api_root);

  // The last check that can fail; from here on `file` is changed.
  if (auto storable = check_storable_profile_name(profile.profile_name); !storable) return storable;

  // The first sign-in also sets the defaults. An existing [general] keeps its root and any default
  // profile, so signing in to a second account does not switch the default.
  if (!had_general) {
    set_config_value(file, "general", "profile", profile.profile_name);
    set_config_value(file, "general", "api_root", api_root);
  } else if (!holds(file, "general", "profile") && !holds(file, "DEFAULT", "profile")) {
    set_config_value(file, "general", "profile", profile.username);
  }
  set_config_value(file, "app:cli", "version", services::client::kVersion);
  // These sections only have to exist; one that is already there keeps its options.
  for (std::string_view name : {"app:pylib", "app:fuse"}) {
    if (services::config::section(file, name) == nullptr) file.sections.push_back(services::config::ConfigSection{std::string(name), {}});
  }
  const std::string section_name = fmt::format("profile:{}", profile.profile_name);
  set_config_value(file, section_name, "username", profile.username);
  if (own_api_root) set_config_value(file, section_name, "api_root", api_root);
  set_config_value(file, section_name, "token_name", profile.token_name);
  set_config_value(file, section_name, "token", profile.token);
  // Without a bundle the key is not touched, so a value from an earlier sign-in stays.
  if (ca_bundle) set_config_value(file, section_name, "ca_bundle", *ca_bundle);
  return {};
}

std::expected<void, std::string> write_profile_config(const argv::RawCliArgs& args, const common::EnvSnapshot& env,
                                                      const std::optional<fs::path>& config_path,
                                                      const SignedInProfile& profile) {
  fs::path path;
  if (config_path) {
    path = *config_path;
  } else {
    auto computed = services::config::config_file_path(env);
    if (!computed) return std::unexpected(std::move(computed.error()));
    path = std::move(*computed);
    // Done before reading, so a folder that cannot be made private stops the sign-in before the
    // file is opened.
    if (auto prepared = prepare_folders(path); !prepared) return prepared;
  }

  // A missing file is no error: the empty ConfigFile is filled as on a first sign-in.
  services::config::ConfigFile file;
  if (path_has_metadata(path)) {
    auto parsed = services::config::parse_config_text(path);
    // Stopping here keeps a file that cannot be parsed from being replaced by one holding just the
    // new profile.
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    file = std::move(*parsed);
  }

  std::optional<std::string> ca_bundle;
  // The configuration is text but a path may hold arbitrary bytes, hence the conversion to UTF-8;
  // bytes that are not valid UTF-8 do not survive it unchanged.
  if (args.ca_bundle && !args.ca_bundle->empty()) ca_bundle = platform::text::utf8_lossy(args.ca_bundle->string());
  if (auto applied = apply_signed_in_profile(file, profile, ca_bundle, env); !applied) return applied;
  if (auto written = services::config::write_config_file(file, path); !written) return written;

  const output::Palette palette = output::palette(args.color);
  // Printed only after the write succeeded, so the message can be relied on.
  say(fmt::format("{}new token \"{}\" created and saved to {}\n",
                                               output::paint(palette, palette.green, " ✓ "),
                                               output::paint(palette, palette.cyan, platform::text::terminal_safe(profile.token_name)),
                                               path.string()));
  return {};
}

}  // namespace kavro::cli::auth
