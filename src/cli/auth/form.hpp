#pragma once
// The application/x-www-form-urlencoded form of name/value pairs: OAuth query strings
// and token request bodies, and the query of the browser's callback.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kavro::cli::auth {

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// A blank becomes "+"; A-Z a-z 0-9 "*" "-" "." "_" stay; every other byte is "%XX".
std::string form_encode_component(std::string_view text);
// "name=value" pairs joined by "&", in the given order.
std::string form_encode(const FormPairs& pairs);

// "+" becomes a blank, "%XX" its byte (a "%" without two hex digits stays), and
// invalid UTF-8 the replacement character.
std::string form_decode_component(std::string_view text);
// Split at "&" (empty pieces skipped), then at the first "=" (none: empty value).
FormPairs parse_form(std::string_view query);

// The value of the last pair named `name`.
std::optional<std::string> last_value(const FormPairs& pairs, std::string_view name);

}  // namespace kavro::cli::auth
