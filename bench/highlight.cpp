// Highlighting and Markdown rendering, side by side with bat.
//
//  1. Highlighting 1 MiB of JSON, Python and C++ with kavro's engine (the file preview's
//     ui::highlight_text) beside `batcat --color=always --paging=never` on the same files
//     (Debian's bat). Target: kavro at least as fast.
//  2. Rendering a 1 MiB Markdown document wrapped to 100 columns. Target: under 50 ms.
//     Beside it, the same document with its code blocks left without a language, so
//     that they are drawn as plain text: the renderer's own share, highlighting aside.
//
// Each figure is the best of N runs (default 5), after one warm-up run that loads the
// grammars. Usage: bench_highlight [runs=5] [markdown], where "markdown" times only (2).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "batcat.hpp"
#include "common/markdown.hpp"
#include "common/ui/highlight.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kMiB = 1 << 20;

std::string repeat_to_size(const std::string& unit, std::size_t size) {
  std::string out;
  out.reserve(size + unit.size());
  for (std::size_t i = 0; out.size() < size; ++i) out += fmt::format(fmt::runtime(unit), i);
  return out;
}

std::string json_text() {
  std::string out = "[\n";
  std::string body = repeat_to_size(
      "  {{\"id\": {0}, \"name\": \"plot-{0}\", \"tags\": [\"fav\", \"+mine\"], \"public\": true, "
      "\"score\": {0}.25, \"author\": {{\"username\": \"alice\", \"name\": null}}}},\n",
      kMiB - 16);
  return out + body + "  {}\n]\n";
}

std::string python_text() {
  return repeat_to_size(
      "def handler_{0}(request, *args, retries=3, **kwargs):\n"
      "    \"\"\"Answer request number {0}.\"\"\"\n"
      "    total = sum(x * 2 for x in range({0}) if x % 3 == 0)  # a comment\n"
      "    name = f\"item-{{total}}\" if total > 10 else 'small'\n"
      "    return {{'name': name, 'total': total, 'ok': True}}\n\n",
      kMiB);
}

std::string cpp_text() {
  return "#include <string>\n#include <vector>\n\n" +
         repeat_to_size(
             "// Sums the first {0} values.\n"
             "template <class T>\n"
             "static T sum_{0}(const std::vector<T>& values, std::size_t limit = {0}) {{\n"
             "  T total{{}};\n"
             "  for (std::size_t i = 0; i < values.size() && i < limit; ++i) total += values[i] * 2;\n"
             "  const char* label = \"sum\\n\";\n"
             "  return total;\n"
             "}}\n\n",
             kMiB);
}

// `fence` opens each code block: "```python", or "```" for plain text.
std::string markdown_text(const std::string& fence) {
  return repeat_to_size(
      std::string("## Section {0}\n\n"
      "Some *emphasised* text with **strong words**, `inline code` and a [link](http://example.com/{0}) "
      "that goes on long enough to be wrapped at a hundred columns, twice over for good measure, and more.\n\n"
      "> A quoted remark {0}\n> on two lines\n\n"
      "- first item\n- second item with `code`\n  1. nested\n\n"
      "| Name | Value | Note |\n|------|-------|------|\n| a{0} | {0} | fine |\n\n") +
          fence + "\ndef f_{0}(x):\n    return x * 2  # doubled\n```\n\n",
      kMiB);
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

template <class F>
double best_of(int runs, F&& f) {
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    f();
    best = std::min(best, seconds_since(start));
  }
  return best;
}

// One run of bat on the file in seconds; negative when bat cannot run.
double run_bat(const std::string& path) { return kavro::bench::batcat_ms(path) / 1000; }

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const bool markdown_only = argc > 2 && std::string(argv[2]) == "markdown";
  auto dir = std::filesystem::temp_directory_path() / fmt::format("kavro-bench-highlight-{}", getpid());
  std::filesystem::create_directories(dir);

  struct Input {
    const char* label;
    const char* file;
    std::string text;
  };
  std::vector<Input> inputs{{"JSON", "data.json", json_text()},
                            {"Python", "code.py", python_text()},
                            {"C++", "code.cpp", cpp_text()}};

  if (!markdown_only) {
    fmt::print("Highlighting, best of {} runs (kavro in process; bat as a whole process, start-up included)\n", runs);
    fmt::print("{:<8} {:>9} {:>12} {:>12} {:>8}\n", "input", "size", "kavro", "batcat", "ratio");
  }
  for (Input& in : inputs) {
    if (markdown_only) break;
    std::string path = (dir / in.file).string();
    std::ofstream(path, std::ios::binary) << in.text;
    std::size_t lines = 0;
    kavro::common::ui::highlight_text(in.text.substr(0, 4096), path);  // warm-up: loads the grammar
    double kavro = best_of(runs, [&] { lines = kavro::common::ui::highlight_text(in.text, path).lines.size(); });
    double bat = 1e9;
    for (int i = 0; i < runs; ++i) {
      double t = run_bat(path);
      if (t < 0) {
        bat = -1;
        break;
      }
      bat = std::min(bat, t);
    }
    std::string bat_text = bat < 0 ? std::string("unavailable") : fmt::format("{:.1f} ms", bat * 1e3);
    std::string ratio = bat < 0 ? std::string("-") : fmt::format("{:.2f}x", bat / kavro);
    fmt::print("{:<8} {:>6} KiB {:>9.1f} ms {:>12} {:>8}   ({} lines; ratio >= 1 means kavro is faster)\n", in.label,
               in.text.size() / 1024, kavro * 1e3, bat_text, ratio, lines);
  }

  std::string md = markdown_text("```python");
  kavro::common::markdown::render(md.substr(0, 4096), 100);  // warm-up
  std::size_t md_lines = 0;
  // The result is dropped inside the timing: freeing the lines is part of the work.
  double render = best_of(runs, [&] { md_lines = kavro::common::markdown::render(md, 100).size(); });
  fmt::print("\nMarkdown, {} KiB wrapped to 100 columns: {:.1f} ms ({} lines; target under 50 ms: {})\n",
             md.size() / 1024, render * 1e3, md_lines, render < 0.050 ? "met" : "MISSED");
  std::string plain = markdown_text("```");
  double plain_render = best_of(runs, [&] { kavro::common::markdown::render(plain, 100); });
  fmt::print("  the same with plain-text code blocks: {:.1f} ms (highlighting Python took the other {:.1f} ms)\n",
             plain_render * 1e3, (render - plain_render) * 1e3);

  std::filesystem::remove_all(dir);
  return 0;
}
