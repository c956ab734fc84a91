#include "cli/argv/os_text.hpp"

#include <fmt/format.h>

#include "platform/text/utf8.hpp"

namespace kavro::cli::argv {
std::optional<Utf8Error> first_utf8_error(std::string_view bytes) {
  // Runs of ASCII are skipped in blocks: a large text (a resource read whole) is checked
  // at memory speed.
  const std::size_t at = platform::text::well_formed_prefix(bytes);
  if (at == bytes.size()) return std::nullopt;
  const platform::text::Decoded d = platform::text::decode_maximal_at(bytes, at);
  Utf8Error error;
  error.valid_up_to = at;
  // A sequence that a valid lead byte began and the end of the text cut short is
  // incomplete (more bytes could mend it); anything else is invalid, for its maximal
  // ill-formed part.
  const auto lead = static_cast<unsigned char>(bytes[at]);
  const bool cut_short = lead >= 0xC2 && lead <= 0xF4 && at + d.len == bytes.size();
  if (!cut_short) error.error_len = d.len;
  return error;
}

bool is_utf8(std::string_view bytes) { return !first_utf8_error(bytes).has_value(); }

std::string describe(const Utf8Error& error) {
  if (error.error_len) {
    return fmt::format("invalid utf-8 sequence of {} bytes from index {}", *error.error_len,
                       error.valid_up_to);
  }
  return fmt::format("incomplete utf-8 byte sequence from index {}", error.valid_up_to);
}

std::string lossy_text(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    auto error = first_utf8_error(bytes);
    if (!error) {
      out.append(bytes);
      break;
    }
    out.append(bytes.substr(0, error->valid_up_to));
    out.append("\xEF\xBF\xBD");
    const std::size_t skip = error->error_len ? *error->error_len : bytes.size() - error->valid_up_to;
    bytes.remove_prefix(error->valid_up_to + skip);
  }
  return out;
}

}  // namespace kavro::cli::argv
