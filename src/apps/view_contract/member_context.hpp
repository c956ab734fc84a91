#pragma once
// The account records a container hands to a hosted users view (Hosting::members), under
// the contract's names.
#include "apps/accounts/records.hpp"

namespace kavro::apps::view_contract {

using accounts::index_of;
using accounts::MemberContext;
using accounts::MemberEntry;
using accounts::UserRow;

}  // namespace kavro::apps::view_contract
