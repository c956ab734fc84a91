#include "cli/completion/complete_entry.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <fmt/format.h>

#include "cli/completion/driver.hpp"
#include "cli/completion/networked.hpp"
#include "cli/completion/protocol.hpp"
#include "cli/completion/refresh.hpp"
#include "cli/completion/refresh_locks.hpp"
#include "platform/os.hpp"
#include "platform/runtime.hpp"
#include "services/feature_cache.hpp"

namespace kavro::cli::completion {
namespace {

int report(std::string_view diagnostic) {
  const std::string line = fmt::format("Error: {}\n", diagnostic);
  std::fwrite(line.data(), 1, line.size(), stderr);
  return 1;
}

// Standard input to its end, or nothing when it holds more than the limit.
std::expected<std::string, std::string> read_stdin_limited() {
  std::string data;
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string(std::strerror(errno)));
    }
    data.append(buffer, static_cast<std::size_t>(n));
    if (data.size() > kMaxRefreshInput) return std::unexpected(std::string("completion refresh input is too large"));
  }
  return data;
}

int run_handoff(const CompleteArgs& args) {
  auto input = read_stdin_limited();
  if (!input) return report(input.error());
  auto fields = args.refresh_input == RefreshInput::Json ? parse_refresh_input_json(*input)
                                                         : parse_refresh_input_nul(*input);
  if (!fields) return report(fields.error());
  const auto base = services::feature_cache::cache_base_dir();
  if (!base) return report("completion refresh cache root is unavailable");
  auto handoff = parse_refresh_marker(*fields, *base);
  if (!handoff) return report(handoff.error());
  CompletionRequest request;
  request.words = std::move(handoff->words);
  try {
    auto runtime = platform::runtime::Runtime::current_thread();
    platform::runtime::block_on(runtime, run_refresh_handoff(std::move(handoff->record), std::move(request)));
  } catch (const std::exception& e) {
    return report(e.what());
  }
  return 0;
}

// A whole list handed over in batches goes out in pieces of about this size, from one
// small buffer used again and again: laid out whole, 10,000 candidates took a page fault
// per 4 KiB of fresh memory (see foreground_answer for the figures).
constexpr std::size_t kAnswerPiece = 16 * 1024;

// The answer lines of the batches, written out piece by piece; what is left over (under a
// piece) stays in `out` for the caller to finish and write.
std::expected<void, platform::os::WriteError> write_batches(std::string& out, const FinishedAnswer& answer,
                                                           CompletionFormat format) {
  CandidateView some[128];
  while (const std::size_t n = answer.candidates.batches(some)) {
    append_viewed_answer(out, std::span<const CandidateView>(some, n), format, answer.value_prefix);
    if (out.size() >= kAnswerPiece) {
      if (auto written = platform::os::write_stdout(out); !written) return written;
      out.clear();
    }
  }
  return {};
}

}  // namespace

int run_complete_entry(const std::vector<std::string>& raw) {
  const CompleteArgs args = parse_complete_args(raw);
  if (args.refresh_input != RefreshInput::None) return run_handoff(args);
  if (args.protocol != 1) return 0;
  CompletionRequest request{args.words, args.protocol, args.shell};
  const bool worker = is_refresh_worker();
  std::string out;
  if (worker) {
    out = format_answer(run_refresh_worker_blocking(request), args.format);
  } else {
    request_refresh({});
    const ProfileMemo memo;
    const FinishedAnswer answer = foreground_answer(complete_words(request), args.shell);
    if (answer.unavailable) {
      // Nothing usable on disk: the service is asked now, within the fetch's bound, and
      // the answer stored on the way. The refresh the lookup asked for is that very fetch;
      // what the slow path itself leaves pending (a missing feature record) stays.
      request_refresh({});
      out = format_answer(run_refresh_worker_blocking(request), args.format);
    } else {
      out = format_viewed_answer(answer.candidates.list, args.format, answer.value_prefix);
    }
    if (answer.candidates.batches) {
      out.reserve(kAnswerPiece + kAnswerPiece / 2);
      if (auto written = write_batches(out, answer, args.format); !written) {
        return report("failed to write the completion answer");
      }
    }
    if (args.shell != CompletionShell::None) {
      auto pending = take_refresh_request();
      if (pending && !background_disabled()) out += refresh_marker_line(*pending);
    }
  }
  if (auto written = platform::os::write_stdout(out); !written) return report("failed to write the completion answer");
  if (!worker && args.shell == CompletionShell::None) spawn_refresh_worker(request.words);
  return 0;
}

}  // namespace kavro::cli::completion
