/*
 * Checks the form codec with tables of input and expected output: encoding, decoding, then
 * splitting a whole body into ordered pairs. The tests need no fixture and share no state.
 */
#include "cli/auth/form.hpp"

#include <gtest/gtest.h>

namespace kavro::cli::auth {
namespace {

TEST(FormEncode, KeepsUnreservedAndEncodesTheRest) {
  const std::pair<std::string, std::string> cases[] = {
      {"abcXYZ019*-._", "abcXYZ019*-._"},
      {"a b", "a+b"},
      {"http://localhost:8080/callback", "http%3A%2F%2Flocalhost%3A8080%2Fcallback"},
      {"a+b&c=d~", "a%2Bb%26c%3Dd%7E"},
      {"é", "%C3%A9"},
  };
  for (const auto& [text, encoded] : cases) EXPECT_EQ(form_encode_component(text), encoded) << text;
  EXPECT_EQ(form_encode({{"x y", "1"}, {"z", ""}}), "x+y=1&z=");
}

TEST(FormDecode, PlusPercentAndBrokenEscapes) {
  // A malformed escape stays as literal text, while %FF, well formed but not valid UTF-8, becomes
  // U+FFFD, the bytes EF BF BD.
  const std::pair<std::string, std::string> cases[] = {
      {"a+b", "a b"},       {"a%2Bb", "a+b"},     {"%41%4a%4A", "AJJ"},
      {"100%", "100%"},     {"%zz", "%zz"},       {"%4", "%4"},
      {"%C3%A9", "é"},      {"%FF", "\xEF\xBF\xBD"},
  };
  for (const auto& [text, decoded] : cases) EXPECT_EQ(form_decode_component(text), decoded) << text;
}

TEST(ParseForm, PiecesNamesAndRepeats) {
  // Empty pieces vanish, a bare name gets an empty value, and the first equals sign splits, so
  // x=1=2 gives 1=2.
  const FormPairs pairs = parse_form("&state=a&&code&state=b&x=1=2&=v");
  const FormPairs expected = {{"state", "a"}, {"code", ""}, {"state", "b"}, {"x", "1=2"}, {"", "v"}};
  EXPECT_EQ(pairs, expected);
  EXPECT_EQ(last_value(pairs, "state"), "b");
  EXPECT_EQ(last_value(pairs, "code"), "");
  EXPECT_EQ(last_value(pairs, "error"), std::nullopt);
  EXPECT_TRUE(parse_form("").empty());
}

}  // namespace
}  // namespace kavro::cli::auth
