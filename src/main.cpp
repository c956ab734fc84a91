/*
 * Hands the command line to run_process and returns its result.
 */
#include "entry.hpp"

int main(int argc, char** argv) { return kavro::run_process(argc, argv); }
