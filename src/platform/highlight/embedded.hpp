#pragma once
// The TextMate grammars built into the program: one record per grammar, generated at build
// time from the pinned grammar package (scripts/embed_grammars.mjs).
#include <span>

namespace kavro::platform::highlight {

struct EmbeddedGrammar {
  const char* display_name;  // "C++", "Python", "JSON"
  const char* scope_name;    // "source.cpp"; other grammars include it by this name
  bool offered;              // false for grammars that only others include
  const char* aliases;       // comma-separated names a fence or a token may use: "cpp,c++"
  const char* extensions;    // comma-separated file extensions, without the dot
  const char* file_names;    // comma-separated whole file names: "Makefile"
  const char* first_line;    // a pattern for the first line of a file ("" for none)
  const char* json;          // the grammar itself
};

std::span<const EmbeddedGrammar> embedded_grammars();

}  // namespace kavro::platform::highlight
