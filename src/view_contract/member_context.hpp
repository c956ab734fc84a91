#pragma once
// The account records a container hands to a hosted users view (Hosting::members), under
// the contract's names.
#include "domain/accounts/records.hpp"

namespace kavro::view_contract {

using domain::accounts::index_of;
using domain::accounts::MemberContext;
using domain::accounts::MemberEntry;
using domain::accounts::UserRow;

}  // namespace kavro::view_contract
