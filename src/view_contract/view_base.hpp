#pragma once
// An optional base for views: the contract's move-out operations (launch,
// external, close and session requests), the kind with the short code and key
// binding section the kind table gives it, and the wake handle the view's
// background work signals. A view that derives from it queues what it wants
// the shell to do and keeps its own code to keys, ticks and drawing.
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "view_contract/app_view.hpp"
#include "view_contract/connection.hpp"
#include "view_contract/external_request.hpp"

namespace kavro::view_contract {

class ViewBase : public AppView {
 public:
  explicit ViewBase(ViewKind kind) : kind_(kind) {}
  // A view hosted by a container shares the container's wake handle, so that its
  // background work wakes the container.
  ViewBase(ViewKind kind, platform::runtime::WakeHandle wake) : kind_(kind), wake_(std::move(wake)) {}

  // 8, 20, 21, 22: each hands over what was queued, once.
  std::optional<LaunchRequest> take_launch_request() override;
  std::optional<ExternalRequest> take_external_request() override;
  std::optional<SessionUpdate> take_session_update() override;
  bool take_close_request() override;
  std::optional<std::string> take_error_message() override { return std::exchange(error_message_, std::nullopt); }

  // 14, 15, 30: from the kind table.
  std::string_view short_code() const override;
  ViewKind kind() const override { return kind_; }
  std::string_view binding_scope() const override;

  // 32: every view has one.
  std::optional<platform::runtime::WakeHandle> wake_handle() const override { return wake_; }

 protected:
  // A later launch request replaces one the shell has not taken yet, as does a
  // later session update; external requests queue up and go oldest first.
  void request_launch(LaunchRequest request) { launch_ = std::move(request); }
  void request_external(ExternalRequest request) { external_.push_back(std::move(request)); }
  // Whether the shell has external requests still to take.
  bool external_pending() const { return !external_.empty(); }
  void request_session_update(SessionUpdate update) { session_ = std::move(update); }
  void request_close() { close_ = true; }
  // A later message replaces one the shell has not shown yet.
  void report_error(std::string message) { error_message_ = std::move(message); }

  // The visual-resources view serves four kinds and switches between them.
  void set_kind(ViewKind kind) { kind_ = kind; }

  // For the view's background work (a copy shares the notification).
  const platform::runtime::WakeHandle& wake() const { return wake_; }

 private:
  ViewKind kind_;
  platform::runtime::WakeHandle wake_;
  std::optional<LaunchRequest> launch_;
  std::deque<ExternalRequest> external_;
  std::optional<SessionUpdate> session_;
  bool close_ = false;
  std::optional<std::string> error_message_;
};

}  // namespace kavro::view_contract
