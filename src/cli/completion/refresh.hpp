#pragma once
// The refresh job: in a process of its own (a worker), complete the same words once more
// with the service in place of the caches, so that every cache file those words reach is
// rewritten; or, when the lock handed over is the feature cache's, refresh the account's
// feature flags. The job releases the locks it was handed when it ends.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/completion/context.hpp"
#include "cli/completion/protocol.hpp"
#include "cli/completion/record.hpp"
#include "platform/runtime/async.hpp"

namespace kavro::cli::completion {

struct CompletionRequest {
  std::vector<std::string> words;  // the words after the program's name; the last is being completed
  std::uint8_t protocol = 1;
  CompletionShell shell = CompletionShell::None;
};

// The words converted for the calling shell (bash words unquoted), then classified by the
// completion engine.
CompletionContext complete_words(const CompletionRequest& request);

platform::runtime::Task<std::vector<Candidate>> run_refresh_job(CompletionRequest request);

// The hand-over of a stale cache file by the shell script: unless this process is a
// worker or background refresh is disabled, claims the file's locks, becomes a worker,
// runs the job and gives both locks back.
platform::runtime::Task<void> run_refresh_handoff(std::filesystem::path record, CompletionRequest request);

// A started worker's whole run: reads the token it was handed, runs the job on a runtime
// of its own and releases its locks. Returns the finished candidates (none on a fault).
std::vector<Candidate> run_refresh_worker_blocking(const CompletionRequest& request);

}  // namespace kavro::cli::completion
