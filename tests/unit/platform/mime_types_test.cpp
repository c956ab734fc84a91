#include "platform/mime_types.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/text/ascii.hpp"
#include "support/source_dir.hpp"

using kavro::platform::mime_types::table_size;
using kavro::platform::mime_types::type_for_extension;

TEST(MimeTypes, KnownExtensionsAnyCase) {
  struct Case {
    std::string extension;
    std::string type;
  };
  const Case cases[] = {
      {"json", "application/json"}, {"JSON", "application/json"}, {"csv", "text/csv"},
      {"md", "text/markdown"},      {"yaml", "text/x-yaml"},      {"yml", "text/x-yaml"},
      {"png", "image/png"},         {"Png", "image/png"},         {"py", "text/plain"},
      {"txt", "text/plain"},        {"html", "text/html"},        {"pdf", "application/pdf"},
  };
  for (const Case& c : cases) {
    auto type = type_for_extension(c.extension);
    ASSERT_TRUE(type.has_value()) << c.extension;
    EXPECT_EQ(*type, c.type) << c.extension;
  }
}

TEST(MimeTypes, UnknownAndEmptyExtensions) {
  EXPECT_FALSE(type_for_extension("").has_value());
  EXPECT_FALSE(type_for_extension("definitely-not-registered").has_value());
  EXPECT_FALSE(type_for_extension("json ").has_value());
  // The first and last entries are still found by the halving search.
  EXPECT_TRUE(type_for_extension("%").has_value());
  EXPECT_GT(table_size(), 1000u);
}

// Every extension of the registry (tests/unit/platform/mime_types/registry.tsv: extension,
// tab, type, one a line, in the table's order) finds its type, in lower and upper case, and
// nothing else is in the table: the packed table holds exactly the registry's entries.
TEST(MimeTypes, EveryRegisteredExtensionFindsItsType) {
  std::ifstream in(kavro::test::source_dir() / "tests/unit/platform/mime_types/registry.tsv");
  ASSERT_TRUE(in) << "the registry fixture is missing";
  std::size_t count = 0;
  std::string line;
  while (std::getline(in, line)) {
    const auto tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    const std::string extension = line.substr(0, tab);
    const std::string type = line.substr(tab + 1);
    ++count;
    for (const std::string& key : {extension, kavro::platform::text::to_ascii_upper(extension)}) {
      auto found = type_for_extension(key);
      ASSERT_TRUE(found.has_value()) << key;
      EXPECT_EQ(*found, type) << key;
    }
    // A longer key that starts with a registered one is not mistaken for it.
    EXPECT_FALSE(type_for_extension(extension + "\x7f").has_value()) << extension;
  }
  EXPECT_EQ(count, table_size());
}
