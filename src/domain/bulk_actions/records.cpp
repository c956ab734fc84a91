#include "domain/bulk_actions/records.hpp"

#include <array>

namespace kavro::domain::bulk_actions {

namespace {

constexpr std::array<std::string_view, 9> kKindSegments = {"computers", "jobs",   "plots", "grids", "mails",
                                                           "docs",      "spaces", "repos", "users"};

}  // namespace

std::string_view kind_segment(TargetKind kind) {
  const auto i = static_cast<std::size_t>(kind);
  return i < kKindSegments.size() ? kKindSegments[i] : kKindSegments[0];
}

std::string_view area_segment(TargetKind kind) {
  const auto i = static_cast<std::uint8_t>(kind);
  return i >= 2 && i <= 5 ? "vis" : "code";
}

int role_rank(std::string_view role) {
  if (role == "founder") return 4;
  if (role == "admin") return 3;
  if (role == "superuser") return 2;
  if (role == "member") return 1;
  return 0;
}

}  // namespace kavro::view_parts::bulk_actions
