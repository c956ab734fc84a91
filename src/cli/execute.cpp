#include "cli/execute.hpp"

#include <cstdio>

namespace kavro::cli::execute {

int run(const cli::argv::RawCliArgs& /*args*/) {
  std::fputs("Error: this command is not available yet\n", stderr);
  return 1;
}

}  // namespace kavro::cli::execute
