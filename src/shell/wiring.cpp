/*
 * Connects the shell to its real services by storing callables in it; the session check and the
 * help lookup do their work only when those are called. A started check runs as its own task: it
 * builds a client, queries the session under a time limit, sends one result through a oneshot
 * channel and then wakes the shell. Failures to create the client, to answer in time or to pass
 * the query travel as text in that result, while the explorer's help reports a failure as nothing.
 */
#include "shell/wiring.hpp"

#include <utility>

#include "services/client/api_client.hpp"
#include "services/client/backend.hpp"
#include "apps/explorer/worker/config.hpp"
#include "services/client/graphql.hpp"
#include "common/key_sequence.hpp"
#include "shell/draw/action_names.hpp"
#include "shell/remote_shell.hpp"
#include "shell/run.hpp"

namespace kavro::shell {

namespace rt = platform::runtime;
namespace vc = view_contract;

namespace {

// The shell finds the result on its next look; without this it would only
// look again at the next clock tick when the task dies without answering.
struct NotifyOnExit {
  rt::WakeHandle wake;
  ~NotifyOnExit() { wake.notify(); }
};

// Coroutine parameters outlive the body's locals, so `reply` and `done` are both moved into
// locals: only then does the order of declaration below decide that the sender goes first and the
// wake-up comes last.
rt::Task<void> run_session_check(services::client::Connection connection, rt::OneshotSender<SessionResult> reply,
                                 rt::WakeHandle done) {
  NotifyOnExit notify{std::move(done)};
  // Declared after `notify`, so that the sender is gone (and the receiver
  // ready) before the wake-up, however the task ends.
  rt::OneshotSender<SessionResult> sender = std::move(reply);
  sender.send(co_await check_session(std::move(connection)));
}

}  // namespace

services::client::Connection connection_for_profile(std::string api_root, std::string token,
                                                   services::config::CaBundleSetting tls) {
  return services::client::client_for_profile(api_root, token, tls);
}

rt::Task<SessionResult> check_session(services::client::Connection connection) {
  services::config::Profile profile;
  profile.api_root = connection.api_root;
  if (!connection.token.empty()) profile.token = connection.token;
  profile.ca_bundle = connection.ca_bundle;
  auto client = services::client::ApiClient::create(profile, /*debug=*/false, 10, std::chrono::seconds(5));
  if (!client) co_return std::unexpected(services::client::to_string(client.error()));

  // This limit covers connecting too, so a connection attempt still pending after 5 seconds ends
  // here although the client would allow it 10.
  auto answer = co_await rt::timeout(kSessionCheckLimit, services::client::check_tui_session(*client));
  // The 5 is written out in the text and has to be changed together with kSessionCheckLimit.
  if (!answer) co_return std::unexpected(std::string("Session check failed: no answer within 5 seconds"));
  // Two layers of failure: the outer one was the timeout, this inner one is the query's own error.
  if (!*answer) co_return std::unexpected(services::client::to_string(answer->error()));
  co_return SessionInfo{std::move((*answer)->username), std::move((*answer)->feature_flags)};
}

SessionTask start_session_check(services::client::Connection connection, rt::WakeHandle done) {
  auto [tx, rx] = rt::oneshot<SessionResult>();
  // The task takes the connection, sender and wake handle by move, so it does not depend on this
  // call's arguments; the caller keeps the receiver and the means to abort.
  auto handle = rt::spawn(run_session_check(std::move(connection), std::move(tx), std::move(done)));
  return SessionTask{std::move(rx), handle.abort_handle()};
}

ExplorerHelpSource explorer_help_source() {
  // The configuration is loaded anew at each call, and a failure of either step gives up the whole
  // help rather than returning part of it.
  return []() -> std::optional<std::vector<HelpGroup>> {
    namespace xc = apps::explorer::worker::config;
    namespace xb = apps::explorer::worker::bindings;
    auto config = xc::default_app_config();
    if (!config) return std::nullopt;
    auto table = xc::load_key_bindings(config->file);
    if (!table) return std::nullopt;
    std::vector<HelpGroup> groups;
    for (const xb::BindingGroup& group : xb::group_by_context(table->bindings)) {
      HelpGroup out;
      // A group without a context leaves `out.context` unset, which marks the global bindings.
      if (group.context) out.context = std::string(xb::display_name(*group.context));
      for (const xb::ExplorerBinding& binding : group.bindings) {
        out.entries.push_back(HelpBinding{common::key_sequence::format_key_spec(binding.keys),
                                           draw::readable_action_name(xb::action_name(binding.action))});
      }
      groups.push_back(std::move(out));
    }
    return groups;
  };
}

void wire_services(Shell& shell) {
  shell.session_check = start_session_check;
  shell.explorer_help = explorer_help_source();
  shell.remote_shell = start_remote_shell;
}

}  // namespace kavro::shell
