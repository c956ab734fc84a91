#pragma once
// The preamble every list-window view writes the same way, once: the view derives from
// this base, which takes the host's wake handle, copies the key bindings, keeps the
// account name and what a container restricts the view to (one owner, or the row keys
// shared with a group), opens the channels to the view's backend and starts the bulk
// backend beside it, follows a new account into the bulk backend, and stops the bulk
// backend when the view goes; it holds the view's overlays, which the view fills once its
// dialogs exist. The view keeps its list state and window, its dialogs, and what a new
// account means for its own rows and dialogs.
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "apps/bulk_actions/backend.hpp"
#include "apps/bulk_actions/state.hpp"
#include "apps/view_contract/bindings.hpp"
#include "apps/view_contract/hosting.hpp"
#include "apps/view_contract/overlays.hpp"
#include "apps/view_contract/view_base.hpp"
#include "apps/view_contract/view_context.hpp"
#include "platform/runtime/channel.hpp"
#include "platform/text/ascii.hpp"

namespace kavro::apps::view_parts {

template <class Request, class Event>
class ListView : public view_contract::ViewBase {
 public:
  using RequestSender = platform::runtime::UnboundedSender<Request>;
  using RequestReceiver = platform::runtime::UnboundedReceiver<Request>;
  using EventSender = platform::runtime::UnboundedSender<Event>;
  using EventReceiver = platform::runtime::UnboundedReceiver<Event>;

  ~ListView() override { bulk_actions::drop(bulk_); }

 protected:
  ListView(view_contract::ViewKind kind, const view_contract::ViewContext& context, view_contract::Hosting& hosting)
      : ViewBase(kind, hosting.wake ? std::move(*hosting.wake) : platform::runtime::WakeHandle()),
        bindings_(view_contract::bindings::copy_for_view(context.bindings)),
        username_(context.username),
        owner_filter_(std::move(hosting.owner)),
        group_keys_(std::move(hosting.group_keys)) {}

  // Shown inside a container: the window's scope is pinned to what it was given.
  bool hosted() const { return owner_filter_.has_value() || group_keys_.has_value(); }

  // Opens the channels to the view's backend and hands their far ends to `start`
  // (`(RequestReceiver, EventSender)`, which spawns the backend), then starts the bulk
  // backend.
  template <class Start>
  void start_backends(const view_contract::ViewContext& context, Start&& start) {
    auto [request_tx, request_rx] = platform::runtime::unbounded_channel<Request>();
    auto [event_tx, event_rx] = platform::runtime::unbounded_channel<Event>();
    std::forward<Start>(start)(std::move(request_rx), std::move(event_tx));
    start_backends(context, std::move(request_tx), std::move(event_rx));
  }
  // For a backend that opens its own channels: the view's ends of them.
  void start_backends(const view_contract::ViewContext& context, RequestSender requests, EventReceiver events) {
    requests_ = std::move(requests);
    events_ = std::move(events);
    bulk_ = bulk_actions::backend::start(
        {context.connection.api_root, context.connection.token, context.connection.ca_bundle}, username_, wake());
  }

  // What every view's set_username does first: false when the name is the one already
  // shown; else the name is kept and the bulk backend follows it.
  bool change_user(std::string_view name) {
    if (name == username_) return false;
    username_ = std::string(name);
    bulk_actions::set_current_user(bulk_, username_);
    return true;
  }

  // Of a catalogue's rows, those the container shows: the owner's only (in any case), or
  // only those whose key (`key_of(row)`) is shared with the group.
  template <class Row, class KeyOf>
  void keep_hosted_rows(std::vector<Row>& rows, KeyOf&& key_of) const {
    if (owner_filter_) {
      std::erase_if(rows,
                    [&](const Row& row) { return !platform::text::equals_ignoring_ascii_case(row.owner, *owner_filter_); });
    }
    if (group_keys_) std::erase_if(rows, [&](const Row& row) { return !group_keys_->contains(key_of(row)); });
  }

  view_contract::bindings::BindingTable bindings_;
  std::string username_;
  std::optional<std::string> owner_filter_;
  std::optional<std::set<std::string>> group_keys_;
  RequestSender requests_;
  EventReceiver events_;
  bulk_actions::BulkActions bulk_;
  view_contract::Overlays overlays_;
};

}  // namespace kavro::apps::view_parts
