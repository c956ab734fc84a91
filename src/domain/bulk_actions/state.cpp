/*
 * Runs the bulk-actions dialog as a small state machine and turns its finished plan into requests
 * for a worker. Submit leads from choosing to review, with side steps for naming a new group or
 * picking a role; a reviewed plan becomes requests plus one pending outcome row for each change
 * and target. Events coming back fill the catalogue or settle those rows. The handle holds the
 * catalogue, the dialog and both channels. Its catalog_requested flag prevents a second load while
 * one is under way, and is cleared when a load arrives, fails or cannot be sent.
 */
#include "domain/bulk_actions/state.hpp"

#include "common/tick_drain.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "common/colours.hpp"
#include "common/ui/line_edit.hpp"
#include "common/ui/tags.hpp"
#include "platform/text.hpp"

namespace kavro::domain::bulk_actions {

namespace {

namespace text = platform::text;
using platform::tui::Color;
namespace colours = common::colours;
namespace tag_dialog = records::tag_dialog;

std::string query_of(std::string_view input) { return text::to_ascii_lower(text::trim(input)); }

// Accepts any non-empty run of the three letters, in any order: "r", "rw" and "wx" pass, "" and
// "ro" do not.
bool is_access(std::string_view part) {
  return !part.empty() && std::all_of(part.begin(), part.end(), [](char c) { return c == 'r' || c == 'w' || c == 'x'; });
}

// Between 2 and 50 characters, and lower case only; typed input has already been lowered by
// query_of before it gets here.
bool valid_group_id(std::string_view id) {
  return id.size() >= 2 && id.size() <= 50 && std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
         });
}

bool has_tag(const BulkTarget& target, std::string_view tag) {
  return std::find(target.tags.begin(), target.tags.end(), tag) != target.tags.end();
}

// Sort position in the candidate list: organisations, their groups, user groups, then users.
int kind_rank(BulkGrantee::Kind kind) {
  switch (kind) {
    case BulkGrantee::Kind::Org:
      return 0;
    case BulkGrantee::Kind::OrgGroup:
      return 1;
    case BulkGrantee::Kind::UserGroup:
      return 2;
    case BulkGrantee::Kind::User:
      break;
  }
  return 3;
}

// Clears the typed text together with both cursors: input_cursor is the place in the text, cursor
// the selected row. A stage that starts with fresh input needs all three reset, or the old row
// would carry over.
void reset_input(BulkDialog& dialog) {
  dialog.input.clear();
  dialog.input_cursor = 0;
  dialog.cursor = 0;
}

// Recomputes the list for the current input, so the count agrees with what choosing a row would
// see.
std::size_t choice_count(const BulkActions& handle, const BulkDialog& dialog) {
  if (dialog.action == BulkActionKind::Tag) return tag_matches(handle.catalog.tags, dialog).size();
  return grantee_candidates(handle, dialog).size();
}

// The entry without a final "~" and access letters.
std::string_view share_key_part(std::string_view entry) {
  // Searches from the right, because group keys contain a "~" of their own: "+acme~ops~rw" gives
  // "+acme~ops", while "+acme~ops" stays whole since "ops" is not made of access letters.
  const auto tilde = entry.rfind('~');
  if (tilde == std::string_view::npos) return entry;
  if (is_access(entry.substr(tilde + 1))) return entry.substr(0, tilde);
  return entry;
}

// Variants are equal only when they hold the same kind of change with equal fields, so sharing
// with "@ann~r" does not match sharing with "@ann~rw".
bool same_change(const BulkChange& a, const BulkChange& b) { return a == b; }

}  // namespace

std::string_view action_title(BulkActionKind action) {
  switch (action) {
    case BulkActionKind::Tag:
      return "TAG RESOURCES";
    case BulkActionKind::Share:
      return "SHARE RESOURCES";
    case BulkActionKind::Invite:
      break;
  }
  return "INVITE USERS";
}

std::string_view kind_label(BulkGrantee::Kind kind) {
  switch (kind) {
    case BulkGrantee::Kind::User:
      return "USER";
    case BulkGrantee::Kind::UserGroup:
      return "USER GROUP";
    case BulkGrantee::Kind::Org:
      return "ORGANISATION";
    case BulkGrantee::Kind::OrgGroup:
      break;
  }
  return "ORG GROUP";
}

// Organisations and their groups share one colour; the label tells them apart.
Color kind_color(BulkGrantee::Kind kind) {
  switch (kind) {
    case BulkGrantee::Kind::User:
      return colours::kSky;
    case BulkGrantee::Kind::UserGroup:
      return colours::kTeal;
    case BulkGrantee::Kind::Org:
    case BulkGrantee::Kind::OrgGroup:
      break;
  }
  return colours::kWarning;
}

std::string_view impact_noun(BulkActionKind action) {
  switch (action) {
    case BulkActionKind::Tag:
      return "tag assignments";
    case BulkActionKind::Share:
      return "resource grants";
    case BulkActionKind::Invite:
      break;
  }
  return "memberships";
}

// ---- The handle -------------------------------------------------------------------

void report_worker_stopped(BulkActions& handle) {
  // Clearing the flag lets a later open try the load again, where otherwise it would wait for an
  // answer that cannot come.
  handle.catalog_requested = false;
  if (handle.dialog) handle.dialog->notice = std::string(kWorkerStopped);
}

void set_current_user(BulkActions& handle, std::string_view user) {
  if (user == handle.user) return;
  handle.user = std::string(user);
  const bool sent = handle.requests.send(SetUser{handle.user});
  // Worked out before the lines below wipe the old state. A new user gets a fresh catalogue only
  // if one was loaded, on its way, or needed by an open dialog; otherwise the load waits for the
  // next open.
  const bool wanted = handle.catalog_requested || handle.catalog_loaded || handle.dialog.has_value();
  handle.catalog = BulkCatalog{};
  handle.catalog_loaded = false;
  handle.catalog_requested = wanted;
  // If SetUser did not get through, a load request is not attempted.
  if (!sent) {
    report_worker_stopped(handle);
    return;
  }
  if (wanted && !handle.requests.send(LoadCatalog{})) report_worker_stopped(handle);
}

namespace {

// One overload per event, so an event added to BulkEvent fails to compile until it is
// applied.
void on(BulkActions& handle, CatalogLoaded& loaded) {
  // An answer for an earlier user may still arrive after a switch; taking it would show that
  // user's groups to the new one.
  if (loaded.user != handle.user) return;
  std::string warnings;
  for (const std::string& w : loaded.catalog.warnings) {
    if (!warnings.empty()) warnings += " · ";
    warnings += w;
  }
  // Read, like the joined text above, before the catalogue is moved away on the next line.
  const bool warned = !loaded.catalog.warnings.empty();
  handle.catalog = std::move(loaded.catalog);
  handle.catalog_loaded = true;
  handle.catalog_requested = false;
  if (handle.dialog && warned) handle.dialog->notice = std::move(warnings);
}

void on(BulkActions& handle, CatalogFailed& failed) {
  // A failure for another user is stale and ignored, except when the request channel is closed:
  // then it is taken whatever user it names, and the waiting flag is cleared.
  if (failed.user != handle.user && !handle.requests.is_closed()) return;
  handle.catalog_requested = false;
  if (handle.dialog) handle.dialog->notice = std::move(failed.error);
}

void on(BulkActions& handle, BatchFinished& batch) {
  if (handle.dialog) {
    for (BulkOutcome& row : handle.dialog->outcomes) {
      // Several batches can be under way for the same targets, so a target id alone is not enough:
      // the row must belong to this batch's change as well.
      if (!same_change(row.change, batch.change)) continue;
      if (std::find(batch.succeeded.begin(), batch.succeeded.end(), row.target_id) != batch.succeeded.end()) {
        row.status = BulkOutcome::Status::Done;
        row.error.clear();
        continue;
      }
      auto failure = std::find_if(batch.failed.begin(), batch.failed.end(),
                                  [&](const BulkFailure& f) { return f.id == row.target_id; });
      // A target in neither list leaves its row as it was.
      if (failure != batch.failed.end()) {
        row.status = BulkOutcome::Status::Failed;
        row.error = failure->error;
      }
    }
  }
  // Kept even when no dialog is open. This comes last because the loop above still reads the batch
  // that is moved here.
  handle.finished_batches.push_back(std::move(batch));
}

}  // namespace

// Takes the event by value and passes it on as an lvalue, so the handlers may move the catalogue
// or error text out of it.
void apply_event(BulkActions& handle, BulkEvent event) {
  std::visit([&handle](auto& e) { on(handle, e); }, event);
}

// The shared drain receives the tick's budget and the wake handle; each event it yields goes
// through apply_event.
bool drain_events(BulkActions& handle, common::responsiveness::TickBudget& budget) {
  return common::responsiveness::drain_events(handle.events, budget, handle.wake,
                                      [&](BulkEvent&& event) { apply_event(handle, std::move(event)); });
}

void open(BulkActions& handle, BulkActionKind action, std::vector<BulkTarget> targets) {
  // With no targets, a dialog that is already open stays untouched.
  if (targets.empty()) return;
  BulkDialog dialog;
  dialog.targets = std::move(targets);
  dialog.action = action;
  // Placed in the handle before the request is sent, so that a stopped worker has a dialog to show
  // its notice in.
  handle.dialog = std::move(dialog);
  if (!handle.catalog_loaded && !handle.catalog_requested) {
    handle.catalog_requested = true;
    if (!handle.requests.send(LoadCatalog{})) report_worker_stopped(handle);
  }
}

void drop(BulkActions& handle) {
  // Must be sent before the next line replaces the sender, after which the worker could no longer
  // be reached.
  handle.requests.send(Shutdown{});
  handle.requests = RequestSender{};
  handle.events = EventReceiver{};
  handle.wake = platform::runtime::WakeHandle{};
  handle.catalog = BulkCatalog{};
  handle.dialog.reset();
  handle.finished_batches.clear();
}

// ---- Choices --------------------------------------------------------------------------

std::optional<BulkGrantee> typed_target(std::string_view input) {
  const std::string query = query_of(input);
  if (query.empty() || (query[0] != '@' && query[0] != '+')) return std::nullopt;
  const char prefix = query[0];
  std::vector<std::string> parts;
  std::string_view rest = std::string_view(query).substr(1);
  // Splits at every "~" and keeps empty parts, so "@ann~" gives "ann" and "".
  for (;;) {
    const auto tilde = rest.find('~');
    parts.emplace_back(rest.substr(0, tilde));
    if (tilde == std::string_view::npos) break;
    rest.remove_prefix(tilde + 1);
  }
  // An empty part means the entry is still being typed ("@", "+acme~"). There is no target yet,
  // and the input serves as plain search text.
  if (std::any_of(parts.begin(), parts.end(), [](const std::string& p) { return p.empty(); })) return std::nullopt;
  std::string access = "r";
  // A final part made of access letters is taken as the access and not as a name. "+acme~ops~rw"
  // leaves the parts "acme" and "ops" with access "rw"; "+acme~ops" keeps the default "r".
  if (is_access(parts.back())) {
    access = parts.back();
    parts.pop_back();
  }
  BulkGrantee grantee;
  if (prefix == '@' && parts.size() == 1) {
    grantee.key = "@" + parts[0];
    grantee.id = parts[0];
    grantee.kind = BulkGrantee::Kind::User;
    grantee.summary = "Unknown user · Dravik will verify visibility";
  } else if (parts.size() == 2 && valid_group_id(parts[1])) {
    grantee.key = fmt::format("{}{}~{}", prefix, parts[0], parts[1]);
    grantee.id = parts[1];
    grantee.org = parts[0];
    grantee.kind = prefix == '@' ? BulkGrantee::Kind::UserGroup : BulkGrantee::Kind::OrgGroup;
    grantee.summary = "Group does not exist";
  } else {
    return std::nullopt;
  }
  // The spec always ends in an access suffix, typed or not: "+acme~ops" yields the key "+acme~ops"
  // and the spec "+acme~ops~r".
  grantee.spec = fmt::format("{}~{}", grantee.key, access);
  grantee.known = false;
  return grantee;
}

std::vector<BulkGrantee> grantee_candidates(const BulkActions& handle, const BulkDialog& dialog) {
  const bool share = dialog.action == BulkActionKind::Share;
  std::optional<BulkGrantee> typed = share ? typed_target(dialog.input) : std::nullopt;
  // For a typed target the search uses the key without its access suffix, so "+acme~ops~rw" still
  // finds the catalogue's "+acme~ops".
  const std::string search = typed ? typed->key : query_of(dialog.input);
  auto found = [&](std::string_view field) { return text::to_ascii_lower(field).find(search) != std::string::npos; };

  std::vector<BulkGrantee> list;
  for (const BulkGrantee& group : handle.catalog.groups) {
    if (!search.empty() && !found(group.key) && !found(group.name) && !found(group.summary)) continue;
    // Only groups where the signed-in user is an admin (3) or founder (4) can be invited into;
    // superuser, at 2, is left out.
    if (dialog.action == BulkActionKind::Invite && role_rank(group.role) <= 2) continue;
    list.push_back(group);
  }
  if (share) {
    for (const UserRaw& user : handle.catalog.users) {
      if (!search.empty() && !found(user.username) && !found(user.name) && !found(user.bio)) continue;
      BulkGrantee candidate;
      // A user picked from the list starts with read access.
      candidate.spec = fmt::format("@{}~r", user.username);
      candidate.key = "@" + user.username;
      candidate.id = user.username;
      candidate.name = user.name;
      candidate.summary = user.bio;
      candidate.role = user.type;
      candidate.known = true;
      candidate.kind = BulkGrantee::Kind::User;
      list.push_back(std::move(candidate));
    }
  }
  // Sorted before the typed target is handled, since that one belongs at the top whatever its
  // kind.
  std::stable_sort(list.begin(), list.end(), [](const BulkGrantee& a, const BulkGrantee& b) {
    const int ra = kind_rank(a.kind);
    const int rb = kind_rank(b.kind);
    if (ra != rb) return ra < rb;
    return a.key < b.key;
  });
  if (typed) {
    auto match = std::find_if(list.begin(), list.end(),
                              [&](const BulkGrantee& g) { return text::equals_ignoring_ascii_case(g.key, typed->key); });
    // The catalogue's entry keeps its name, summary and role but takes the typed spec, so the
    // access the user typed wins. Removing it from its old place first avoids listing it twice.
    if (match != list.end()) {
      BulkGrantee entry = std::move(*match);
      list.erase(match);
      entry.spec = typed->spec;
      list.insert(list.begin(), std::move(entry));
    } else {
      list.insert(list.begin(), std::move(*typed));
    }
  }
  return list;
}

std::vector<tag_dialog::TagRow> tag_matches(const std::vector<std::string>& catalog_tags, const BulkDialog& dialog) {
  // Tags found on the targets or already in the plan are offered too, so they can be chosen even
  // when the catalogue lacks them or has not loaded.
  std::vector<std::string> carried;
  for (const BulkTarget& target : dialog.targets) carried.insert(carried.end(), target.tags.begin(), target.tags.end());
  for (const BulkTagChange& change : dialog.tag_changes) carried.push_back(change.tag);
  const auto candidates = common::ui::tag_choices_from_lists(catalog_tags, std::move(carried));
  return tag_dialog::search_tags(dialog.input, candidates);
}

bool can_create(const BulkGrantee& candidate, std::string_view user, const std::set<std::string>& admin_orgs) {
  // Needs an unknown grantee with an owner part, which typed_target sets for groups and not for
  // users.
  if (candidate.known || !candidate.org) return false;
  switch (candidate.kind) {
    case BulkGrantee::Kind::UserGroup:
      return text::equals_ignoring_ascii_case(*candidate.org, user);
    case BulkGrantee::Kind::OrgGroup:
      // The set holds lower-cased names, so the lookup lowers its side as well.
      return admin_orgs.contains(text::to_ascii_lower(*candidate.org));
    case BulkGrantee::Kind::User:
    case BulkGrantee::Kind::Org:
      break;
  }
  return false;
}

// Attaches as long as one target lacks the tag: with three targets of which two carry it the
// answer is true, and once all three do it is false, meaning detach.
bool auto_attach(const std::vector<BulkTarget>& targets, std::string_view tag) {
  return std::any_of(targets.begin(), targets.end(), [&](const BulkTarget& t) { return !has_tag(t, tag); });
}

std::string_view tag_presence(const std::vector<BulkTarget>& targets, std::string_view tag) {
  const auto carrying = std::count_if(targets.begin(), targets.end(), [&](const BulkTarget& t) { return has_tag(t, tag); });
  if (carrying == 0) return "NONE";
  return static_cast<std::size_t>(carrying) == targets.size() ? "ALL" : "SOME";
}

// Keeps at most one grant for each grantee key. A new key is added, a different access or
// direction replaces the old grant, and an identical choice removes it, so choosing the same row
// twice undoes it.
void upsert_grant(std::vector<BulkGrant>& grants, BulkGrantee grantee, bool share,
                  std::optional<BulkGroupCreation> creation) {
  auto found = std::find_if(grants.begin(), grants.end(), [&](const BulkGrant& g) { return g.grantee.key == grantee.key; });
  if (found == grants.end()) {
    grants.push_back(BulkGrant{std::move(grantee), share, std::move(creation)});
    return;
  }
  if (found->grantee.spec != grantee.spec || found->share != share) {
    found->grantee = std::move(grantee);
    found->share = share;
    found->creation = std::move(creation);
    return;
  }
  grants.erase(found);
}

// ---- Stages -------------------------------------------------------------------

namespace {

void choose_tag(const BulkActions& handle, BulkDialog& dialog) {
  const auto rows = tag_matches(handle.catalog.tags, dialog);
  // The list may be empty or shorter than when the cursor was last set.
  if (dialog.cursor >= rows.size()) return;
  const std::string& tag = rows[dialog.cursor].name;
  bool attach = dialog.mode == BulkChangeMode::Add;
  if (dialog.mode == BulkChangeMode::Auto) attach = auto_attach(dialog.targets, tag);
  // Works as a toggle like upsert_grant: a first choice adds the change, the opposite direction
  // flips it, and a repeat takes it out of the plan.
  auto found = std::find_if(dialog.tag_changes.begin(), dialog.tag_changes.end(),
                            [&](const BulkTagChange& c) { return c.tag == tag; });
  if (found == dialog.tag_changes.end()) {
    dialog.tag_changes.push_back({tag, attach});
  } else if (found->attach != attach) {
    found->attach = attach;
  } else {
    dialog.tag_changes.erase(found);
  }
}

void choose_grantee(const BulkActions& handle, BulkDialog& dialog) {
  auto list = grantee_candidates(handle, dialog);
  if (dialog.cursor >= list.size()) return;
  BulkGrantee c = std::move(list[dialog.cursor]);
  const bool share = dialog.mode != BulkChangeMode::Remove;
  if (c.known && dialog.action == BulkActionKind::Invite) {
    dialog.chosen = ChosenGrantee{std::move(c), true};
    dialog.stage = BulkStage::Role;
    // The role list starts on "member", the role the dialog opened with, rather than
    // on whatever row the group had in the list before.
    dialog.cursor = 0;
    return;
  }
  // A user may be granted without being in the catalogue, whereas an unknown group has to be
  // created first and goes on to the check below.
  if (dialog.action == BulkActionKind::Share && (c.known || c.kind == BulkGrantee::Kind::User)) {
    upsert_grant(dialog.grants, std::move(c), share, std::nullopt);
    return;
  }
  if (dialog.action == BulkActionKind::Share && can_create(c, handle.user, handle.catalog.admin_orgs)) {
    // Copies the grantee, because the next line moves it into chosen. Both are kept until the
    // description is submitted and they join the plan together.
    dialog.creation = BulkGroupCreation{c, "", ""};
    dialog.chosen = ChosenGrantee{std::move(c), share};
    dialog.stage = BulkStage::Name;
    reset_input(dialog);
    return;
  }
  dialog.notice = fmt::format("{} does not exist, or you cannot create it", c.key);
}

BulkGrantee cloned(const BulkGrantee& g) { return g; }

void apply_plan(BulkActions& handle, BulkDialog& dialog) {
  // Requests are collected first and sent afterwards. Each one gets its own copy of the targets,
  // since the dialog still needs them for its outcome rows.
  std::vector<BulkRequest> requests;
  switch (dialog.action) {
    case BulkActionKind::Tag:
      for (const BulkTagChange& change : dialog.tag_changes) {
        requests.emplace_back(UpdateTag{dialog.targets, change.tag, change.attach});
      }
      break;
    case BulkActionKind::Share:
      for (const BulkGrant& grant : dialog.grants) {
        UpdateSharing request;
        request.targets = dialog.targets;
        request.grantee = cloned(grant.grantee);
        if (grant.creation) request.creation = std::make_unique<BulkGroupCreation>(*grant.creation);
        request.share = grant.share;
        requests.emplace_back(std::move(request));
      }
      break;
    case BulkActionKind::Invite:
      if (dialog.chosen) {
        Invite request;
        for (const BulkTarget& target : dialog.targets) request.usernames.push_back(target.name);
        request.group = dialog.chosen->grantee;
        request.role = dialog.role;
        requests.emplace_back(std::move(request));
      }
      break;
  }
  // The rows must be in place before any result comes back, as a finished batch only updates rows
  // that exist.
  dialog.outcomes = outcome_rows(dialog);
  for (BulkRequest& request : requests) {
    if (!handle.requests.send(std::move(request))) {
      dialog.notice = "The bulk action service is unavailable";
      return;
    }
  }
  // Reached only when every request was accepted by the channel.
  dialog.stage = BulkStage::Applying;
  dialog.notice.reset();
}

bool plan_empty(const BulkDialog& dialog) {
  switch (dialog.action) {
    case BulkActionKind::Tag:
      return dialog.tag_changes.empty();
    case BulkActionKind::Share:
      return dialog.grants.empty();
    case BulkActionKind::Invite:
      break;
  }
  return !dialog.chosen.has_value();
}

}  // namespace

// Carries out the action of the current stage and moves on. Choosing tags or existing grantees
// stays in Choose, so that several can be collected; review_now is the way from there to Review.
void submit(BulkActions& handle, BulkDialog& dialog) {
  switch (dialog.stage) {
    case BulkStage::Choose:
      if (dialog.action == BulkActionKind::Tag) {
        choose_tag(handle, dialog);
      } else {
        choose_grantee(handle, dialog);
      }
      return;
    case BulkStage::Name:
      if (dialog.creation) dialog.creation->name = dialog.input;
      dialog.stage = BulkStage::Description;
      reset_input(dialog);
      return;
    case BulkStage::Description: {
      if (dialog.creation) dialog.creation->description = dialog.input;
      std::optional<ChosenGrantee> chosen = std::move(dialog.chosen);
      std::optional<BulkGroupCreation> creation = std::move(dialog.creation);
      // Moving out of an optional leaves it engaged with an emptied value, so both need an
      // explicit reset to count as absent.
      dialog.chosen.reset();
      dialog.creation.reset();
      if (chosen) upsert_grant(dialog.grants, std::move(chosen->grantee), chosen->share, std::move(creation));
      dialog.stage = BulkStage::Choose;
      reset_input(dialog);
      return;
    }
    case BulkStage::Role:
      // The clamp keeps the index within the first three roles, whatever the cursor holds: a
      // cursor of 5 reads entry 2.
      dialog.role = std::string(kRoles[std::min<std::size_t>(dialog.cursor, 2)]);
      dialog.stage = BulkStage::Review;
      return;
    case BulkStage::Review:
      apply_plan(handle, dialog);
      return;
    case BulkStage::Applying:
      return;
  }
}

void review_now(BulkActions& handle, BulkDialog& dialog) {
  // With nothing planned there is nothing to review, so the key acts as a plain submit.
  if (plan_empty(dialog)) {
    submit(handle, dialog);
    return;
  }
  dialog.stage = BulkStage::Review;
  reset_input(dialog);
}

// Steps one stage back and returns false, or returns true when the dialog has nothing to step back
// to. While changes are being applied it returns true only after every row is settled, and
// otherwise leaves the dialog as it is.
bool back(BulkDialog& dialog) {
  switch (dialog.stage) {
    case BulkStage::Choose:
      return true;
    case BulkStage::Name:
      dialog.creation.reset();
      dialog.chosen.reset();
      dialog.stage = BulkStage::Choose;
      reset_input(dialog);
      break;
    case BulkStage::Description:
      // The name becomes the input again for editing, with the text cursor at its end.
      if (dialog.creation) {
        dialog.creation->description = dialog.input;
        dialog.input = dialog.creation->name;
      } else {
        dialog.input.clear();
      }
      dialog.input_cursor = dialog.input.size();
      dialog.stage = BulkStage::Name;
      break;
    case BulkStage::Role:
      dialog.stage = BulkStage::Choose;
      reset_input(dialog);
      break;
    case BulkStage::Review:
      // An invitation comes to review from the role list, the other actions from the choice list.
      if (dialog.action == BulkActionKind::Invite) {
        dialog.stage = BulkStage::Role;
      } else {
        dialog.stage = BulkStage::Choose;
        reset_input(dialog);
      }
      break;
    case BulkStage::Applying:
      return batch_complete(dialog);
  }
  dialog.notice.reset();
  return false;
}

void move_cursor(const BulkActions& handle, BulkDialog& dialog, int delta) {
  std::size_t n = 0;
  if (dialog.stage == BulkStage::Choose) {
    n = choice_count(handle, dialog);
  } else if (dialog.stage == BulkStage::Role) {
    n = std::size(kRoles);
  }
  if (n == 0) {
    dialog.cursor = 0;
    return;
  }
  // Only the sign of delta counts, and a zero moves forward. The modulo first brings a cursor left
  // over from a longer list into range, then the step wraps: with 3 rows, up from row 0 gives (0 +
  // 2) % 3 = 2.
  const std::size_t at = dialog.cursor % n;
  dialog.cursor = delta < 0 ? (at + n - 1) % n : (at + 1) % n;
}

void insert_text(BulkDialog& dialog, std::string_view inserted) {
  if (dialog.stage == BulkStage::Choose || dialog.stage == BulkStage::Name || dialog.stage == BulkStage::Description) {
    common::ui::line_edit::insert_text(dialog.input, dialog.input_cursor, inserted, kInputLimit);
  }
  // New text changes the matches, so the old row number would point at some other entry.
  dialog.cursor = 0;
  dialog.notice.reset();
}

void delete_word(std::string& input, std::size_t& cursor) {
  // Offsets are bytes, and the steps go by character boundaries, so multi-byte characters are
  // never cut.
  const std::size_t end = std::min(cursor, input.size());
  std::size_t i = end;
  auto before = [&](std::size_t at) { return text::decode_at(input, common::ui::line_edit::prev_boundary(input, at)).ch; };
  while (i > 0 && text::is_white_space(before(i))) i = common::ui::line_edit::prev_boundary(input, i);
  while (i > 0) {
    const char32_t c = before(i);
    // Besides white space, the marks of a grantee key also end a word and stay in place: deleting
    // at the end of "+acme~ops" removes bytes 6 to 8 and leaves "+acme~" with the cursor at 6.
    if (text::is_white_space(c) || c == U'+' || c == U'@' || c == U'~') break;
    i = common::ui::line_edit::prev_boundary(input, i);
  }
  input.erase(i, end - i);
  cursor = i;
}

std::vector<BulkOutcome> outcome_rows(const BulkDialog& dialog) {
  std::vector<BulkChange> changes;
  switch (dialog.action) {
    case BulkActionKind::Tag:
      for (const BulkTagChange& c : dialog.tag_changes) changes.emplace_back(TagChange{c.tag, c.attach});
      break;
    case BulkActionKind::Share:
      for (const BulkGrant& g : dialog.grants) changes.emplace_back(ShareChange{g.grantee.spec, g.share});
      break;
    case BulkActionKind::Invite:
      if (dialog.chosen) changes.emplace_back(InviteChange{dialog.chosen->grantee.key, dialog.role});
      break;
  }
  std::vector<BulkOutcome> rows;
  rows.reserve(changes.size() * dialog.targets.size());
  // Rows are grouped by change and follow the target order within it; 2 changes on 3 targets give
  // 6 rows, all pending.
  for (const BulkChange& change : changes) {
    for (const BulkTarget& target : dialog.targets) {
      rows.push_back(BulkOutcome{target.id, target.label, BulkOutcome::Status::Pending, {}, change});
    }
  }
  return rows;
}

Progress progress(const BulkDialog& dialog) {
  Progress p;
  for (const BulkOutcome& row : dialog.outcomes) {
    if (row.status == BulkOutcome::Status::Pending) ++p.pending;
    if (row.status == BulkOutcome::Status::Done) ++p.succeeded;
  }
  // Whatever is neither pending nor done has failed, so the three counts add up to the number of
  // rows.
  p.failed = dialog.outcomes.size() - p.pending - p.succeeded;
  return p;
}

// Without rows nothing has been applied, so an empty list does not count as complete.
bool batch_complete(const BulkDialog& dialog) { return !dialog.outcomes.empty() && progress(dialog).pending == 0; }

// ---- Impact ---------------------------------------------------------------------

BulkImpact impact(const BulkActions& handle, const BulkDialog& dialog) {
  BulkImpact out;
  auto add = [&](std::string detail, const BulkTarget& target, std::string_view change, Color detail_color) {
    // GAIN and CHANGE keep this colour; the other verdicts override it.
    Color change_color = colours::kSuccess;
    if (change == "SAME") change_color = colours::kMuted;
    if (change == "CHECK") change_color = colours::kOrange;
    if (change == "LOSE") change_color = colours::kDanger;
    out.rows.push_back(BulkImpactRow{std::move(detail), target.label, change, change_color, detail_color});
  };
  // Stays null when the group's members were not loaded. That is different from a loaded but empty
  // list, where every target would count as a gain.
  const MemberRoles* members = nullptr;
  if (dialog.action == BulkActionKind::Invite && dialog.chosen) {
    auto it = handle.catalog.group_members.find(dialog.chosen->grantee.key);
    if (it != handle.catalog.group_members.end()) members = &it->second;
  }
  for (const BulkTarget& target : dialog.targets) {
    switch (dialog.action) {
      case BulkActionKind::Tag:
        for (const BulkTagChange& change : dialog.tag_changes) {
          const bool has = has_tag(target, change.tag);
          std::string_view verdict = "SAME";
          if (change.attach && !has) {
            verdict = "GAIN";
            ++out.gain;
          } else if (!change.attach && has) {
            verdict = "LOSE";
            ++out.lose;
          } else {
            ++out.unchanged;
          }
          add(change.tag, target, verdict, common::ui::tag_color(change.tag));
        }
        break;
      case BulkActionKind::Share:
        for (const BulkGrant& grant : dialog.grants) {
          const Color color = kind_color(grant.grantee.kind);
          // Such a target has no shares to compare with, so the row is left for the service to
          // check.
          if (!target.is_resource) {
            ++out.verified;
            add(grant.grantee.key, target, "CHECK", color);
            continue;
          }
          auto current = std::find_if(target.shared.begin(), target.shared.end(), [&](const std::string& entry) {
            // Compared without the access suffix, so a grantee who already has other access counts
            // as present and shows as a change.
            return text::equals_ignoring_ascii_case(share_key_part(entry), grant.grantee.key);
          });
          const bool present = current != target.shared.end();
          // A share the view could only name (a group shown by its display name) may be
          // this grantee: the service decides, the review does not guess.
          const bool unreadable = std::any_of(target.shared.begin(), target.shared.end(), [](const std::string& e) {
            return !e.starts_with('@') && !e.starts_with('+');
          });
          if (!present && unreadable) {
            ++out.verified;
            add(grant.grantee.key, target, "CHECK", color);
          } else if (grant.share && !present) {
            ++out.gain;
            add(grant.grantee.spec, target, "GAIN", color);
          } else if (grant.share && *current != grant.grantee.spec) {
            ++out.gain;
            add(fmt::format("{} → {}", *current, grant.grantee.spec), target, "CHANGE", color);
          } else if (!grant.share && present) {
            ++out.lose;
            add(grant.grantee.key, target, "LOSE", color);
          } else {
            ++out.unchanged;
            add(grant.grantee.key, target, "SAME", color);
          }
        }
        break;
      case BulkActionKind::Invite: {
        // Leaves only the switch; the loop goes on to the next target.
        if (!dialog.chosen) break;
        const Color color = kind_color(dialog.chosen->grantee.kind);
        if (members == nullptr) {
          ++out.verified;
          add(dialog.role, target, "CHECK", color);
          break;
        }
        // Member names are stored in lower case.
        auto found = members->find(text::to_ascii_lower(target.name));
        if (found == members->end()) {
          ++out.gain;
          add(dialog.role, target, "GAIN", color);
        } else if (found->second != dialog.role) {
          ++out.gain;
          add(fmt::format("{} → {}", found->second, dialog.role), target, "CHANGE", color);
        } else {
          ++out.unchanged;
          add(fmt::format("already {}", dialog.role), target, "SAME", color);
        }
        break;
      }
    }
  }
  auto rank = [](std::string_view change) {
    if (change == "GAIN" || change == "CHANGE") return 0;
    if (change == "SAME") return 1;
    if (change == "CHECK") return 2;
    return 3;
  };
  // New and changed entries come first, then unchanged ones, those to be checked, and losses last.
  // The stable sort keeps the targets' order within each group.
  std::stable_sort(out.rows.begin(), out.rows.end(),
                   [&](const BulkImpactRow& a, const BulkImpactRow& b) { return rank(a.change) < rank(b.change); });
  return out;
}

}  // namespace kavro::domain::bulk_actions
