/*
 * Turns shares, triggers and relationships into texts of four fixed slots, each holding its mark
 * or "-", and does so both for rows and for values typed after "=". An exact filter compares the
 * two texts whole, so the row side and the value side must keep the same slot order and spacing.
 * The public column has a single mark instead of four. A few helpers that build row members from
 * share targets and tags sit beside them.
 */
#include "services/filter/marks.hpp"

#include <array>

#include "platform/text.hpp"
#include "services/filter.hpp"

namespace kavro::services::filter {
namespace {

using Slots = std::array<char, 4>;

std::string slots_text(const Slots& slots) {
  return std::string{slots[0], ' ', slots[1], ' ', slots[2], ' ', slots[3]};
}

// A string "true" or a number 1 does not count: the member must be a JSON boolean.
bool has_true(const nlohmann::ordered_json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

// Sets at most one slot and clears none, so calls for several shares add up. The first character
// decides for "@", "c", "p" and "+"; the group names must match as whole words, and other text
// changes nothing.
void classify_share(std::string_view text, Slots& slots) {
  std::string lowered = platform::text::to_ascii_lower(text);
  char first = lowered.empty() ? '\0' : lowered.front();
  if (first == '@') slots[2] = '@';
  else if (first == 'c') slots[1] = 'C';
  else if (first == 'p') slots[0] = 'P';
  else if (lowered == "user_group") slots[2] = '@';
  else if (first == '+') slots[3] = '+';
  else if (lowered == "org_group" || lowered == "org") slots[3] = '+';
}

}  // namespace

std::string trigger_marks(std::string_view text) {
  std::string letters = platform::text::to_ascii_upper(platform::text::trim(text));
  bool letters_form = std::all_of(letters.begin(), letters.end(),
                                  [](char c) { return c == 'M' || c == 'S' || c == 'A' || c == 'C'; });
  // Letters count only when the whole trimmed text is made of them; otherwise the word "commit"
  // would also light the M slot. "ms" gives "M S - -", and "mail api" gives "M - A -" through the
  // words below.
  auto has_letter = [&](char letter) { return letters_form && letters.find(letter) != std::string::npos; };

  std::string lowered = platform::text::to_ascii_lower(text);
  auto words = platform::text::split_white_space(lowered);
  auto has_word = [&](std::string_view word) { return std::find(words.begin(), words.end(), word) != words.end(); };

  return slots_text({has_word("mail") || has_letter('M') ? 'M' : '-', has_word("schedule") || has_letter('S') ? 'S' : '-',
                     has_word("api") || has_letter('A') ? 'A' : '-', has_word("commit") || has_letter('C') ? 'C' : '-'});
}

std::vector<std::string> share_names(bool is_public, std::span<const std::string> targets) {
  std::vector<std::string> names;
  names.reserve(targets.size() + 1);
  if (is_public) names.emplace_back("public");
  names.insert(names.end(), targets.begin(), targets.end());
  return names;
}

nlohmann::ordered_json json_string_array(std::span<const std::string> items) {
  // Starting from an explicit array makes an empty list come out as [] and not null.
  auto array = nlohmann::ordered_json::array();
  for (const auto& item : items) array.push_back(item);
  return array;
}

std::string social_marks(std::span<const std::string> tags) {
  bool fav = std::find(tags.begin(), tags.end(), "fav") != tags.end();
  bool like = std::find(tags.begin(), tags.end(), "like") != tags.end();
  return std::string(fav ? "*" : "") + (like ? "+" : "");
}

namespace marks {

std::string shared_of_row(const nlohmann::ordered_json& row) {
  Slots slots{'-', '-', '-', '-'};
  auto it = row.find("shared");
  if (it == row.end() || !it->is_array()) return slots_text(slots);
  // Strings and objects with a string "type" are both read, and other elements are skipped:
  // ["public", {"type":"org"}] gives "P - - +".
  for (const auto& element : *it) {
    if (element.is_string()) {
      classify_share(element.get_ref<const std::string&>(), slots);
    } else if (element.is_object()) {
      auto type = element.find("type");
      if (type != element.end() && type->is_string()) classify_share(type->get_ref<const std::string&>(), slots);
    }
  }
  return slots_text(slots);
}

std::string relation_of_row(const nlohmann::ordered_json& row) {
  auto it = row.find("relationship");
  // A "relationship" member takes precedence even when it is not an object; the marks are then all
  // "-", and the row's own members are not consulted.
  const nlohmann::ordered_json& source = it != row.end() ? *it : row;
  if (!source.is_object()) return slots_text({'-', '-', '-', '-'});
  return slots_text({has_true(source, "connected") ? 'C' : '-', has_true(source, "follower") ? 'F' : '-',
                     has_true(source, "following") ? 'F' : '-', has_true(source, "ignoring") ? 'I' : '-'});
}

std::string four_slots(char a, char b, char c, char d) { return slots_text({a, b, c, d}); }

std::string triggers_of_row(const nlohmann::ordered_json& row) {
  auto it = row.find("triggers");
  return triggers_of_member(it == row.end() ? nullptr : &*it);
}

std::string triggers_of_member(const nlohmann::ordered_json* triggers) {
  if (!triggers || !triggers->is_array()) return slots_text({'-', '-', '-', '-'});
  std::string joined;
  for (const auto& element : *triggers) {
    // Skipped before the separator is added, so the joined words stay one space apart.
    if (!element.is_string()) continue;
    if (!joined.empty()) joined += ' ';
    joined += element.get_ref<const std::string&>();
  }
  return trigger_marks(joined);
}

std::string public_of_row(const nlohmann::ordered_json& row) { return has_true(row, "public") ? "P" : "-"; }

std::string shared_of_value(std::string_view value) {
  // Characters are looked for anywhere in the value, so their order is free: "@p" gives "P - @ -".
  auto has = [&](char a, char b) { return value.find(a) != value.npos || value.find(b) != value.npos; };
  return slots_text({has('p', 'P') ? 'P' : '-', has('c', 'C') ? 'C' : '-', has('@', '@') ? '@' : '-',
                     has('+', '+') ? '+' : '-'});
}

std::string relation_of_value(std::string_view value) {
  std::string upper = platform::text::to_ascii_upper(value);
  // The two F slots are told apart by count alone: one F fills the follower slot, and it takes a
  // second to fill the following slot, so "ff" gives "- F F -".
  auto fs = std::count(upper.begin(), upper.end(), 'F');
  return slots_text({upper.find('C') != upper.npos ? 'C' : '-', fs >= 1 ? 'F' : '-', fs >= 2 ? 'F' : '-',
                     upper.find('I') != upper.npos ? 'I' : '-'});
}

// An empty value asks for rows that are not public. Other text is passed through and equals
// neither mark a row can show, so it matches no row.
std::string public_of_value(std::string_view value) {
  if (value == "p" || value == "P") return "P";
  if (value == "-" || value.empty()) return "-";
  return std::string(value);
}

}  // namespace marks
}  // namespace kavro::services::filter
