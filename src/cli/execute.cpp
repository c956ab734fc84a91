#include "cli/execute.hpp"

#include <cstdio>
#include <exception>

#include "cli/execute/command.hpp"
#include "platform/runtime/async.hpp"

namespace kavro::cli::execute {

int run(const cli::argv::RawCliArgs& args) {
  try {
    auto runtime = platform::runtime::Runtime::current_thread();
    return platform::runtime::block_on(runtime, run_command(args));
  } catch (const std::exception& e) {
    // Library failures are turned into values where they happen; this is the last guard.
    std::fflush(stdout);
    std::fprintf(stderr, "Error: %s\n", e.what());
    return 1;
  }
}

}  // namespace kavro::cli::execute
