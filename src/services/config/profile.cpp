/*
 * Resolves the connection settings of a command from its options, the environment and the
 * configuration file. resolve_profile reads the file, then the general section, then the section
 * of the chosen profile, and returns early as soon as a layer is absent, with what is known so
 * far. Command-line values win, then the file, then the environment. The order of the steps
 * matters, because it decides which errors are reported and which fields are still unset on an
 * early return.
 */
#include "services/config/profile.hpp"
#include "services/config/ini_read.hpp"

#include <sys/stat.h>

#include <limits>

#include <fmt/format.h>

#include "platform/text.hpp"
#include "services/config/defaults.hpp"
#include "services/config/interpolate.hpp"
#include "services/config/location.hpp"

namespace kavro::services::config {

namespace fs = std::filesystem;


namespace {

using Read = std::expected<std::optional<std::string>, std::string>;

constexpr std::string_view kAppCli = "app:cli";

bool non_empty(const std::optional<std::string>& text) { return text && !text->empty(); }

// A flag that counts only when present, readable and a boolean.
bool read_flag(const ConfigFile& file, std::string_view section_name, std::string_view key) {
  Read value = get_option(file, section_name, key);
  if (!value || !value->has_value()) return false;
  auto flag = parse_bool(**value);
  return flag && *flag;
}

// An empty environment value counts as unset.
std::string env_or_default_root(const common::EnvSnapshot& env) {
  return non_empty(env.kavro_api_root) ? *env.kavro_api_root : default_api_root();
}

}  // namespace

// The first source that is not blank wins, so a blank one passes the choice on. ignore_ssl_warn is
// false in each result that names a path; resolve_profile sets it afterwards from the file.
CaBundleSetting select_ca_bundle(const std::optional<fs::path>& command_line,
                                 const std::optional<std::string>& config_value,
                                 const std::optional<std::string>& environment_value) {
  if (command_line) {
    const std::string& raw = command_line->native();
    // A path that is not valid UTF-8 cannot be blank and is used as given. The command-line path
    // is also not trimmed, unlike the two texts below.
    bool blank = platform::text::is_valid_utf8(raw) && platform::text::trim(raw).empty();
    if (!blank) return CaBundleSetting{*command_line, false, CaBundleSource::CommandLine};
  }
  if (config_value) {
    std::string_view trimmed = platform::text::trim(*config_value);
    if (!trimmed.empty()) return CaBundleSetting{fs::path(std::string(trimmed)), false, CaBundleSource::ConfigKey};
  }
  if (environment_value) {
    std::string_view trimmed = platform::text::trim(*environment_value);
    if (!trimmed.empty()) return CaBundleSetting{fs::path(std::string(trimmed)), false, CaBundleSource::Environment};
  }
  return CaBundleSetting{};
}

Profile profile_from_environment(const ProfileRequest& request, const common::EnvSnapshot& env,
                                 const fs::path& config_path) {
  Profile profile;
  profile.config_path = config_path;
  profile.token = env.kavro_token;
  profile.api_root = request.api_url ? *request.api_url : env_or_default_root(env);
  // With no configuration value passed, just the command line and the environment compete here.
  profile.ca_bundle = select_ca_bundle(request.ca_bundle, std::nullopt, env.kavro_ca_bundle);
  return profile;
}

// Accepts one optional sign and then decimal digits, with no white space: "+5" is 5, while "-" and
// " 5" are refused.
std::expected<std::int64_t, std::string> parse_i64(std::string_view text) {
  if (text.empty()) return std::unexpected(std::string("cannot parse integer from empty string"));
  bool negative = false;
  std::string_view digits = text;
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
    if (digits.empty()) return std::unexpected(std::string("invalid digit found in string"));
  }
  std::int64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::unexpected(std::string("invalid digit found in string"));
    int d = c - '0';
    if (negative) {
      // Negative numbers are built downwards, because the smallest value has no positive
      // counterpart. The limit is tested before the multiplication, as signed overflow is
      // undefined. At -922337203685477580 a next digit 8 gives exactly the minimum, while 9 makes
      // the limit -922337203685477579 and fails.
      if (value < (std::numeric_limits<std::int64_t>::min() + d) / 10) {
        return std::unexpected(std::string("number too small to fit in target type"));
      }
      value = value * 10 - d;
    } else {
      if (value > (std::numeric_limits<std::int64_t>::max() - d) / 10) {
        return std::unexpected(std::string("number too large to fit in target type"));
      }
      value = value * 10 + d;
    }
  }
  return value;
}

std::expected<Profile, std::string> resolve_profile(const ProfileRequest& request, const common::EnvSnapshot& env) {
  if (std::holds_alternative<BareToken>(request.token)) {
    return std::unexpected(std::string("--token requires a value (use `--init token --token` to prompt securely)"));
  }
  std::optional<std::string> token_override;
  // An empty token text counts as not given, so the file or the environment supplies the token.
  if (const auto* text = std::get_if<std::string>(&request.token); text && !text->empty()) token_override = *text;

  fs::path config_path;
  if (request.config_path) {
    config_path = *request.config_path;
  } else {
    auto computed = config_file_path(env);
    if (!computed) return std::unexpected(std::move(computed.error()));
    config_path = std::move(*computed);
  }

  // Shared by the exits where the file has nothing to say. It captures by reference and needs
  // config_path, which is set by now.
  auto environment_only = [&] {
    Profile profile = profile_from_environment(request, env, config_path);
    if (token_override) profile.token = token_override;
    return profile;
  };

  auto parsed = read_config_file(config_path);
  if (!parsed) {
    // A file that is there but cannot be read or parsed is an error; none at all is the
    // usual case, known from the failed open without a second look.
    if (parsed.error().missing()) return environment_only();
    // Parse errors and other read errors come here. A file without read permission can still be
    // examined, so its error is reported; if a directory above it cannot be searched, stat fails
    // too and the environment is used.
    struct stat st {};
    if (::stat(config_path.c_str(), &st) == 0) return std::unexpected(to_string(parsed.error()));
    return environment_only();
  }
  const ConfigFile& file = *parsed;
  if (!section(file, kGeneral)) return environment_only();

  // [general]
  std::optional<std::string> general_ca;
  // The key is not read when the command line gives a bundle, so a bad reference in it cannot fail
  // the call.
  if (!request.ca_bundle) {
    Read read = get_option(file, kGeneral, "ca_bundle");
    if (!read) return std::unexpected(std::move(read.error()));
    general_ca = std::move(*read);
  }
  bool general_ignore = read_flag(file, kGeneral, "ignore_ssl_warn");
  CaBundleSetting general_bundle = select_ca_bundle(request.ca_bundle, general_ca, env.kavro_ca_bundle);
  general_bundle.ignore_ssl_warn = general_ignore;

  // This key must be present even when the request names a profile; without it the rest of the
  // file is not used.
  Read default_name = get_option(file, kGeneral, "profile");
  if (!default_name) return std::unexpected(std::move(default_name.error()));
  if (!default_name->has_value()) return environment_only();

  // Kept for later, as the fallback both when the profile section is absent and when it has no
  // api_root.
  std::optional<std::string> root_candidate = request.api_url;
  if (!request.api_url) {
    Read read = get_option(file, kGeneral, "api_root");
    if (!read) return std::unexpected(std::move(read.error()));
    root_candidate = std::move(*read);
  }
  std::string name = request.profile ? *request.profile : **default_name;
  std::string section_name = fmt::format("profile:{}", name);

  Profile profile;
  profile.config_path = config_path;
  profile.from_config = true;

  // An unknown profile is not an error. The general settings apply, and name and username are not
  // set.
  if (!section(file, section_name)) {
    profile.api_root = non_empty(root_candidate) ? *root_candidate : env_or_default_root(env);
    profile.token = token_override ? token_override : env.kavro_token;
    profile.ca_bundle = general_bundle;
    return profile;
  }

  // The profile section.
  std::optional<std::string> config_ca;
  if (!request.ca_bundle) {
    Read read = get_option(file, section_name, "ca_bundle");
    if (!read) return std::unexpected(std::move(read.error()));
    config_ca = std::move(*read);
    // get_option has already tried DEFAULT, so the order is section, DEFAULT, general,
    // environment. A blank value in the section is present and skips general. Ignoring an error
    // here loses nothing, because the same read succeeded above.
    if (!config_ca) {
      Read again = get_option(file, kGeneral, "ca_bundle");
      if (again) config_ca = std::move(*again);
    }
  }
  // A true in general cannot be switched off by a false in the profile section.
  bool ignore = read_flag(file, section_name, "ignore_ssl_warn") || general_ignore;
  profile.ca_bundle = select_ca_bundle(request.ca_bundle, config_ca, env.kavro_ca_bundle);
  profile.ca_bundle.ignore_ssl_warn = ignore;

  std::optional<std::string> root = request.api_url;
  if (!request.api_url) {
    Read read = get_option(file, section_name, "api_root");
    if (!read) return std::unexpected(std::move(read.error()));
    // An empty api_root in the section hides the general one, and the next line then goes to the
    // environment or the default.
    root = read->has_value() ? std::move(*read) : root_candidate;
  }
  profile.api_root = non_empty(root) ? *root : env_or_default_root(env);

  bool section_token_empty = false;
  if (token_override) {
    profile.token = token_override;
  } else {
    Read read = get_option(file, section_name, "token");
    if (!read) return std::unexpected(std::move(read.error()));
    // Without a token key the result ends here, before username is read. An empty token key goes
    // on instead: with "token =" the environment's token is used, token_from_config is false, and
    // username still counts.
    if (!read->has_value()) {
      profile.token = env.kavro_token;
      return profile;
    }
    profile.token = std::move(*read);
    profile.token_from_config = !profile.token->empty();
    section_token_empty = profile.token->empty();
  }

  Read username = get_option(file, section_name, "username");
  if (!username) return std::unexpected(std::move(username.error()));
  if (section_token_empty) profile.token = env.kavro_token;
  // The app:cli options are read just for a profile with a username, so bad values there do not
  // affect the others.
  if (!username->has_value()) return profile;

  Read striped = get_option(file, kAppCli, "striped");
  if (!striped) return std::unexpected(std::move(striped.error()));
  if (striped->has_value()) {
    // Unlike in read_flag, a text that is not a boolean fails the call.
    auto flag = parse_bool(**striped);
    if (!flag) return std::unexpected(std::move(flag.error()));
    profile.striped = *flag;
  }

  Read prompt_lines = get_option(file, kAppCli, "prompt_lines");
  if (!prompt_lines) return std::unexpected(std::move(prompt_lines.error()));
  if (prompt_lines->has_value()) {
    auto lines = parse_i64(**prompt_lines);
    if (!lines) {
      return std::unexpected(fmt::format("invalid app:cli prompt_lines `{}`: {}", **prompt_lines, lines.error()));
    }
    profile.prompt_lines = *lines;
  }

  // Set last, so a result carries its name and username together, after the checks above have
  // passed.
  profile.name = std::move(name);
  profile.username = std::move(*username);
  return profile;
}

// Keeps the order of the file. One username that cannot be expanded fails the whole list.
std::expected<std::vector<std::pair<std::string, std::string>>, std::string> list_profiles(const ConfigFile& file) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const ConfigSection& s : file.sections) {
    if (!s.name || !s.name->starts_with("profile:")) continue;
    Read username = get_option(file, *s.name, "username");
    if (!username) return std::unexpected(std::move(username.error()));
    // 8 is the length of "profile:", so "profile:work" is listed as "work". A profile without a
    // username gets an empty text.
    out.emplace_back(s.name->substr(8), username->value_or(std::string()));
  }
  return out;
}

}  // namespace kavro::services::config
