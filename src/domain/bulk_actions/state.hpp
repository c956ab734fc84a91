#pragma once
// A list view's end of its bulk-actions backend (`BulkActions`) and the bulk dialog it
// holds while open (`BulkDialog`): how typed text becomes choices, choices a plan, the
// plan review rows and requests, and how the backend's answers become progress. Nothing
// here waits or talks to the service; requests leave through the handle's channel.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/responsiveness.hpp"
#include "domain/bulk_actions/records.hpp"
#include "domain/records/tag_dialog.hpp"
#include "platform/runtime/channel.hpp"
#include "platform/runtime/wake.hpp"
#include "platform/tui/style.hpp"

namespace kavro::domain::bulk_actions {

inline constexpr std::size_t kInputLimit = 128;

enum class BulkActionKind : std::uint8_t { Tag = 0, Share = 1, Invite = 2 };
enum class BulkStage : std::uint8_t { Choose = 0, Name = 1, Description = 2, Role = 3, Review = 4, Applying = 5 };
enum class BulkChangeMode : std::uint8_t { Remove = 0, Add = 1, Auto = 2 };

std::string_view action_title(BulkActionKind action);  // "TAG RESOURCES", ...

struct BulkTagChange {
  std::string tag;
  bool attach = true;
  friend bool operator==(const BulkTagChange&, const BulkTagChange&) = default;
};

struct BulkGrant {
  BulkGrantee grantee;
  bool share = true;
  std::optional<BulkGroupCreation> creation;
};

struct BulkOutcome {
  enum class Status : std::uint8_t { Pending, Done, Failed };
  std::string target_id;
  std::string target_label;
  Status status = Status::Pending;
  std::string error;  // for Failed
  BulkChange change;
};

struct ChosenGrantee {
  BulkGrantee grantee;
  bool share = true;
};

struct BulkDialog {
  std::vector<BulkTarget> targets;
  std::string input;
  std::vector<BulkTagChange> tag_changes;
  std::vector<BulkGrant> grants;
  std::string role = "member";
  std::vector<BulkOutcome> outcomes;
  std::optional<ChosenGrantee> chosen;
  std::optional<BulkGroupCreation> creation;
  std::optional<std::string> notice;
  std::size_t input_cursor = 0;
  std::size_t cursor = 0;
  std::size_t target_scroll = 0;
  BulkActionKind action = BulkActionKind::Tag;
  BulkChangeMode mode = BulkChangeMode::Auto;
  BulkStage stage = BulkStage::Choose;
};

using RequestSender = platform::runtime::UnboundedSender<BulkRequest>;
using RequestReceiver = platform::runtime::UnboundedReceiver<BulkRequest>;
using EventSender = platform::runtime::UnboundedSender<BulkEvent>;
using EventReceiver = platform::runtime::UnboundedReceiver<BulkEvent>;

// Owned by the view; made by backend::start.
struct BulkActions {
  std::string user;
  BulkCatalog catalog;
  std::deque<BatchFinished> finished_batches;
  std::optional<BulkDialog> dialog;
  platform::runtime::WakeHandle wake;
  RequestSender requests;
  EventReceiver events;
  bool catalog_loaded = false;
  bool catalog_requested = false;
};

inline constexpr std::string_view kWorkerStopped = "Bulk-action worker stopped; reopen the app to retry";

// ---- The handle ---------------------------------------------------------------

void set_current_user(BulkActions& handle, std::string_view user);
// Spends the budget in place; true when an event was taken.
bool drain_events(BulkActions& handle, common::responsiveness::TickBudget& budget);
void apply_event(BulkActions& handle, BulkEvent event);
// Replaces any open dialog; an empty target list changes nothing.
void open(BulkActions& handle, BulkActionKind action, std::vector<BulkTarget> targets);
void report_worker_stopped(BulkActions& handle);
// The end of the handle's life: tells the backend, lets go of both channels.
void drop(BulkActions& handle);

// ---- The dialog ---------------------------------------------------------------

// The grantee parsed from the search text ("@ann", "@ann~team~rw", "+acme~ops"), if any.
std::optional<BulkGrantee> typed_target(std::string_view input);
std::vector<BulkGrantee> grantee_candidates(const BulkActions& handle, const BulkDialog& dialog);
std::vector<records::tag_dialog::TagRow> tag_matches(const std::vector<std::string>& catalog_tags,
                                                       const BulkDialog& dialog);
bool can_create(const BulkGrantee& candidate, std::string_view user, const std::set<std::string>& admin_orgs);
bool auto_attach(const std::vector<BulkTarget>& targets, std::string_view tag);
// "ALL", "SOME" or "NONE".
std::string_view tag_presence(const std::vector<BulkTarget>& targets, std::string_view tag);
void upsert_grant(std::vector<BulkGrant>& grants, BulkGrantee grantee, bool share,
                  std::optional<BulkGroupCreation> creation);
void submit(BulkActions& handle, BulkDialog& dialog);
void review_now(BulkActions& handle, BulkDialog& dialog);
// True when the dialog is to close.
bool back(BulkDialog& dialog);
void move_cursor(const BulkActions& handle, BulkDialog& dialog, int delta);
void insert_text(BulkDialog& dialog, std::string_view text);
void delete_word(std::string& text, std::size_t& cursor);
std::vector<BulkOutcome> outcome_rows(const BulkDialog& dialog);

struct Progress {
  std::size_t pending = 0;
  std::size_t succeeded = 0;
  std::size_t failed = 0;
};
Progress progress(const BulkDialog& dialog);
// Outcomes exist and none is pending.
bool batch_complete(const BulkDialog& dialog);

struct BulkImpactRow {
  std::string detail;
  std::string target_label;
  std::string_view change;  // "GAIN", "CHANGE", "SAME", "CHECK", "LOSE"
  platform::tui::Color change_color;
  platform::tui::Color detail_color;
};
struct BulkImpact {
  std::vector<BulkImpactRow> rows;
  std::size_t gain = 0;  // gain or change
  std::size_t lose = 0;
  std::size_t unchanged = 0;
  std::size_t verified = 0;  // left for the service to check
};
BulkImpact impact(const BulkActions& handle, const BulkDialog& dialog);
// "tag assignments", "resource grants", "memberships".
std::string_view impact_noun(BulkActionKind action);

// Grantee kinds: "USER", "USER GROUP", "ORGANISATION", "ORG GROUP", and their colours.
std::string_view kind_label(BulkGrantee::Kind kind);
platform::tui::Color kind_color(BulkGrantee::Kind kind);

inline constexpr std::string_view kRoles[3] = {"member", "superuser", "admin"};

}  // namespace kavro::domain::bulk_actions
