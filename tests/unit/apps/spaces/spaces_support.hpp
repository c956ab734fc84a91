#pragma once
// What the spaces backend tests share: one service double per test binary, a client
// for it, the events a task sent, and the requests the double saw.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "apps/spaces/backend.hpp"
#include "platform/runtime/channel.hpp"
#include "services/client/backend.hpp"
#include "support/double_suite.hpp"
#include "support/live_services.hpp"

namespace kavro::apps::spaces::testing {

using nlohmann::json;

class SpacesDouble : public kavro::testing::DoubleSuite {
 protected:
  // Replaces one key of state.spaces until the next reset.
  static void set_spaces_state(const std::string& key, const json& value) {
    json spaces = spaces_state();
    spaces[key] = value;
    put_state("spaces", spaces);
  }
  static json spaces_state() { return state()["spaces"]; }
  // "METHOD path?query" of every logged request, in arrival order.
  static std::vector<std::string> request_lines() {
    std::vector<std::string> lines;
    for (const json& e : double_->log()) {
      std::string line = e["method"].get<std::string>() + " " + e["path"].get<std::string>();
      if (!e["rawQuery"].get<std::string>().empty()) line += "?" + e["rawQuery"].get<std::string>();
      lines.push_back(std::move(line));
    }
    return lines;
  }
  static json requests_to(const std::string& path_part) {
    json out = json::array();
    for (const json& e : double_->log()) {
      if (e["path"].get<std::string>().find(path_part) != std::string::npos) out.push_back(e);
    }
    return out;
  }
};

// Everything queued on the event channel, in order.
inline std::vector<SpacesEvent> drain(EventReceiver& events) {
  std::vector<SpacesEvent> out;
  for (;;) {
    auto got = events.try_receive();
    if (!got) break;
    out.push_back(std::move(*got));
  }
  return out;
}

// The alternative index of each event: a compact picture of a sequence.
inline std::vector<std::size_t> kinds(const std::vector<SpacesEvent>& events) {
  std::vector<std::size_t> out;
  for (const SpacesEvent& e : events) out.push_back(e.value.index());
  return out;
}

template <class T>
std::size_t kind_of() {
  return SpacesEvent{T{}}.value.index();
}

}  // namespace kavro::apps::spaces::testing
