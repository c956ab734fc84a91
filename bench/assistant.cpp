// The assistant engine's two figures:
//   1. one answer of 10,000 streamed fragments (each frame the answer's whole text so far,
//      as the service streams it) merged into the conversation and published: the
//      engine's processor time, target at most 50 ms, printed beside the time the strict
//      reader took to decode the same frames (its peer on the same thread);
//   2. a connection lost in the middle of an answer, 100 times against the service
//      double: after the resynchronisation the transcript must equal the service's, byte
//      for byte, in 100 of 100 runs.
//
// Usage (from the checkout, on a release build):
//   cmake --build build --target bench_assistant && build/bench_assistant [fragments=10000] [runs=100]
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "apps/assistant/sync.hpp"
#include "apps/assistant/assistant_double.hpp"  // tests/unit: the double and an engine driven as its view

namespace {

using namespace kavro;
using namespace kavro::apps::assistant;
using namespace kavro::domain::assistant;

double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

void merge_figure(std::size_t fragments) {
  apps::assistant::testing::EngineFixture f;
  double decode_ms = 0;
  double merge_ms = 0;
  std::string text;
  auto feed = [&](const std::string& frame) {
    const double t0 = thread_cpu_ms();
    ServerMessage message = read_server_message(frame).value();
    const double t1 = thread_cpu_ms();
    handle_server_message(*f, 1, std::move(message));
    const double t2 = thread_cpu_ms();
    decode_ms += t1 - t0;
    merge_ms += t2 - t1;
  };
  feed(R"({"type":"message","qid":"q1","message":[{"type":"message_start"}]})");
  for (std::size_t i = 0; i < fragments; ++i) {
    text += i == 0 ? "w" : " w";
    feed(fmt::format(R"({{"type":"message","qid":"q1","rev":{},"message":[{{"type":"text","fid":"f1","content":"{}"}}]}})",
                     i + 1, text));
  }
  feed(R"({"type":"message","qid":"q1","message":[{"type":"message_end"}]})");

  std::size_t events = 0;
  std::string shown;
  for (const auto& e : f.take_events()) {
    ++events;
    if (auto* live = std::get_if<event::LiveText>(&e)) shown = live->buffer->read();
  }
  fmt::print("merge   {} fragments: kavro merge+publish {:.1f} ms CPU (target <= 50 ms) | strict reader decode of the same "
             "frames {:.1f} ms CPU | {} events, final text {} bytes{}\n",
             fragments, merge_ms, decode_ms, events, shown.size(), shown == text ? "" : " (WRONG TEXT)");
}

void reconnect_figure(int runs) {
  apps::assistant::testing::AssistantDouble d;
  int equal = 0;
  for (int run = 0; run < runs; ++run) {
    d.options({});
    apps::assistant::testing::RunningEngine engine(d.service);
    engine.send(command::ProcessInput{1, "half alpha beta gamma delta epsilon zeta eta theta"});
    if (!engine.wait_for_prefix("log Synced conversation 1")) continue;
    std::string text;
    for (const auto& e : engine.events()) {
      if (auto* live = std::get_if<event::LiveText>(&e)) text = live->buffer->read();
    }
    const auto items = d.state()["conversations"]["c-1"]["items"];
    if (!items.empty() && items[0]["fragments"][1]["content"] == text) ++equal;
  }
  fmt::print("resync  reconnect mid-answer: transcript equal to the service's in {} of {} runs (target {} of {})\n", equal,
             runs, runs, runs);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t fragments = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10'000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 100;
  merge_figure(fragments);
  reconnect_figure(runs);
  return 0;
}
