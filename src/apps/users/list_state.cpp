/*
 * Applies backend events and user actions to a UsersState, and asks a Host for whatever reaches
 * outside it. Requests leave through Host::send_request and their answers come back through
 * apply_event, where an overload of on for each event updates the rows or one section of the open
 * profile. Actions go through apply_action, and whether a profile is open decides who handles
 * them. Account rows are replaced through set_users, whose version bump makes row_measures measure
 * again. Closing a profile takes two steps, because set_users and close_profile reset only the
 * state: the caller must then run close_children to drop the hosted views.
 */
#include "apps/users/list_state.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "common/ui/text.hpp"
#include "platform/text/ascii.hpp"
#include "view_contract/resource_views.hpp"

namespace kavro::apps::users::state {
namespace {

using platform::text::equals_ignoring_ascii_case;
using platform::text::to_ascii_lower;

using view_contract::ActionId;

void reset_status(UsersState& state) { state.status().reset(); }

// False when no profile is open, so a late answer for a closed or different profile changes no
// section.
bool profile_matches(const UsersState& state, std::string_view author) {
  return state.profile && equals_ignoring_ascii_case(state.profile->username, author);
}

// The list's own actions; the list window takes its moves, search, marks and cards first.
void list_action(UsersState& state, Host& host, ActionId action) {
  view_contract::ListModel& model = state.model();
  switch (action) {
    case ActionId::Refresh:
      model.marked.clear();
      reset_status(state);
      // Sent after the status is reset, so the failure message is not wiped. The marks are gone
      // even when the request fails.
      if (!host.send_request(UsersRequest{UsersRequest::LoadUsers{}})) state.status() = "User service is unavailable";
      break;
    case ActionId::UserInvite:
      if (std::vector<std::string> names = model.bulk_targets(); !names.empty()) host.invite(std::move(names));
      break;
    case ActionId::UserOpen:
      // In a member context the account opens as a nested view, and this view's own profile stays
      // closed.
      if (state.member_context) {
        if (const UserRow* selected = selected_user(state)) host.open_member_view(*selected);
        break;
      }
      // The profile is tested rather than the returned pair: an account with no permitted kind
      // still gets its profile, only with nothing to show in it. With no row selected neither
      // exists and nothing happens.
      if (auto first = open_profile(state); state.profile) {
        close_children(state, host);
        // Set after close_children, which clears this flag.
        state.profile_opened = true;
        if (first) show_kind(state, host, first->first, first->second);
      }
      break;
    default:
      break;
  }
}

// Needs an open profile, which apply_action checks before calling.
void profile_action(UsersState& state, Host& host, ActionId action) {
  ProfilePage& profile = *state.profile;
  const KindSection& section = profile.section();
  const std::optional<std::size_t> at = state.section_list().selected_row();
  const UserResource* selected = at ? &section.resources[*at] : nullptr;
  switch (action) {
    // Forced, so a section that is already loaded is fetched again; one still loading is left
    // alone.
    case ActionId::Refresh: request_resources(state, host, profile.username, profile.kind, true); break;
    case ActionId::UserOpen:
      // A kind without a view of its own (images) is previewed from the profile's list.
      if (!view_contract::view_of(profile.kind) && selected) {
        state.preview = ResourcePreview{*selected, profile.username, profile.kind};
      }
      break;
    default:
      break;
  }
}

// ---- Events, one overload each ----

void on(UsersState& state, Host&, UsersEvent::UsersLoading&) {
  state.model().loading = true;
}

// The rows already listed stay as they were; only the loading flag and the status change.
void on(UsersState& state, Host&, UsersEvent::UsersFailed& e) {
  state.model().loading = false;
  state.status() = std::move(e.message);
}

void on(UsersState& state, Host&, UsersEvent::ResourcesLoading& e) {
  if (profile_matches(state, e.author)) {
    KindSection& section = state.profile->sections[domain::accounts::index_of(e.kind)];
    // While this is set, request_resources sends no second request for the kind; ResourcesLoaded
    // or ResourcesFailed clears it.
    section.loading = true;
    section.error.reset();
  }
}

void on(UsersState& state, Host&, UsersEvent::ResourcesLoaded& e) {
  std::vector<UserResource> resources = std::move(e.resources);
  if (state.member_context && !resources.empty()) {
    // The backend leaves the owner empty: the key names the profile's account, so
    // that the member's own resources are found in the context's owner/id keys.
    const auto& keys = state.member_context->kind_keys[domain::accounts::index_of(e.kind)];
    // A resource stays if its exact key is in the context, or if a key has the same id and an
    // owner differing only in ASCII case. With author "Ann", an empty owner and id "7", "Ann/7" is
    // looked up first; failing that, the key "ann/7" splits at its first slash into "ann" and "7"
    // and still matches.
    std::erase_if(resources, [&](const UserResource& r) {
      const std::string& owner = r.owner.empty() ? e.author : r.owner;
      if (keys.contains(fmt::format("{}/{}", owner, r.id))) return false;
      for (const std::string& key : keys) {
        const auto slash = key.find('/');
        if (slash != std::string::npos && key.substr(slash + 1) == r.id &&
            equals_ignoring_ascii_case(std::string_view(key).substr(0, slash), owner)) {
          return false;
        }
      }
      return true;
    });
  }
  if (profile_matches(state, e.author)) {
    KindSection& section = state.profile->sections[domain::accounts::index_of(e.kind)];
    // The section's list counts its rows through a callback on this vector, so the new resources
    // must be in place before the selection is clamped.
    section.resources = std::move(resources);
    // The cursor keeps its place, and the cards of resources still listed stay unfolded.
    view_contract::ListModel& list = state.sections[domain::accounts::index_of(e.kind)];
    list.rows_replaced();
    list.clamp_selection();
    section.loading = false;
    section.loaded = true;
    section.error.reset();
  }
}

void on(UsersState& state, Host&, UsersEvent::ResourcesFailed& e) {
  if (profile_matches(state, e.author)) {
    KindSection& section = state.profile->sections[domain::accounts::index_of(e.kind)];
    section.loading = false;
    // A failure counts as loaded too, so merely returning to the section does not ask again; a
    // forced request does. Resources from an earlier load are kept.
    section.loaded = true;
    section.error = std::move(e.message);
  }
}

void on(UsersState& state, Host& host, UsersEvent::UsersLoaded& e) {
  state.capped = e.capped;
  std::vector<UserRow> rows = std::move(e.users);
  // Taken out of the state at once, so a target is tried against one catalogue only, found or not.
  std::optional<std::string> target = std::exchange(state.target_user, std::nullopt);
  if (target) {
    auto named = [&](const UserRow& r) { return equals_ignoring_ascii_case(r.username, *target); };
    if (std::none_of(rows.begin(), rows.end(), named)) {
      auto current = std::find_if(state.users().begin(), state.users().end(), named);
      // A target missing from the new catalogue keeps its old row, copied here before set_users
      // replaces the rows. If it was not listed before either, no profile is opened for it.
      if (current != state.users().end()) rows.push_back(*current);
    }
  }
  if (state.member_context) {
    const MemberContext& context = *state.member_context;
    std::erase_if(rows, [&](const UserRow& r) { return !member_context_has_user(context, r.username); });
    // Members the catalogue did not return are added from the context's own rows, so the list
    // holds every member.
    for (const auto& [key, member] : context.members) {
      const bool listed = std::any_of(rows.begin(), rows.end(), [&](const UserRow& r) {
        return equals_ignoring_ascii_case(r.username, key);
      });
      if (!listed) rows.push_back(member.row);
    }
    for (UserRow& row : rows) {
      const std::string prefix = to_ascii_lower(row.username) + "/";
      for (const services::resource_catalog::ResourceKind& kind : services::resource_catalog::kResourceKinds) {
        // The catalogue's totals give way to counts of the resources within the context.
        row.counts[domain::accounts::index_of(kind.kind)] = count_scoped_keys(context, prefix, kind.kind);
      }
    }
  }
  // Noted beforehand because set_users may reset the profile but has no Host with which to drop
  // its hosted views.
  const bool had_profile = state.profile.has_value();
  set_users(state, std::move(rows));
  if (target) {
    const auto visible = visible_users(state);
    for (std::size_t pos = 0; pos < visible.size(); ++pos) {
      if (!equals_ignoring_ascii_case(state.users()[visible[pos]].username, *target)) continue;
      // The cursor is a position among the visible rows, not an index into users(): with visible
      // rows {4, 9} and the target at row 9, selected becomes 1. A target hidden by the search or
      // filters is not found here, and its profile is not opened.
      state.model().selected = pos;
      state.model().clamp_selection();
      close_children(state, host);
      auto first = open_profile(state);
      state.profile_opened = true;
      if (first) show_kind(state, host, first->first, first->second);
      break;
    }
  }
  // Skipped when the target's profile was just opened, so the children opened for it survive.
  if (had_profile && !state.profile) close_children(state, host);
}

}  // namespace

// The callbacks capture this, so the object has to stay at its address, and the deleted copy
// operations keep it there. An unfolded account takes 1 + kCardLines, that is 10 lines.
UsersState::UsersState()
    : list({.key = [](const UserRow& row) { return row.username; },
            .search_text = row_search_text,
            .filter_record = row_filter_record,
            .expanded_height = 1 + kCardLines,
            .revision = [this] { return rows_version; },
            .rows_revision = [this] { return rows_version; }}) {
  sections.reserve(kKinds);
  for (std::size_t kind = 0; kind < kKinds; ++kind) {
    view_contract::ListCallbacks resources;
    // Without a profile the section counts no rows. The key callback below does not check for one,
    // so it may be called only with an index under this count.
    resources.count = [this, kind] { return profile ? profile->sections[kind].resources.size() : 0; };
    resources.key = [this, kind](std::size_t i) { return profile->sections[kind].resources[i].id; };
    resources.expanded_height = kResourceCardHeight;
    // Whether a section is loading is tracked in the profile's KindSection, so the list's own flag
    // is switched off.
    sections.emplace_back(std::move(resources)).loading = false;
  }
}

// Measures again when the version or the number of rows differs from the last pass. The first call
// always measures, as measured_version starts at the largest value and rows_version at 0. The
// returned reference holds current figures until the rows are next replaced.
const std::vector<RowMeasure>& row_measures(const UsersState& state) {
  if (state.measured_version == state.rows_version && state.measures.size() == state.users().size()) {
    return state.measures;
  }
  state.measures.clear();
  state.measures.reserve(state.users().size());
  for (const UserRow& row : state.users()) {
    RowMeasure m;
    auto cells = [](std::string_view text) { return static_cast<std::uint32_t>(common::ui::safe_cells(text)); };
    m.username_cells = 1 + cells(row.username);
    m.name_cells = cells(common::ui::collapse_whitespace(row.name));
    // Counts decimal digits, with 0 counting as one: 1234 becomes 123, 12 and 1, giving 4.
    auto digits = [](std::uint64_t n) {
      std::uint8_t d = 1;
      while (n >= 10) {
        n /= 10;
        ++d;
      }
      return d;
    };
    const std::uint64_t social[RowMeasure::kSocialDigits] = {row.orgs, row.groups, row.connections, row.followers,
                                                             row.following_count};
    for (std::size_t k = 0; k < RowMeasure::kSocialDigits; ++k) m.digits[k] = digits(social[k]);
    for (std::size_t k = 0; k < services::resource_catalog::kCountedKinds.size(); ++k) {
      // Counted kinds follow the five social figures, so the kind at position k has its digits at
      // 5 + k.
      m.digits[RowMeasure::kSocialDigits + k] = digits(row.count(services::resource_catalog::kCountedKinds[k]));
    }
    state.measures.push_back(std::move(m));
  }
  state.measured_version = state.rows_version;
  return state.measures;
}

std::vector<std::size_t> visible_users(const UsersState& state) { return state.model().visible_rows(); }

const UserRow* selected_user(const UsersState& state) { return state.list.selected(); }

void clamp_selection(UsersState& state) { state.model().clamp_selection(); }

void set_users(UsersState& state, std::vector<UserRow> rows) {
  std::stable_sort(rows.begin(), rows.end(),
                   [&](const UserRow& a, const UserRow& b) { return compare_rows(a, b, state.me); });
  // Collected before the rows are moved into the list, for the profile check at the end.
  std::set<std::string, std::less<>> names;
  for (const UserRow& row : rows) names.insert(row.username);
  // The kit keeps the cursor on its account where it is still listed and drops the marks
  // and cards of accounts that left; it takes the account's key before the version moves.
  state.list.replace_rows(std::move(rows));
  ++state.rows_version;
  if (!state.outcome_held) reset_status(state);
  if (state.profile && !names.contains(state.profile->username)) state.profile.reset();
}

// Null when no profile is open or its account is not listed. The pointer leads into the list's
// rows and must not be kept across set_users.
const UserRow* profile_user(const UsersState& state) {
  if (!state.profile) return nullptr;
  for (const UserRow& row : state.users()) {
    if (equals_ignoring_ascii_case(row.username, state.profile->username)) return &row;
  }
  return nullptr;
}

// Opens a profile for the selected account and returns the name and kind the caller should pass to
// show_kind. With no selection it returns nothing and leaves any open profile untouched.
std::optional<std::pair<std::string, Kind>> open_profile(UsersState& state) {
  const UserRow* row = selected_user(state);
  if (!row) return std::nullopt;
  const auto kinds = profile_kinds(*row, state.flags);
  // Replaces any earlier profile whole, so no section carries over resources or loaded flags from
  // another account.
  state.profile.emplace();
  for (view_contract::ListModel& section : state.sections) {
    // These lists outlive the profile, so the cursor left by the previous account is cleared here.
    section.select_key(std::nullopt);
    section.viewport = 1;
  }
  state.profile->username = row->username;
  // The kind indexes the section lists, so it needs a value even when the account has no kind to
  // show.
  state.profile->kind = kinds.empty() ? Kind::Plot : kinds.front();
  reset_status(state);
  if (kinds.empty()) return std::nullopt;
  return std::make_pair(row->username, kinds.front());
}

void close_profile(UsersState& state) { state.profile.reset(); }

void clear_child_layers(UsersState& state) {
  state.profile_opened = false;
  state.focused_kind.reset();
  state.preview.reset();
}

void close_children(UsersState& state, Host& host) {
  clear_child_layers(state);
  host.drop_children();
}

void request_resources(UsersState& state, Host& host, const std::string& author, Kind kind, bool force) {
  if (!kind_allowed(state.flags, kind)) return;
  if (state.profile) {
    const KindSection& section = state.profile->sections[domain::accounts::index_of(kind)];
    // Force overrides only the loaded flag. With no profile open there is no section to consult,
    // and the request is sent each time.
    if (section.loading || (!force && section.loaded)) return;
  }
  if (!host.send_request(UsersRequest{UsersRequest::LoadResources{author, kind}})) {
    state.status() = "User resource service is unavailable";
  }
}

void show_kind(UsersState& state, Host& host, const std::string& author, Kind kind) {
  if (!view_contract::view_of(kind)) {
    request_resources(state, host, author, kind, false);
  } else {
    host.open_kind_view(author, kind);
  }
}

void switch_kind(UsersState& state, Host& host, int step) {
  // Cleared before the checks below, so the focus and preview go even when there is no kind to
  // switch to.
  state.focused_kind.reset();
  state.preview.reset();
  const UserRow* row = profile_user(state);
  if (!row || !state.profile) return;
  const auto kinds = profile_kinds(*row, state.flags);
  if (kinds.empty()) return;
  std::size_t at = 0;
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    if (kinds[i] == state.profile->kind) at = i;
  }
  const std::size_t n = kinds.size();
  // Only the sign of step counts, and zero moves forward. Adding n keeps the unsigned index from
  // going below zero: with n = 3 and at = 0, a step back gives (0 + 3 - 1) % 3 = 2, the last kind.
  const std::size_t next = step < 0 ? (at + n - 1) % n : (at + 1) % n;
  state.profile->kind = kinds[next];
  const std::string author = state.profile->username;
  show_kind(state, host, author, kinds[next]);
}

// Needs an open profile. The handlers hold references to the state, the host and the section
// current at this call, so the list must be made anew once the kind changes.
view_contract::PageList section_keys(UsersState& state, Host& host) {
  view_contract::ListModel& section = state.section_list();
  view_contract::PageList list = view_contract::page_list(section);
  list.left = nullptr;
  list.right = nullptr;
  list.search = nullptr;
  list.mark = nullptr;
  list.select = [&section] {
    if (!section.collapse_selected()) section.expand_selected();
  };
  list.back = [&state, &host, &section] {
    // Each press folds at most one card, since the first fold that succeeds ends the handler; the
    // profile closes only when neither finds one.
    if (section.collapse_selected() || section.collapse_latest()) return;
    close_profile(state);
    close_children(state, host);
  };
  list.focus = [&state, &host](view_contract::PageFocus to) {
    if (to == view_contract::PageFocus::Left) switch_kind(state, host, -1);
    if (to == view_contract::PageFocus::Right) switch_kind(state, host, 1);
  };
  return list;
}

// The event is taken by value, so the handlers can move its rows and messages out.
void apply_event(UsersState& state, Host& host, UsersEvent event) {
  // One overload per event: an event without one does not compile.
  std::visit([&](auto& e) { on(state, host, e); }, event.value);
}

// The same action can differ by layer: Refresh reloads the current section when a profile is open,
// and the whole account list otherwise.
void apply_action(UsersState& state, Host& host, ActionId action) {
  if (state.profile) {
    profile_action(state, host, action);
  } else {
    list_action(state, host, action);
  }
}

}  // namespace kavro::apps::users::state
