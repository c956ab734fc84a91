// The organisations window's two figures for one organisation of 5,000 members and 200
// groups (25 members and 15 shared resources each):
//   1. the detail answer decoded (strict records, member rows ranked and de-duplicated,
//      group records built, then sorted with their roles as the window stores them):
//      processor time, target at most 50 ms, printed beside the time the JSON parser
//      alone takes for the same body (its peer on the same thread);
//   2. one frame of the organisation's groups section and of its members section:
//      median over 200 frames, target at most 2 ms.
//
// Usage (from the checkout, on a release build):
//   cmake --build build --target bench_organisations && build/bench_organisations [members=5000] [groups=200]
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "apps/organisations/backend.hpp"
#include "apps/organisations/draw.hpp"
#include "apps/organisations/tree.hpp"
#include "platform/json.hpp"
#include "platform/tui/buffer.hpp"

namespace {

using namespace kavro;
using namespace kavro::apps::organisations;
using platform::json::Value;

double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

Value person(std::size_t i) {
  return Value{{"username", fmt::format("user{:05}", i)}, {"name", fmt::format("User {}", i)}, {"type", "verified"},
               {"public", i % 2 == 0}};
}

std::string detail_body(std::size_t members, std::size_t groups) {
  Value org = Value::object();
  const char* roles[] = {"founders", "admins", "superusers", "members"};
  for (const char* role : roles) org[role] = Value::array();
  for (std::size_t i = 0; i < members; ++i) org[roles[i < 5 ? 0 : i < 50 ? 1 : i < 200 ? 2 : 3]].push_back(person(i));
  org["invited"] = Value{{"members", Value::array({person(members + 1), person(7)})}};
  org["groups"] = Value::array();
  const char* kinds[] = {"plots", "jobs", "computers"};
  for (std::size_t g = 0; g < groups; ++g) {
    Value group{{"id", fmt::format("group{:03}", g)}, {"name", fmt::format("Group {}", g)}, {"public", g % 3 == 0}};
    group["members"] = Value::array();
    for (std::size_t m = 0; m < 25; ++m) group["members"].push_back(person((g * 25 + m) % members));
    for (const char* kind : kinds) {
      Value list = Value::array();
      for (std::size_t r = 0; r < 5; ++r) {
        list.push_back(Value{{"id", fmt::format("{}-{}", kind, r)},
                             {"name", "resource"},
                             {"type", "line"},
                             {"updated", "2025-06-15T10:00:00Z"},
                             {"author", Value{{"username", fmt::format("user{:05}", (g + r) % members)}}}});
      }
      group[kind] = std::move(list);
    }
    org["groups"].push_back(std::move(group));
  }
  return Value{{"groups", Value::array({org})}}.dump();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t members = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 5000;
  const std::size_t groups = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 200;
  const std::string body = detail_body(members, groups);

  const double t0 = thread_cpu_ms();
  Value parsed = Value::parse(body);
  const double t1 = thread_cpu_ms();
  auto detail = backend::read_detail(parsed, "acme", "user00003");
  if (!detail) {
    std::fprintf(stderr, "decode failed: %s\n", detail.error().c_str());
    return 1;
  }
  OrgDetail stored{std::move(detail->members), std::move(detail->groups)};
  refresh_group_roles(stored.groups, "user00003");
  sort_detail(stored);
  const double t2 = thread_cpu_ms();
  std::printf("organisation detail (%zu members, %zu groups, %zu bytes)\n", members, groups, body.size());
  std::printf("  decoded into rows:   %8.2f ms CPU (target <= 50 ms)\n", t2 - t1);
  std::printf("  peer, JSON parse:    %8.2f ms CPU\n", t1 - t0);

  OrgsState state;
  set_list_loading(state, false);
  state.orgs = {OrgRow{.id = "acme", .name = "Acme", .role = "admin"}};
  state.details["acme"] = std::move(stored);
  for (bool members_tab : {false, true}) {
    set_context(state, OrgContext::org("acme", members_tab));
    std::vector<double> frames;
    for (int i = 0; i < 200; ++i) {
      current_list(state).selected = static_cast<std::size_t>(i * 17) % (members_tab ? members : groups);
      platform::tui::Buffer buf(platform::tui::Rect{0, 0, 160, 48});
      const auto start = std::chrono::steady_clock::now();
      draw::render(buf, buf.area(), state, {});
      frames.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::printf("  frame, %s section: %6.3f ms median over 200 (target <= 2 ms)\n",
                members_tab ? "members" : "groups ", median(frames));
  }
  return 0;
}
