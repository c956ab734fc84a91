#pragma once

namespace kavro {

// Runs the program for the process's arguments and returns its exit code.
int run_process(int argc, char** argv);

}  // namespace kavro
