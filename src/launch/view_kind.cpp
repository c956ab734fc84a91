/*
 * Maps each view kind to its short code and binding scope through one constant table, with a
 * fallback for an index outside it.
 */
#include "launch/view_kind.hpp"

#include <array>

namespace kavro::apps::view_contract {
namespace {

struct KindRow {
  std::string_view code;
  std::string_view scope;
};

// The position is the lookup key: a row must sit at its kind's index_of value. Kinds may share a
// scope, as four do with "plots".
constexpr std::array<KindRow, kViewKindCount> kKinds = {{
    {"m", "global"},
    {"pc", "computers"},
    {"jb", "jobs"},
    {"pl", "plots"},
    {"gr", "plots"},
    {"do", "plots"},
    {"ma", "plots"},
    {"sp", "spaces"},
    {"rp", "repos"},
    {"u", "users"},
    {"e", "explorer"},
    {"o", "organisations"},
}};

}  // namespace

std::string_view short_code(ViewKind kind) {
  const std::size_t i = index_of(kind);
  return i < kKinds.size() ? kKinds[i].code : std::string_view{};
}

std::string_view binding_scope(ViewKind kind) {
  const std::size_t i = index_of(kind);
  return i < kKinds.size() ? kKinds[i].scope : std::string_view{"global"};
}

}  // namespace kavro::apps::view_contract
