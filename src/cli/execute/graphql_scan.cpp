/*
 * Scans the document once, tracking brace depth and whether the next top-level name opens a
 * definition. It does not check the grammar, so malformed text still gets an answer.
 */
#include "cli/execute/graphql_scan.hpp"

#include <cstddef>

namespace kavro::cli::execute {
namespace {

bool name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool name_char(char c) { return name_start(c) || (c >= '0' && c <= '9'); }

}  // namespace

bool graphql_has_mutation(std::string_view doc) {
  std::size_t depth = 0;
  bool expect_definition = true;
  std::size_t i = 0;
  const std::size_t n = doc.size();
  while (i < n) {
    const char c = doc[i];
    if (c == '{') {
      ++depth;
      expect_definition = false;
      ++i;
    } else if (c == '}') {
      // In "query A { mutation } mutation B { x }" the inner name sits at depth 1 and is passed
      // over; this brace then expects a definition again, so the second "mutation" counts. A stray
      // brace at depth 0 must not decrement the unsigned depth.
      if (depth <= 1) expect_definition = true;
      if (depth > 0) --depth;
      ++i;
    } else if (c == '#') {
      while (i < n && doc[i] != '\n' && doc[i] != '\r') ++i;
      if (i >= n) return false;
    } else if (c == '"') {
      // Tested before the plain string, which would take the first two quotes for an empty string.
      if (doc.substr(i, 3) == "\"\"\"") {
        i += 3;
        for (;;) {
          if (i >= n) return false;
          // An escaped triple quote is four characters and does not end the block.
          if (doc[i] == '\\' && doc.substr(i + 1, 3) == "\"\"\"") {
            i += 4;
          } else if (doc.substr(i, 3) == "\"\"\"") {
            i += 3;
            break;
          } else {
            ++i;
          }
        }
      } else {
        ++i;
        while (i < n && doc[i] != '"') i += doc[i] == '\\' ? 2 : 1;
        if (i >= n) return false;
        ++i;
      }
    } else if (name_start(c)) {
      const std::size_t start = i;
      while (i < n && name_char(doc[i])) ++i;
      if (depth == 0 && expect_definition) {
        if (doc.substr(start, i - start) == "mutation") return true;
        expect_definition = false;
      }
    } else {
      ++i;
    }
  }
  return false;
}

}  // namespace kavro::cli::execute
