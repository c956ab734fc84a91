#pragma once
// Environment variables changed for one scope and put back after it, so that no test
// leaves its settings to the tests that run after it in the same process.
#include <stdlib.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kavro::testing {

// Sets (or unsets) environment variables for one scope and restores them after.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(ScopedEnv&& other) noexcept : saved_(std::move(other.saved_)) { other.saved_.clear(); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ScopedEnv& set(const char* name, const std::optional<std::string>& value) {
    const char* old = std::getenv(name);
    saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    apply(name, value);
    return *this;
  }
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) apply(it->name.c_str(), it->value);
  }

 private:
  static void apply(const char* name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  struct Saved {
    std::string name;
    std::optional<std::string> value;
  };
  std::vector<Saved> saved_;
};

// Every spelling of the proxy variables that libcurl or the client would read.
inline constexpr const char* kProxyVariables[] = {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy",
                                                  "ALL_PROXY",  "all_proxy",  "NO_PROXY",    "no_proxy"};

// Requests from the tests go straight to the loopback peers whatever the machine's
// proxy settings are.
inline void clear_proxy_environment() {
  for (const char* name : kProxyVariables) ::unsetenv(name);
}

}  // namespace kavro::testing
