#pragma once
// What a visual resources window asks of the service: its catalogue, read page by page
// from the GraphQL endpoint, and one resource's ANSI rendering, conversations and log.
// Every failure is a text in the words the window shows.
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "domain/plots/visual_resource.hpp"
#include "services/client/connection.hpp"
#include "services/client/http_client.hpp"
#include "services/config/profile.hpp"
#include "platform/runtime/async.hpp"
#include "platform/runtime/channel.hpp"
#include "platform/runtime/wake.hpp"

namespace kavro::apps::plots::backend {

using namespace domain::plots;

template <class T>
using Fetch = platform::runtime::Task<std::expected<T, std::string>>;

// A catalogue asks for pages of this many entries, and for none at or past the cap.
inline constexpr std::size_t kCatalogPage = 200;
inline constexpr std::size_t kCatalogCap = 20000;

// `kind` is one of the four visual kinds (plots, grids, mails, docs).

// The resource's URL: the API root's path (a trailing "/" dropped) with "users", owner,
// "vis", the kind's plural, id and `tail`, each one escaped path segment.
std::expected<std::string, std::string> resource_url(std::string_view api_root, services::resource_catalog::Kind kind,
                                                     std::string_view owner, std::string_view id,
                                                     const std::vector<std::string_view>& tail);
// One segment escaped for a path: "/", "%", "\" and what a path may not hold.
std::string escape_path_segment(std::string_view segment);

// Every accessible resource of the kind: rows with blank owner or id dropped, owner and id
// trimmed, later duplicates (owner/id, ASCII case ignored) dropped; service order kept.
Fetch<std::vector<VisualRow>> fetch_catalog(services::resource_catalog::Kind kind, services::client::HttpClient client, std::string api_root);

// The rendering at `cols` × `rows` (each at least 1); `preview` asks for the preview form.
Fetch<std::string> fetch_ansi(services::resource_catalog::Kind kind, services::client::HttpClient client, std::string api_root,
                              std::string owner, std::string id, std::uint16_t cols, std::uint16_t rows, bool preview);
// A resource's conversations: its topics with their comments (replies nested eight
// levels deep), and the reader's user name as the service reports it.
struct Conversations {
  Json topics = Json::array();
  std::string viewer;
};

inline constexpr std::size_t kConversationDepth = 8;

// The conversations query of the kind, with the topic and comment selections filled in.
std::string conversations_query(services::resource_catalog::Kind kind);
Fetch<Conversations> load_conversations(services::resource_catalog::Kind kind, services::client::HttpClient client, std::string api_root,
                                        std::string owner, std::string id);
Fetch<std::string> load_log(services::resource_catalog::Kind kind, services::client::HttpClient client, std::string api_root,
                            std::string owner, std::string id);

// The catalogue's query text.
std::string catalog_query(services::resource_catalog::Kind kind);

// ---- The window's backend task -------------------------------------------------

// From the window: one record per request, each holding only what it needs.
namespace request {
// The catalogue again.
struct Reload {};
// A resource's rendering at `cols` × `rows`: the preview form, and the detail page's full
// form beside the resource's conversations.
struct LoadAnsi {
  std::string owner, id;
  std::uint16_t cols = 0, rows = 0;
};
struct LoadDetail {
  std::string owner, id;
  std::uint16_t cols = 0, rows = 0;
};
struct LoadLog {
  std::string owner, id;
};
// Ends the task without waiting for the loads it holds.
struct Stop {};
}  // namespace request

using PlotsRequest =
    std::variant<request::Reload, request::LoadAnsi, request::LoadDetail, request::LoadLog, request::Stop>;

// To the window; `owner` and `id` repeat the request's so that a stale answer can be told
// from a current one. Failures carry their text in the words the window shows.
namespace event {
struct CatalogLoading {};
struct CatalogLoaded {
  std::vector<VisualRow> rows;
};
struct CatalogFailed {
  std::string message;
};
struct AnsiLoaded {
  std::string owner, id, text;
};
struct AnsiFailed {
  std::string owner, id, message;
};
// Each half fails on its own.
struct DetailLoaded {
  std::string owner, id;
  std::expected<std::string, std::string> content;
  std::expected<Conversations, std::string> conversations;
};
struct LogLoaded {
  std::string owner, id, text;
};
struct LogFailed {
  std::string owner, id, message;
};
}  // namespace event

using PlotsEvent = std::variant<event::CatalogLoading, event::CatalogLoaded, event::CatalogFailed, event::AnsiLoaded,
                                event::AnsiFailed, event::DetailLoaded, event::LogLoaded, event::LogFailed>;

using RequestSender = platform::runtime::UnboundedSender<PlotsRequest>;
using RequestReceiver = platform::runtime::UnboundedReceiver<PlotsRequest>;
using EventSender = platform::runtime::UnboundedSender<PlotsEvent>;
using EventReceiver = platform::runtime::UnboundedReceiver<PlotsEvent>;

// The catalogue reloads itself this often.
inline constexpr std::chrono::seconds kReloadEvery{30};

// The task body: loads the catalogue, then serves requests one at a time (and the
// periodic reload) until Stop or until the window drops its request sender.
platform::runtime::Task<void> run(services::resource_catalog::Kind kind, services::client::Connection connection,
                                  RequestReceiver requests, EventSender events, platform::runtime::WakeHandle wake);
// One catalogue load with its two events.
platform::runtime::Task<void> load_catalog(services::resource_catalog::Kind kind, const services::client::HttpClient& client,
                                           const std::string& api_root, const EventSender& events,
                                           const platform::runtime::WakeHandle& wake);

}  // namespace kavro::apps::plots::backend
