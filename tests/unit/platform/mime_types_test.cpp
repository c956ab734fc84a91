#include "platform/mime_types.hpp"

#include <gtest/gtest.h>

#include <string>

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
