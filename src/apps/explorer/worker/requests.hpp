#pragma once
// What travels between the explorer view and its worker: requests (a full
// copy of the view's shared state plus one operation) one way, events the
// other way. The tree travels as a shared handle, never copied.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "apps/explorer/worker/api.hpp"
#include "apps/explorer/worker/bindings.hpp"
#include "apps/explorer/worker/tree.hpp"
#include "platform/runtime/oneshot.hpp"
#include "platform/tui/geometry.hpp"
#include "services/config/app_profile.hpp"
#include "services/config/timestamp_setting.hpp"

namespace kavro::apps::explorer::worker {

// The connection profile in use.
struct ProfileRecord {
  std::string name;
  std::string username;
  std::string api_root;
  std::optional<std::string> token;
  services::config::CaBundleSetting ca;  // bundle and the certificate warning flag

  // Same API root, token and certificate settings; names are not compared.
  bool same_connection(const ProfileRecord& other) const {
    return api_root == other.api_root && token == other.token && ca == other.ca;
  }
  bool operator==(const ProfileRecord&) const = default;
};

ProfileRecord profile_record(const services::config::AppProfile& profile);

struct ExplorerNotice {
  std::string title;
  std::string message;
  std::uint64_t id = 0;  // a hash of title and message: equal texts, equal ids

  static ExplorerNotice make(std::string title, std::string message);
  static ExplorerNotice error(std::string message) { return make("Error", std::move(message)); }
};

enum class ExplorerScreen : std::uint8_t { Loading, SignIn, Ready };

enum class ExplorerMode : std::uint8_t {
  Tree,
  Content,
  Loading,
  Log,
  SignIn,
  Help,
  RequestDetails,
  ResourceLog,
  ProfileSelector,
  History,
  Confirm,
};

struct HistoryState {
  std::string file_name;
  std::string path;
  std::vector<tree::HistoryRevision> revisions;
  std::string content;
};

struct Popup {
  std::string title;
  std::string body;
};

// The four screen areas last drawn; the worker reads the main one to size renderings.
struct ScreenLayout {
  platform::tui::Rect tree;
  platform::tui::Rect log;
  platform::tui::Rect main;
  platform::tui::Rect popup;
};

struct ExplorerSnapshot {
  bindings::ExplorerBindings bindings;
  ProfileRecord profile;
  std::vector<std::string> selection;  // full path of each level, the selected node's last
  std::optional<HistoryState> history;
  std::optional<Popup> popup;
  std::shared_ptr<const tree::TreeNode> tree = std::make_shared<const tree::TreeNode>(tree::Directory{});
  std::shared_ptr<const ExplorerNotice> notice;
  ScreenLayout layout;
  bool log_visible = false;
  bool tree_visible = true;
  bool show_system = false;
  ExplorerScreen screen = ExplorerScreen::Loading;
  ExplorerMode mode = ExplorerMode::Loading;
};

// Focus the tree, show or hide it, show or hide system entries.
enum class TreeOp : std::uint8_t { Focus, Toggle, ToggleSystem };
enum class ViewKind : std::uint8_t { Browser, Ansi, Text };

namespace op {
struct SetUsername { std::string username; };
struct ReloadConfig {};
struct Create { std::string name; };
struct Post { std::string name; };
struct Delete {};
struct EditConfig {};
struct Edit {};
struct Load { bool open = false; };  // open the selection, or go to it
struct ShowHistory { std::string path; };
struct SelectRevision { std::string path; std::string request_id; };
struct RestoreRevision { std::string path; std::string content; };
struct SignIn { std::string username; std::string password; std::string profile; std::string api_url; };
struct Mail { bool test = false; };
struct Options {};
struct Refresh {};
struct Rename { std::string new_name; };
struct Duplicate { std::string new_name; };
struct ShowLog {};
struct ListProfiles {};
struct SwitchProfile { std::string name; };
struct Tree { TreeOp action = TreeOp::Focus; };
struct View { ViewKind kind = ViewKind::Browser; };
struct Confirm {};
struct CancelConfirm {};
struct WriteContent { std::string path; std::string content; bool readable = false; };
}  // namespace op

using ExplorerOp = std::variant<op::SetUsername, op::ReloadConfig, op::Create, op::Post, op::Delete, op::EditConfig,
                                op::Edit, op::Load, op::ShowHistory, op::SelectRevision, op::RestoreRevision,
                                op::SignIn, op::Mail, op::Options, op::Refresh, op::Rename, op::Duplicate,
                                op::ShowLog, op::ListProfiles, op::SwitchProfile, op::Tree, op::View, op::Confirm,
                                op::CancelConfirm, op::WriteContent>;

struct ExplorerRequest {
  ExplorerSnapshot snapshot;
  ExplorerOp op;
};

namespace event {
// The shell runs the editor on the text and answers with the edited text.
struct EditText {
  std::string editor;
  std::string text;
  std::shared_ptr<platform::runtime::OneshotSender<std::string>> reply;
};
// The shell runs the editor on the file and answers when it has finished.
struct EditFile {
  std::string editor;
  std::filesystem::path path;
  std::shared_ptr<platform::runtime::OneshotSender<std::monostate>> reply;
};
struct Reveal { std::vector<std::string> path; };
struct SignInError { std::string message; };
struct SignInCleared {};
// `cancel_first`: the question is the program's own about a loss nothing brings back
// (a folder with everything in it), so Enter at once must not confirm it.
struct ConfirmationRequired { std::string message; bool cancel_first = false; };
struct Profiles { std::vector<services::config::ProfileEntry> entries; std::string current; };
struct Timestamps { services::config::TimestampMode mode = services::config::TimestampMode::Full; };
struct SessionReady { ProfileRecord profile; std::vector<std::string> feature_flags; };
struct TreeLoaded {};
struct StateChanged { std::shared_ptr<ExplorerSnapshot> snapshot; };
struct RequestLog { std::vector<api::RequestLogEntry> items; };  // the entries shared, not copied
}  // namespace event

using ExplorerEvent = std::variant<event::EditText, event::EditFile, event::Reveal, event::SignInError,
                                   event::SignInCleared, event::ConfirmationRequired, event::Profiles,
                                   event::Timestamps, event::SessionReady, event::TreeLoaded, event::StateChanged,
                                   event::RequestLog>;

// Leaves the content pane: Content gives the focus back to the tree.
void leave_content(ExplorerSnapshot& snapshot);
// Tree toggle: shows a hidden tree; hides a visible, unfocused one; with the
// tree focused moves the focus to the notice or the log when there is one.
void toggle_tree(ExplorerSnapshot& snapshot);

}  // namespace kavro::apps::explorer::worker
