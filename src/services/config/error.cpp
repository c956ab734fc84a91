/*
 * Words a ConfigError in two ways: to_string gives the sentence shown to users, and debug_string
 * gives the alternative's name with its fields. Both visit error.value with one lambda per
 * alternative, so a new kind of error needs a case in each before the code compiles.
 */
#include "services/config/error.hpp"

#include <fmt/format.h>

#include "common/debug_text.hpp"

namespace kavro::services::config {

namespace {

// Joins several lambdas into one callable for std::visit. The using declaration puts their call
// operators into one overload set, so the argument type picks the lambda; without it the lookup
// across the bases would be ambiguous.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Lets Overloaded{...} take its template arguments from the lambdas, whose types cannot be written
// out.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

using common::debug_quoted;

}  // namespace

std::string to_string(const ConfigError& error) {
  using E = ConfigError;
  // std::visit needs the same return type from each lambda, which is why fixed texts are wrapped
  // in std::string.
  return std::visit(
      Overloaded{
          [](const E::InvalidTimeFmt& e) { return fmt::format("Invalid time format: {} (`none`, `time`, `full`)", e.value); },
          [](const E::NoApiRoot&) { return std::string("No api_root"); },
          [](const E::NoConfigDir&) { return std::string("No home or config directory found on this system"); },
          [](const E::NoGeneral&) { return std::string("No general section"); },
          [](const E::NoDefaultProfile&) { return std::string("No default profile"); },
          [](const E::NoProfile& e) { return fmt::format("No profile {}", e.name); },
          [](const E::NoToken&) { return std::string("No token"); },
          [](const E::NotFound& e) { return fmt::format("Could not find {}", e.path.string()); },
          [](const E::SyntaxError& e) {
            // The path is optional: message "bad" gives "Syntax error (in a.conf): bad" with path
            // a.conf, and "Syntax error: bad" without one.
            std::string where = e.path ? fmt::format(" (in {})", e.path->string()) : std::string();
            return fmt::format("Syntax error{}: {}", where, e.message);
          },
          [](const E::WriteError& e) { return fmt::format("Could not create {}: {}", e.path.string(), e.message); },
      },
      error.value);
}

std::string debug_string(const ConfigError& error) {
  using E = ConfigError;
  return std::visit(
      Overloaded{
          [](const E::InvalidTimeFmt& e) { return fmt::format("InvalidTimeFmt({})", debug_quoted(e.value)); },
          [](const E::NoApiRoot&) { return std::string("NoApiRoot"); },
          [](const E::NoConfigDir&) { return std::string("NoConfigDir"); },
          [](const E::NoGeneral&) { return std::string("NoGeneral"); },
          [](const E::NoDefaultProfile&) { return std::string("NoDefaultProfile"); },
          [](const E::NoProfile& e) { return fmt::format("NoProfile({})", debug_quoted(e.name)); },
          [](const E::NoToken&) { return std::string("NoToken"); },
          [](const E::NotFound& e) { return fmt::format("NotFound({})", debug_quoted(e.path.string())); },
          [](const E::SyntaxError& e) {
            // Some(...) and None keep an absent path distinct from an empty one, a difference that
            // matters when reading a log or a failed test.
            std::string path = e.path ? fmt::format("Some({})", debug_quoted(e.path->string())) : std::string("None");
            return fmt::format("SyntaxError({}, {})", path, debug_quoted(e.message));
          },
          [](const E::WriteError& e) {
            return fmt::format("WriteError({}, {})", debug_quoted(e.path.string()), debug_quoted(e.message));
          },
      },
      error.value);
}

}  // namespace kavro::services::config
