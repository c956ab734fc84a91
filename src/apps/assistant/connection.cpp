/*
 * Turns an API root and a conversation request into an acknowledged WebSocket session, or into a
 * text saying why not. run_connection drives an attempt: it opens the socket under a set-up
 * deadline, lets spawn_connection attach queues and tasks to it, then waits in run_session for the
 * service's answer. The connection's cid is set only once that answer has passed its checks, and
 * send_sync relies on this. Messages that overtake the answer are kept in the backlog.
 */
#include "apps/assistant/connection.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "apps/assistant/connection_tasks.hpp"
#include "apps/assistant/random.hpp"
#include "platform/runtime/async.hpp"
#include "services/client/tls.hpp"
#include "services/client/url.hpp"
#include "services/client/ws_connect.hpp"

namespace kavro::apps::assistant {

namespace runtime = platform::runtime;
namespace ws = platform::ws;

namespace {

// Boost.Asio's `||` on awaitables flattens a result that is itself a std::variant into the variant
// it returns. Inside this wrapper the value stays a single alternative at index 0, whatever T is.
template <class T>
struct Finished {
  T value;
};

template <class T>
runtime::Task<Finished<T>> finished(runtime::Task<T> task) {
  T value = co_await std::move(task);
  co_return Finished<T>{std::move(value)};
}

// The task's value, or nothing once `clock` reaches `deadline` (the task is then cancelled).
template <class T>
runtime::Task<std::optional<T>> before(const runtime::TaskClock& clock, runtime::SteadyClock::time_point deadline,
                                       runtime::Task<T> task) {
  // The deadline is a point on `clock`, so it can be turned into a duration with
  // SteadyClock::now() only when that clock is the steady one. Any other clock has to do the
  // waiting itself, which is the race below.
  if (clock.is_steady()) {
    auto limited = runtime::timeout(deadline - runtime::SteadyClock::now(), std::move(task));
    co_return co_await std::move(limited);
  }
  using namespace boost::asio::experimental::awaitable_operators;
  auto timer = clock.sleep_until(deadline);
  auto race = finished(std::move(task)) || std::move(timer);
  auto outcome = co_await std::move(race);
  // Index 0 means the task finished first; index 1 is the timer, and the caller gets an empty
  // optional.
  if (outcome.index() == 0) co_return std::optional<T>(std::move(std::get<0>(outcome).value));
  co_return std::optional<T>();
}

}  // namespace

AssistantConnection::AssistantConnection(runtime::WakeHandle wakeup) : socket_wakeup(std::move(wakeup)) {}

// The task handles are empty on a connection that never went through spawn_connection, hence the
// checks.
AssistantConnection::~AssistantConnection() {
  write_queue.reset();
  if (reader_task) reader_task->abort();
  if (writer_task) writer_task->abort();
  if (decoder_task) decoder_task->abort();
}

// Conversation, sync and list requests draw on the same counter. In run_connection the
// conversation request comes first and gets "req_1", so a list sent after it gets "req_2".
std::string AssistantConnection::take_request_id() {
  ++next_request_id;
  return fmt::format("req_{}", next_request_id);
}

std::expected<void, SendError> send_sync(AssistantConnection& connection, std::uint64_t since_rev) {
  if (!connection.cid) return {};
  // The id is taken before the message is queued: a failed enqueue leaves a gap in the numbers,
  // not an id that is used twice.
  domain::assistant::client::Sync message{connection.take_request_id(), *connection.cid, since_rev};
  return enqueue_write(connection.write_queue, to_json(message));
}

std::expected<void, SendError> send_list(AssistantConnection& connection) {
  if (!connection.write_queue) return {};
  domain::assistant::client::List message{connection.take_request_id()};
  return enqueue_write(connection.write_queue, to_json(message));
}

// Works because both alternatives have a `text` member; an alternative added without one fails to
// compile here.
std::string to_string(const SessionError& error) {
  return std::visit(
      [](const auto& e) -> std::string {
        return e.text;
      },
      error);
}

std::expected<std::string, std::string> assistant_url(std::string_view api_root) {
  auto url = services::client::parse_url(api_root);
  if (!url) return std::unexpected(fmt::format("Failed to parse API root URL `{}`: {}", api_root, url.error()));
  static const std::map<std::string, std::string, std::less<>> kSchemes{
      {"ws", "ws"}, {"wss", "wss"}, {"http", "ws"}, {"https", "wss"}};
  auto scheme = kSchemes.find(url->scheme);
  if (scheme == kSchemes.end()) return std::unexpected(fmt::format("Unsupported API root scheme `{}`", url->scheme));
  if (url->cannot_be_a_base || !url->host || url->host->empty()) {
    return std::unexpected(std::string("Could not construct Veltrin WebSocket URL"));
  }
  url->scheme = scheme->second;
  // Runs after the scheme swap, so the port is compared with the default of the WebSocket scheme,
  // not of the one typed in. A port equal to that default is dropped; any other stays in the
  // address.
  if (url->port && url->port == services::client::default_port(url->scheme)) url->port.reset();
  url->path = "/sulvane";
  url->query.reset();
  url->fragment.reset();
  return services::client::to_string(*url);
}

const std::string& client_instance_id() {
  // A function-local static is initialised once even when several threads arrive together, so all
  // connections of the process send the same id.
  static const std::string id = random_hex32();
  return id;
}

std::vector<std::pair<std::string, std::string>> handshake_headers(std::string_view access_token) {
  if (access_token.empty()) return {};
  return {{"Authorization", fmt::format("Bearer {}", access_token)}, {"x-kavro-client", client_instance_id()}};
}

namespace {

bool is_name_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'; }

bool valid_path_name(std::string_view name) {
  return !name.empty() && name.size() <= 128 && std::all_of(name.begin(), name.end(), is_name_char);
}

// Narrower than a path name, so a Space can parse and still have no valid mount: the user's own
// "2024-sales" is a valid path name but starts with a digit, and context_confirmed then returns
// false.
bool valid_mount_name(std::string_view name) {
  return !name.empty() && name.size() <= 63 && name.front() >= 'a' && name.front() <= 'z' &&
         std::all_of(name.begin(), name.end(), is_name_char) && name != "session";
}

}  // namespace

std::optional<std::pair<std::string, std::string>> parse_space_path(std::string_view path) {
  constexpr std::string_view kPrefix = "/v1/users/";
  constexpr std::string_view kSpaces = "/code/spaces/";
  if (!path.starts_with(kPrefix)) return std::nullopt;
  path.remove_prefix(kPrefix.size());
  // Splits at the first match. For "/v1/users/team-a/code/spaces/sales" the rest is
  // "team-a/code/spaces/sales", the match is at 6, and the parts are "team-a" and "sales". A
  // trailing or extra slash ends up in the Space part and is refused there, as "/" is no name
  // character.
  const auto split = path.find(kSpaces);
  if (split == std::string_view::npos) return std::nullopt;
  std::string_view owner = path.substr(0, split);
  std::string_view space = path.substr(split + kSpaces.size());
  if (!valid_path_name(owner) || !valid_path_name(space)) return std::nullopt;
  return std::make_pair(std::string(owner), std::string(space));
}

// Works out the expected mount names from `sent` alone and then compares the service's answer with
// them. The naming here has to agree with the service's, or valid contexts are refused.
bool context_confirmed(const std::vector<LaunchContextResource>& sent,
                       const std::optional<VerifiedVeltrinContext>& confirmed, std::string_view user_name) {
  if (!confirmed) return false;
  std::vector<std::pair<std::string, std::string>> parsed;
  for (const auto& resource : sent) {
    auto split = parse_space_path(resource.path);
    if (!split) return false;
    parsed.push_back(std::move(*split));
  }
  std::vector<std::string> first_names;
  std::map<std::string, std::size_t> counts;
  for (const auto& [owner, space] : parsed) {
    first_names.push_back(owner == user_name ? space : fmt::format("{}-{}", owner, space));
    ++counts[first_names.back()];
  }
  std::vector<std::string> mounts;
  for (std::size_t i = 0; i < parsed.size(); ++i) {
    const auto& [owner, space] = parsed[i];
    const bool own = owner == user_name;
    // Only the user's own Spaces give way in a clash. For user "u1", own Space "u2-sales" and u2's
    // "sales" both start as "u2-sales" (count 2): the first becomes "u1-u2-sales", the second
    // keeps its name. An own Space called "session" becomes "u1-session".
    if (own && (first_names[i] == "session" || counts[first_names[i]] > 1)) {
      mounts.push_back(fmt::format("{}-{}", owner, space));
    } else {
      mounts.push_back(first_names[i]);
    }
  }
  for (std::size_t i = 0; i < mounts.size(); ++i) {
    if (!valid_mount_name(mounts[i])) return false;
    for (std::size_t j = 0; j < i; ++j) {
      // There is no second round of renaming. The same Space sent twice yields the same name twice
      // and ends here.
      if (mounts[j] == mounts[i]) return false;
    }
  }
  if (confirmed->mode != "analytics" || confirmed->resources.size() != sent.size()) return false;
  // Compared position by position: the same resources confirmed in another order do not count as
  // confirmed.
  for (std::size_t i = 0; i < sent.size(); ++i) {
    const auto& got = confirmed->resources[i];
    if (got.path != sent[i].path || got.selected_paths != sent[i].selected_paths ||
        got.mount_path != fmt::format("/mnt/{}", mounts[i]) || got.mount_mode != "ro")
      return false;
  }
  return true;
}

// The coroutine holds `connection` by reference, so the caller must keep it alive until the task
// ends; the other arguments are copied or moved into the coroutine's frame.
runtime::Task<std::expected<std::string, SessionError>> run_session(
    AssistantConnection& connection, std::optional<std::string> requested_cid,
    std::optional<std::vector<LaunchContextResource>> context, std::string user_name,
    std::chrono::milliseconds acknowledgement, runtime::TaskClock clock) {
  using Category = SendError::Category;
  domain::assistant::client::Conversation request{requested_cid ? "resume" : "new", connection.take_request_id(), requested_cid, context};
  auto queued = enqueue_write(connection.write_queue, to_json(request));
  if (!queued) co_return std::unexpected(SessionError(queued.error()));
  if (!connection.conversation_inbox) {
    co_return std::unexpected(SessionError(SendError{Category::not_connected, "No connection"}));
  }

  // A fixed point in time, not a wait per message: with the default 240 s, an unrelated message
  // after 100 s leaves 140 s, so steady traffic cannot postpone the timeout.
  const auto deadline = clock.read() + acknowledgement;
  for (;;) {
    // Two layers: the outer optional is empty when the deadline passed, the inner one when the
    // inbox closed without a further item.
    std::optional<std::optional<InboundItem>> got;
    if (clock.read() < deadline) {
      auto receiving = runtime::receive(*connection.conversation_inbox);
      auto limited = before(clock, deadline, std::move(receiving));
      got = co_await std::move(limited);
    }
    if (!got) {
      co_return std::unexpected(
          SessionError(SendError{Category::timed_out, "Veltrin conversation acknowledgement timed out"}));
    }
    if (!*got) {
      co_return std::unexpected(
          SessionError(SendError{Category::unexpected_eof, "Veltrin closed before acknowledging the conversation"}));
    }
    InboundItem item = std::move(**got);
    if (auto* error = std::get_if<std::string>(&item)) {
      co_return std::unexpected(SessionError(SendError{Category::connection_aborted, std::move(*error)}));
    }
    auto& message = std::get<ServerMessage>(item);
    auto* ack = std::get_if<domain::assistant::server::Conversation>(&message);
    if (ack == nullptr) {
      // Kept in order of arrival, since an item taken from the inbox here would otherwise be lost
      // to the engine.
      connection.backlog.push_back(std::move(item));
      continue;
    }
    if ((ack->status != "created" && ack->status != "resumed") || ack->cid.empty()) {
      std::string text = ack->message ? *ack->message
                         : ack->reason ? *ack->reason
                                       : std::string("Veltrin rejected the conversation request");
      co_return std::unexpected(SessionError(ConversationRejected{std::move(text)}));
    }
    // Checked before the cid is stored, so a refused context leaves the connection without one. An
    // attempt that sent no context skips the check.
    if (context && !context_confirmed(*context, ack->context, user_name)) {
      co_return std::unexpected(SessionError(ConversationRejected{
          "Veltrin did not confirm the selected Space context. The server may need to be upgraded."}));
    }
    connection.cid = ack->cid;
    co_return ack->cid;
  }
}

runtime::Task<ConnectionOutcome> run_connection(AttemptInput input) {
  ConnectionOutcome outcome{input.key, input.token, input.requested_cid, ConnectionOutcome::Failure{}};
  // Moves `outcome` out, so it may run only once; each use is therefore a co_return.
  auto failed = [&outcome](std::string text, bool final) {
    outcome.result = ConnectionOutcome::Failure{std::move(text), final};
    return std::move(outcome);
  };

  auto roots = services::client::websocket_roots(input.url, input.tls);
  if (!roots) co_return failed(roots.error(), false);

  ws::ConnectOptions options;
  options.url = input.url;
  for (auto& [name, value] : handshake_headers(input.access_token)) {
    if (!services::client::valid_credential(value)) co_return failed("failed to parse header value", false);
    options.headers.add(name, value, name == "Authorization");
  }
  options.roots = std::move(*roots);
  options.max_message_bytes = kMaxIncomingMessage;

  auto connecting = ws::connect(std::move(options));
  // The set-up time starts here and covers ws::connect; the acknowledgement gets its own limit in
  // run_session.
  auto limited = before(input.timings.clock, input.timings.clock.read() + input.timings.setup, std::move(connecting));
  auto opened = co_await std::move(limited);
  if (!opened) co_return failed("Veltrin connection setup timed out", false);
  if (!*opened) co_return failed(ws::to_string(opened->error()), false);

  // AssistantConnection can be neither copied nor moved, so the pointer is what lets it travel to
  // the engine inside the outcome while run_session's reference stays valid.
  auto connection = std::make_unique<AssistantConnection>(input.socket_wakeup);
  // Has to come before run_session, which needs the write queue and the inbox created here.
  spawn_connection(*connection, std::move(**opened), input.timings);
  auto session = run_session(*connection, input.requested_cid, std::move(input.context), input.user_name,
                             input.timings.acknowledgement, input.timings.clock);
  auto acknowledged = co_await std::move(session);
  if (!acknowledged) {
    // Only a refusal by the service or an unconfirmed context is final; a timeout, a close or a
    // send error is not.
    const bool final = std::holds_alternative<ConversationRejected>(acknowledged.error());
    connection.reset();
    co_return failed(to_string(acknowledged.error()), final);
  }
  outcome.result = ConnectionOutcome::Success{std::move(connection), std::move(*acknowledged)};
  co_return std::move(outcome);
}

}  // namespace kavro::apps::assistant
