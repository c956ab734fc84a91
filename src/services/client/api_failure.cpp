/*
 * Turns a refused answer into the short text a user sees, while keeping the whole body and the
 * status beside it. The text comes from a JSON message if there is one, else from a summary of the
 * body, else from the status alone; rejected entries are appended and the result is cut to the
 * character limit last. Prefixes and labels are added only when a failure is displayed, so the
 * stored message stays bare.
 */
#include "services/client/api_failure.hpp"

#include "services/service.hpp"
#include "services/client/error_text.hpp"
#include "services/client/json_text.hpp"
#include "platform/text.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/utf8.hpp"

namespace kavro::services::client {
namespace {

// A string is shown without its JSON quotes; any other value, such as the number 7, is shown as
// compact JSON.
std::string entry_text(const nlohmann::ordered_json& value) {
  if (value.is_string()) return value.get<std::string>();
  return compact_json(value);
}

// Bytes of a body that can hold the characters an error text shows.
constexpr std::size_t kShownBytes = 4 * services::kErrorMessageLimit + 4;

// Expects trimmed text, since the first character decides. Other markup such as "<error>" is not
// taken for HTML unless one of the known tags stands in the first 512 bytes.
bool looks_like_html(std::string_view trimmed) {
  if (!trimmed.starts_with('<')) return false;
  const std::string head = platform::text::to_ascii_lower(trimmed.substr(0, 512));
  return head.starts_with("<!doctype html") || head.find("<html") != std::string::npos ||
         head.find("<head") != std::string::npos || head.find("<body") != std::string::npos ||
         head.find("<title") != std::string::npos;
}

// The text of markup with its tags dropped and its white space runs made one space.
std::string text_of_markup(std::string_view markup) {
  std::string out;
  // A tag counts as white space, and a space is written only once more text follows, so none leads
  // or trails: " <b>Bad</b> gateway" gives "Bad gateway". A '>' outside a tag is kept as text.
  bool in_tag = false, space = false;
  for (char c : markup) {
    if (c == '<') in_tag = true;
    else if (c == '>' && in_tag) {
      in_tag = false;
      space = true;
    } else if (!in_tag) {
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') space = true;
      else {
        if (space && !out.empty()) out += ' ';
        space = false;
        out += c;
      }
    }
  }
  return out;
}

std::string html_summary(std::string_view page) {
  // Lowering ASCII letters keeps every byte offset, so positions found in this copy are valid in
  // page.
  const std::string lower = platform::text::to_ascii_lower(page);
  if (const auto open = lower.find("<title"); open != std::string::npos) {
    const auto start = lower.find('>', open);
    const auto close = lower.find("</title", open);
    // For "<title>502 Bad Gateway</title>" start is 6 and close is 22, which gives the 15 bytes
    // from 7. If close came before start, the length would wrap around.
    if (start != std::string::npos && close != std::string::npos && start < close) {
      std::string title = text_of_markup(page.substr(start + 1, close - start - 1));
      if (!title.empty()) return title;
    }
  }
  // No title: the first line that holds text once the tags are gone.
  std::string_view rest = page;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string line = text_of_markup(rest.substr(0, end));
    if (!line.empty()) return line;
    // On the last line end is npos, and npos + 1 is 0: nothing would be removed and the loop would
    // not end.
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return {};
}

}  // namespace

std::string summarise_body(std::string_view body) {
  std::string_view trimmed = platform::text::trim(body);
  if (looks_like_html(trimmed)) {
    // The title may sit past what a message shows; a page's head is rarely long.
    return html_summary(trimmed.substr(0, 64 * 1024));
  }
  // A character takes at most 4 bytes in UTF-8, so a longer body still yields more than
  // kErrorMessageLimit characters here. cut_error_text then sees the excess, and drops any
  // character split by this cut.
  return std::string(trimmed.substr(0, kShownBytes));
}

std::string failure_text(std::string_view label, const ApiFailure& failure) {
  if (failure.status < 400 || failure.status == 401 || failure.status == 404) return to_string(failure);
  // api_error_text stores this placeholder for an empty body; showing it would name the status
  // twice.
  if (failure.message.empty() || failure.message == empty_body_text(failure.status)) {
    return fmt::format("{} (HTTP {})", label, failure.status);
  }
  return fmt::format("{} (HTTP {}): {}", label, failure.status, failure.message);
}

// Counts characters by their first bytes. With a limit of 5, "abcde" stays whole and "abcdef"
// becomes "abcd…", so the ellipsis is part of the limit. The cut falls on a first byte and never
// splits a character.
std::string cut_error_text(std::string text) {
  constexpr std::size_t kLimit = services::kErrorMessageLimit;
  // Cheap test first: a text of at most kLimit bytes has at most kLimit characters.
  if (text.size() <= kLimit) return text;
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte & 0xC0) == 0x80) continue;  // inside a character
    if (characters == kLimit - 1) {
      // Cut here when more than one character follows; else the text fits as it is.
      std::size_t rest = 0;
      for (std::size_t j = i; j < text.size() && rest < 2; ++j) {
        if ((static_cast<unsigned char>(text[j]) & 0xC0) != 0x80) ++rest;
      }
      if (rest < 2) return text;
      text.resize(i);
      text += "\u2026";
      return text;
    }
    ++characters;
  }
  return text;
}

std::string empty_body_text(std::uint16_t status) { return "HTTP " + services::status_text(status); }

std::string to_string(const ApiFailure& failure) {
  if (failure.status == 404) return fmt::format("Resource not found: {}", failure.message);
  return failure.message;
}

ApiFailure api_error_text(std::uint16_t status, std::string_view body) {
  if (status == 401) return ApiFailure{std::string(kReauthHint), std::string(body), 401};

  std::optional<std::string> message;
  std::vector<std::string> rejected;
  if (auto json = parse_json_value(body); json && json->is_object()) {
    message = parsed_body_message(*json, MessageMembers::FirstString);
    if (auto it = json->find("rejected"); it != json->end() && it->is_array()) {
      for (const auto& item : *it) {
        // Both keys must be present, because reading a missing key through a const reference is
        // undefined in nlohmann::json.
        if (!item.is_object() || !item.contains("line") || !item.contains("reason")) continue;
        rejected.push_back(fmt::format("{}: {}", entry_text(item["line"]), entry_text(item["reason"])));
      }
    }
  }
  if (!message) {
    std::string shown = summarise_body(body);
    message = shown.empty() ? empty_body_text(status) : std::move(shown);
  }
  if (!rejected.empty()) *message += fmt::format(" [{}]", fmt::join(rejected, "; "));
  return ApiFailure{cut_error_text(std::move(*message)), std::string(body), status};
}

std::expected<void, ApiFailure> check_status(std::uint16_t status, std::string_view body) {
  // A 409 counts as success here, so callers that care about a conflict must test the status
  // themselves.
  if (status < 400 || status == 409) return {};
  return std::unexpected(api_error_text(status, body));
}

std::optional<ApiFailure> unauthorized_hint(std::uint16_t status, std::string_view body) {
  if (status != 401) return std::nullopt;
  return ApiFailure{std::string(kReauthHint), std::string(body), 401};
}

}  // namespace kavro::services::client
