// Feeds arbitrary bytes to the JSON parser in its three duplicate-key modes and reading
// into an earlier value, to the record reader and to the writer. Anything that parses must
// write out as JSON that parses back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/json.hpp"

namespace json = kavro::platform::json;

namespace {

struct Probe {
  std::uint64_t id = 0;
  std::optional<std::string> name;
  std::vector<double> values;
};

std::expected<Probe, json::Error> read_probe(const json::Value& value) {
  auto r = json::RecordReader::open(value, "Probe", {"id", "name", "values", "kind"},
                                    json::RecordForm::object_or_array);
  if (!r) return std::unexpected(r.error());
  Probe probe;
  probe.id = r->required<std::uint64_t>("id");
  probe.name = r->optional<std::string>("name");
  probe.values = r->defaulted<std::vector<double>>("values");
  r->if_present_with("kind", [](const json::Value& v) {
    return json::read_enum<int>(v, {{"a", 0}, {"b", 1}, {"c", 2}});
  });
  return r->finish(std::move(probe));
}

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  auto value = json::parse(text);
  auto strict = json::parse_strict(text);
  if (strict) check(value.has_value());
  if (!value) {
    check(!json::to_string(value.error()).empty());
    check(value.error().line >= 1);
  } else {
    std::string compact = json::dump(*value);
    auto again = json::parse(compact);
    check(again.has_value());
    check(json::dump(*again) == compact);
    auto pretty = json::parse(json::dump_pretty(*value));
    check(pretty.has_value());
    check(json::dump(*pretty) == compact);
    (void)json::describe(*value);
    (void)read_probe(*value);
    (void)json::read<std::vector<std::map<std::string, json::Value>>>(*value);
  }

  // A value read into the tree an earlier one left (the first line, where it parses) comes
  // out as read afresh, or fails alike.
  if (const std::size_t line_end = text.find('\n'); line_end != std::string_view::npos) {
    const std::string_view rest = text.substr(line_end + 1);
    json::Value reused = json::parse(text.substr(0, line_end)).value_or(json::Value());
    json::Value fresh;
    auto again = json::parse_leading(rest, reused);
    auto alone = json::parse_leading(rest, fresh);
    check(again.has_value() == alone.has_value());
    if (alone) {
      check(*again == *alone);
      check(json::dump(reused) == json::dump(fresh));
    } else {
      check(json::to_string(again.error()) == json::to_string(alone.error()));
    }
  }

  auto record = json::read_text(text, read_probe);
  if (!value) check(!record.has_value());

  // Raw bytes as a string value never fail to write.
  std::string written = json::dump(json::Value(std::string(text)));
  check(json::parse(written).has_value());
  return 0;
}
