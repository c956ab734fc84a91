/*
 * Maps view kinds to their short codes and key binding scopes through one table, and visual kinds
 * to view kinds and codes through switches. Each lookup has a fallback for a value outside its
 * range.
 */
#include "apps/view_contract/view_kind.hpp"

#include <array>

namespace kavro::apps::view_contract {
namespace {

struct KindRow {
  std::string_view code;
  std::string_view scope;
};

// Looked up by index_of(kind), so the order of the rows must follow that numbering; a row out of
// place silently gives a kind another one's code and scope.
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

ViewKind visual_view_kind(VisualKind visual_kind) {
  switch (visual_kind) {
    case VisualKind::Plots: return ViewKind::Plots;
    case VisualKind::Grids: return ViewKind::Grids;
    case VisualKind::Mails: return ViewKind::Mails;
    case VisualKind::Docs: return ViewKind::Docs;
  }
  // Reached only by a value that is none of the four enumerators, such as one cast from an
  // integer.
  return ViewKind::Plots;
}

std::string_view visual_short_code(VisualKind visual_kind) {
  switch (visual_kind) {
    case VisualKind::Plots: return "pl";
    case VisualKind::Grids: return "gr";
    case VisualKind::Mails: return "ma";
    case VisualKind::Docs: return "do";
  }
  return "vis";
}

}  // namespace kavro::apps::view_contract
