#include "entry.hpp"

#include <cstdio>
#include <string_view>

#include "cli/client.hpp"

namespace kavro {

int run_process(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--version") {
      std::string line = cli::client::version_text() + "\n";
      std::fwrite(line.data(), 1, line.size(), stdout);
      return 0;
    }
  }
  std::fputs("Error: not available yet\n", stderr);
  return 1;
}

}  // namespace kavro
