/*
 * Fixes, for each kind of ConfigError, its tag number, the message shown to users and the
 * diagnostic text. The rows follow tag order from 0 to 9, so reordering the kinds breaks the test.
 */
#include "services/config/error.hpp"

#include <gtest/gtest.h>

namespace kavro::services::config {
namespace {

using E = ConfigError;

TEST(ConfigError, DisplayAndDiagnosticTextsInTagOrder) {
  struct Case {
    ConfigError error;
    std::size_t tag;
    std::string display;
    std::string debug;
  };
  // SyntaxError has two rows under tag 8, with and without a path: the message drops "(in ...)",
  // and the diagnostic text shows Some or None. Line breaks and quotes stay raw in the message but
  // are escaped in the diagnostic text, which therefore fits on one line.
  const std::vector<Case> cases = {
      {{E::InvalidTimeFmt{"Time"}}, 0, "Invalid time format: Time (`none`, `time`, `full`)", "InvalidTimeFmt(\"Time\")"},
      {{E::NoApiRoot{}}, 1, "No api_root", "NoApiRoot"},
      {{E::NoConfigDir{}}, 2, "No home or config directory found on this system", "NoConfigDir"},
      {{E::NoGeneral{}}, 3, "No general section", "NoGeneral"},
      {{E::NoDefaultProfile{}}, 4, "No default profile", "NoDefaultProfile"},
      {{E::NoProfile{"work"}}, 5, "No profile work", "NoProfile(\"work\")"},
      {{E::NoToken{}}, 6, "No token", "NoToken"},
      {{E::NotFound{"/c/kavro.conf"}}, 7, "Could not find /c/kavro.conf", "NotFound(\"/c/kavro.conf\")"},
      {{E::SyntaxError{"/c/k.conf", "bad"}}, 8, "Syntax error (in /c/k.conf): bad",
       "SyntaxError(Some(\"/c/k.conf\"), \"bad\")"},
      {{E::SyntaxError{std::nullopt, "line 1\n\"x\""}}, 8, "Syntax error: line 1\n\"x\"",
       "SyntaxError(None, \"line 1\\n\\\"x\\\"\")"},
      {{E::WriteError{"/c/k.conf", "denied"}}, 9, "Could not create /c/k.conf: denied",
       "WriteError(\"/c/k.conf\", \"denied\")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.tag(), c.tag) << c.display;
    EXPECT_EQ(to_string(c.error), c.display);
    EXPECT_EQ(debug_string(c.error), c.debug);
  }
}

}  // namespace
}  // namespace kavro::services::config
