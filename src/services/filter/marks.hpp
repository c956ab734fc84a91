#pragma once
// Four-slot mark texts ("P C @ +", "M S A C", "C F F I") that the tables show for shares,
// triggers and relationships, built from rows and from typed filter values.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kavro::services::filter::marks {

std::string shared_of_row(const nlohmann::ordered_json& row);
std::string relation_of_row(const nlohmann::ordered_json& row);
std::string triggers_of_row(const nlohmann::ordered_json& row);
std::string public_of_row(const nlohmann::ordered_json& row);

// "a b c d": the four slots of a mark text.
std::string four_slots(char a, char b, char c, char d);
// The trigger marks of a row's `triggers` member (null when the row lacks it).
std::string triggers_of_member(const nlohmann::ordered_json* triggers);

// A typed "=" value in the form of the column's marks.
std::string shared_of_value(std::string_view value);
std::string relation_of_value(std::string_view value);
std::string public_of_value(std::string_view value);

}  // namespace kavro::services::filter::marks
