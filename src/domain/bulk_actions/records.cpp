/*
 * Turns a group role's name into a number that grows with the authority it carries.
 */
#include "domain/bulk_actions/records.hpp"

namespace kavro::domain::bulk_actions {

int role_rank(std::string_view role) {
  if (role == "founder") return 4;
  if (role == "admin") return 3;
  if (role == "superuser") return 2;
  if (role == "member") return 1;
  return 0;
}

}  // namespace kavro::domain::bulk_actions
