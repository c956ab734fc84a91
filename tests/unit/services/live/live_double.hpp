/*
 * Lets a test steer a local service through JSON control requests: push events, cut sessions,
 * serve history and ask what the clients did. LiveDouble owns the service, and its managers are
 * given that service's URL and token, so it has to live as long as they connect to it. wait_status
 * works on any status reader and blocks the calling test on a small coroutine until a predicate
 * holds.
 */
#pragma once
// The service double with its full-screen live feed switched on, driven over its
// "/__live/" control requests, and a bounded wait for a subscriber's status.
#include <chrono>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/runtime/async.hpp"
#include "platform/runtime/latest_wait.hpp"
#include "services/live/manager.hpp"
#include "support/live_services.hpp"
#include "support/run_task.hpp"

namespace kavro::services::live::testing {

class LiveDouble {
 public:
  // Members are built before the constructor's body runs, so the service already has its port when
  // this request goes out.
  LiveDouble() { config(nlohmann::json::object()); }

  nlohmann::json request(const std::string& method, const std::string& path, const nlohmann::json& body = nullptr) {
    // A null body is sent as empty text, not as the word null. Only what follows the blank line of
    // the raw HTTP answer is parsed, hence the 4 for its two line ends.
    const std::string answer = test::loopback_http(service.port, method, path, body.is_null() ? "" : body.dump());
    return nlohmann::json::parse(answer.substr(answer.find("\r\n\r\n") + 4));
  }
  void config(const nlohmann::json& settings) { request("POST", "/__live/config", settings); }
  int emit(const nlohmann::json& payload) { return request("POST", "/__live/emit", {{"payload", payload}})["sessions"]; }
  void emit_all(const nlohmann::json& payloads) { request("POST", "/__live/emit", {{"payloads", payloads}}); }
  void raw(const std::string& text) { request("POST", "/__live/emit", {{"raw", text}}); }
  void close_all(int code, const std::string& reason) { request("POST", "/__live/close", {{"code", code}, {"reason", reason}}); }
  void drop_all() { request("POST", "/__live/drop", nlohmann::json::object()); }
  nlohmann::json sessions() { return request("GET", "/__live/sessions"); }
  // Holds once the condition does (see routes/live.mjs); false after 20 s.
  bool wait(const nlohmann::json& condition) { return request("POST", "/__live/wait", condition)["ok"]; }
  void history(const nlohmann::json& entry) { request("POST", "/__live/history", entry); }

  std::shared_ptr<LiveManager> manager(std::string token = {}) {
    auto m = std::make_shared<LiveManager>();
    m->api_root = service.url;
    m->token = token.empty() ? service.token : token;
    return m;
  }

  test::ServiceDouble service;
};

// Waits (20 s at most) until the status satisfies `want`; the last status seen.
inline LiveStatus wait_status(const platform::runtime::LatestReader<LiveStatus>& cell,
                              const std::function<bool(const LiveStatus&)>& want) {
  // Reader and predicate are taken by value, so the coroutine's frame owns them while it is
  // suspended.
  auto watch = [](platform::runtime::LatestReader<LiveStatus> reader,
                  std::function<bool(const LiveStatus&)> want) -> platform::runtime::Task<LiveStatus> {
    for (;;) {
      // Reading also marks the value as seen, so the wait below ends only on a newer one, even if
      // that arrives in between.
      LiveStatus now = reader.borrow_and_update();
      if (want(now)) co_return now;
      const bool moved = co_await platform::runtime::changed(reader);
      // The writer is gone and no change can follow; the last status is returned even if it does
      // not satisfy the predicate, so callers must check it.
      if (!moved) co_return reader.borrow_and_update();
    }
  };
  auto bounded = [&]() -> platform::runtime::Task<std::optional<LiveStatus>> {
    auto watching = watch(cell, want);
    co_return co_await platform::runtime::timeout(std::chrono::seconds(20), std::move(watching));
  };
  auto got = kavro::testing::run_task(bounded());
  // After a timeout there is no result, and the cell's present value stands in.
  return got ? *got : cell.current();
}

inline std::function<bool(const LiveStatus&)> is(LiveStatus::Kind kind) {
  return [kind](const LiveStatus& s) { return s.kind == kind; };
}

}  // namespace kavro::services::live::testing
