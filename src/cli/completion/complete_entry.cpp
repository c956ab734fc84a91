#include "cli/completion/complete_entry.hpp"

#include "cli/completion/lookups.hpp"
#include "cli/completion/refresh.hpp"
#include "cli/completion/refresh_locks.hpp"
#include "platform/os.hpp"

namespace kavro::cli::completion {
namespace {

struct Parsed {
  CompletionRequest request;
  bool for_shell = false;
  bool refresh_stdin = false;
};

// "--name=value" or "--name value" for the entry's own options before "--".
Parsed parse_entry(const std::vector<std::string>& args) {
  Parsed out;
  std::size_t i = 0;
  auto value_of = [&](std::string_view name, std::optional<std::string>& value) {
    const std::string& word = args[i];
    if (word == name) {
      if (i + 1 < args.size()) value = args[++i];
      return true;
    }
    if (word.size() > name.size() && word.starts_with(name) && word[name.size()] == '=') {
      value = word.substr(name.size() + 1);
      return true;
    }
    return false;
  };
  for (; i < args.size(); ++i) {
    if (args[i] == "--") {
      ++i;
      break;
    }
    std::optional<std::string> value;
    if (value_of("--protocol", value)) {
      out.request.protocol = value == "1" ? 1 : 0;
    } else if (value_of("--shell", value)) {
      out.for_shell = true;
      out.request.shell = value;
    } else if (value_of("--format", value)) {
    } else if (args[i].starts_with("--refresh-stdin")) {
      out.refresh_stdin = true;
    } else {
      break;
    }
  }
  out.request.words.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return out;
}

}  // namespace

std::optional<int> run_complete_entry(const std::vector<std::string>& args) {
  Parsed parsed = parse_entry(args);
  if (is_refresh_worker()) return run_refresh_worker_blocking(parsed.request);
  if (parsed.for_shell || parsed.refresh_stdin) return std::nullopt;
  request_refresh({});
  const CompletionContext context = complete_words(parsed.request);
  std::string out;
  if (auto found = cache::cached_context_candidates(context)) {
    out.reserve(found->size() * 16);
    for (const auto& c : *found) {
      if (!c.value.starts_with(context.typed)) continue;
      out += c.value;
      out += '\n';
    }
  }
  (void)platform::os::write_stdout(out);
  spawn_refresh_worker(parsed.request.words);
  return 0;
}

}  // namespace kavro::cli::completion
