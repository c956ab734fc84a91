#pragma once
// Syntax definitions for highlighting: TextMate grammars, looked up by fence token, file
// extension, file name or first line, with a plain-text syntax that always exists.
//
// A set is built from grammar records (the embedded ones, or a test's own) and loads each
// grammar when a look-up first reaches it: parsing one is cheap, but compiling every
// pattern of every grammar up front would cost more than most previews need. Patterns
// are compiled when the tokenizer first enters the rule that holds them. Both steps run
// under the set's lock and publish their results once, so a set is shared read-only by
// any number of threads afterwards.
#include <memory>
#include <span>
#include <string_view>

#include "platform/highlight/embedded.hpp"

namespace kavro::platform::highlight {

class Grammar;  // a loaded grammar (grammar.hpp)

// One syntax of a set: a grammar, or the plain-text syntax (no grammar).
struct Syntax {
  std::string_view name;
  const Grammar* grammar = nullptr;
};

class SyntaxSet {
 public:
  explicit SyntaxSet(std::span<const EmbeddedGrammar> grammars);
  ~SyntaxSet();
  SyntaxSet(const SyntaxSet&) = delete;
  SyntaxSet& operator=(const SyntaxSet&) = delete;

  // A syntax whose file extensions, or failing that whose names, equal the token (ASCII case
  // ignored): "py", "Python", "c++". None when no grammar claims it or its grammar cannot
  // be loaded (the caller then falls back to plain text).
  const Syntax* find_by_token(std::string_view token) const;
  const Syntax* find_by_extension(std::string_view extension) const;
  // A whole file name such as "Makefile".
  const Syntax* find_by_file_name(std::string_view file_name) const;
  // A first line such as "#!/usr/bin/env python3".
  const Syntax* find_by_first_line(std::string_view line) const;
  // Named "Plain Text".
  const Syntax& plain_text() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The set of the embedded grammars, built on first use, once per process.
const SyntaxSet& default_syntaxes();

}  // namespace kavro::platform::highlight
