#pragma once
// Look-behinds the regex library refuses, written in a form it takes.
//
// Oniguruma takes alternatives of different lengths at the top of a look-behind
// ("(?<=^\n|[^\\]\n)") but refuses a group of them beside anything else
// ("(?<=(?:^|[^\\])\n)": "invalid pattern in look-behind"). Grammars written for other
// engines use that form; a pattern that does not compile leaves its rule out, and with
// it whatever the rule colours (C++'s line comments lose their end that way, and so
// the whole comment rule). The two forms match the same places, so the group's
// alternatives are spread over the rest of the look-behind.
#include <string>
#include <string_view>

namespace kavro::platform::highlight {

// The pattern with each look-behind ("(?<=" or "(?<!") whose body holds a non-capturing
// group of alternatives beside other items rewritten as top-level alternatives: a
// prefix, a group "(?:a|b)" without a quantifier and a suffix become "prefix a suffix |
// prefix b suffix", repeatedly, up to a bound on the alternatives made. Everything else
// (capturing groups, quantified groups, character classes, escapes) is copied as it is.
std::string spread_lookbehind_alternatives(std::string_view pattern);

}  // namespace kavro::platform::highlight
