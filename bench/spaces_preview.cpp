// The spaces view's file preview: the first screen of the largest CSV and Python files the
// view previews (256 KiB: larger files are refused before they load, and a load delivers at
// most that much), the CSV sniffed, parsed and laid out as a table (at most 2000 records),
// the Python highlighted as far as the first screen before it is drawn at 200x60 and the
// rest beside the drawing. Target: first screen <= 50 ms each. Beside them: how long the
// Python takes to be coloured whole, and `batcat --color=always --paging=never` on it.
//
// Usage: bench_spaces_preview [runs=5]
#include <unistd.h>
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "batcat.hpp"
#include "apps/spaces/backend.hpp"
#include "apps/spaces/dialogs.hpp"

namespace spaces = kavro::apps::spaces;
using kavro::platform::tui::Buffer;
using kavro::platform::tui::Rect;

namespace {

double now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

std::string csv_of(std::size_t bytes) {
  std::string out = "id,name,amount,ok,note\n";
  for (int i = 0; out.size() < bytes; ++i) {
    out += fmt::format("{},\"name {}, the {}th\",{}.{:02},{},plain text {}\n", i, i, i, i * 3, i % 100,
                       i % 2 ? "true" : "false", i);
  }
  return out;
}

std::string python_of(std::size_t bytes) {
  std::string out;
  for (int i = 0; out.size() < bytes; ++i) {
    out += fmt::format("def f{}(x, y=\"text {}\"):\n    # a comment {}\n    return [x * {} for _ in range(y)]\n\n", i,
                       i, i, i);
  }
  return out;
}

struct Timing {
  double first = 0;    // the first screen
  double settled = 0;  // every line coloured
};

Timing first_screen(const std::string& path, const std::string& text) {
  spaces::PreviewDialog dialog;
  dialog.path = path;
  const double t0 = now_ms();
  dialog.set_text(text, false);
  Buffer buf(Rect{0, 0, 200, 60});
  spaces::draw_preview(buf, buf.area(), dialog);
  Timing out;
  out.first = now_ms() - t0;
  if (dialog.text_render && dialog.text_render->code) dialog.text_render->code->settle();
  out.settled = now_ms() - t0;
  return out;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  const std::size_t size = spaces::backend::kPreviewLimit;
  const std::string csv = csv_of(size).substr(0, size);
  const std::string py = python_of(size).substr(0, size);
  std::vector<double> csv_ms, py_ms, py_settled;
  for (int i = 0; i < runs; ++i) {
    csv_ms.push_back(first_screen("data.csv", csv).first);
    const Timing t = first_screen("code.py", py);
    py_ms.push_back(t.first);
    py_settled.push_back(t.settled);
  }
  const auto dir = std::filesystem::temp_directory_path() / fmt::format("kavro-bench-spaces-{}", getpid());
  std::filesystem::create_directories(dir);
  const std::string py_path = (dir / "code.py").string();
  std::ofstream(py_path, std::ios::binary) << py;
  std::vector<double> bat;
  for (int i = 0; i < runs; ++i)
    if (const double t = kavro::bench::batcat_ms(py_path); t >= 0) bat.push_back(t);
  std::filesystem::remove_all(dir);
  fmt::print("spaces preview, first screen at 200x60 (target <= 50 ms)\n");
  fmt::print("  {} KiB CSV     median {:.1f} ms\n", size / 1024, median(csv_ms));
  fmt::print("  {} KiB Python  median {:.1f} ms   coloured whole {:.1f} ms   batcat {}\n", size / 1024, median(py_ms),
             median(py_settled), bat.empty() ? std::string("not available") : fmt::format("{:.1f} ms", median(bat)));
  return 0;
}
