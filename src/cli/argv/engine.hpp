#pragma once
// The argument engine: reads words against the option catalogue and collects the values of
// every use of every option. It knows nothing of what the options mean.
#include <array>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "cli/argv/catalogue.hpp"
#include "cli/argv/error.hpp"

namespace kavro::cli::argv {

// The values of one use of an option (empty for a flag, a count or a bare optional value).
using Use = std::vector<std::string>;

struct Matches {
  std::array<std::vector<Use>, kOptionCount> uses;

  const std::vector<Use>& of(OptionId id) const { return uses[static_cast<std::size_t>(id)]; }
  bool present(OptionId id) const { return !of(id).empty(); }
};

// Parses the words of a run (the program's name excluded). Rules, as users of common
// command-line tools expect them:
// - long options as "--name VALUE" or "--name=VALUE"; short ones as "-x VALUE", "-xVALUE" or
//   "-x=VALUE", with flags combinable in one word ("-CC", "-Cp");
// - a following word is taken as a value unless it begins with "-" (an empty word is a value);
// - "-h"/"--help" end the parse with the help display;
// - "--" ends the options; no free words are accepted, before or after it.
std::expected<Matches, ArgError> parse_words(std::span<const std::string> words);

// How an option is named in messages: "--get <PATH>", "-w <PATH> [<VALUE>]".
std::string option_display(const OptionDef& def, bool with_values);

// Similarity of two texts between 0 and 1 (Jaro), used to suggest a known option.
double similarity(std::string_view a, std::string_view b);

}  // namespace kavro::cli::argv
