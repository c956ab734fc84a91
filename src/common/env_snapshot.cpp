/*
 * Collects the settings the program takes from its environment into one struct, with the account
 * database standing in for a missing home directory.
 */
#include "common/env_snapshot.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/text.hpp"

namespace kavro::common {

namespace {

// A variable set to nothing counts as unset here, whereas text_var keeps the empty string.
std::optional<std::filesystem::path> path_var(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::filesystem::path(value);
}

std::optional<std::string> text_var(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  std::string text(value);
  if (!platform::text::is_valid_utf8(text)) return std::nullopt;
  return text;
}

}  // namespace

std::optional<std::filesystem::path> account_home_dir() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* result = nullptr;
  // ERANGE means the buffer was too small, so it doubles and retries until it reaches 1 MiB. A
  // failed lookup or an unknown user leaves result null.
  while (::getpwuid_r(::geteuid(), &entry, buf.data(), buf.size(), &result) == ERANGE && buf.size() < (1u << 20)) {
    buf.resize(buf.size() * 2);
  }
  if (!result || !result->pw_dir || !*result->pw_dir) return std::nullopt;
  // pw_dir points into buf, so the path must copy it before returning.
  return std::filesystem::path(result->pw_dir);
}

EnvSnapshot EnvSnapshot::capture() {
  EnvSnapshot env;
  env.home = path_var("HOME");
  if (!env.home) env.home = account_home_dir();
  env.xdg_config_home = path_var("XDG_CONFIG_HOME");
  env.local_app_data = path_var("LOCALAPPDATA");
  env.app_data = path_var("APPDATA");
  env.kavro_token = text_var("KAVRO_TOKEN");
  env.kavro_api_root = text_var("KAVRO_API_ROOT");
  env.kavro_ca_bundle = text_var("KAVRO_CA_BUNDLE");
  env.windows = false;
  return env;
}

}  // namespace kavro::common
