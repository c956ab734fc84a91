/*
 * Edits one line of UTF-8 text around a cursor that is a byte offset and must stay on a character
 * boundary. Insertions and deletions before the cursor change text and cursor together, so calls
 * can be chained as in the last test.
 */
#include "common/ui/line_edit.hpp"

#include <gtest/gtest.h>

namespace kavro::common::ui::line_edit {
namespace {

TEST(LineEdit, BoundariesStepOverWholeCharacters) {
  const std::string t = "aé€";  // 1 + 2 + 3 bytes
  EXPECT_EQ(next_boundary(t, 0), 1u);
  EXPECT_EQ(next_boundary(t, 1), 3u);
  EXPECT_EQ(next_boundary(t, 3), 6u);
  EXPECT_EQ(next_boundary(t, 6), 6u);
  EXPECT_EQ(prev_boundary(t, 6), 3u);
  EXPECT_EQ(prev_boundary(t, 3), 1u);
  EXPECT_EQ(prev_boundary(t, 0), 0u);
}

TEST(LineEdit, WordsUseUnicodeWhiteSpace) {
  // The space takes bytes 2 to 4, so "cd" starts at 5.
  const std::string t = "ab\u3000cd";  // ideographic space
  EXPECT_EQ(word_start_before(t, t.size()), 5u);
  EXPECT_EQ(word_start_before(t, 5), 0u);
  EXPECT_EQ(word_end_after(t, 0), 2u);
  EXPECT_EQ(word_end_after(t, 2), t.size());
}

TEST(LineEdit, InsertDropsControlsAndKeepsTheLimit) {
  std::string t = "ab";
  std::size_t c = 1;
  EXPECT_FALSE(insert_char(t, c, U'\x85', 10));  // C1 control
  EXPECT_TRUE(insert_char(t, c, U'é', 10));
  EXPECT_EQ(t, "aéb");
  EXPECT_EQ(c, 3u);
  // The limit counts characters, not bytes: three are present, both controls are dropped, x and y
  // reach five, and z no longer fits. The cursor moves two bytes, from 3 to 5.
  insert_text(t, c, "x\x1by\u0090z", 5);
  EXPECT_EQ(t, "aéxyb");
  EXPECT_EQ(c, 5u);
  EXPECT_FALSE(insert_char(t, c, U'q', 5));
}

TEST(LineEdit, Deletions) {
  std::string t = "one two";
  std::size_t c = 4;
  // Removes the space and moves the cursor to 3, so delete_at then takes the "t".
  delete_before(t, c);
  EXPECT_EQ(t, "onetwo");
  delete_at(t, c);
  EXPECT_EQ(t, "onewo");
  delete_to_end(t, 3);
  EXPECT_EQ(t, "one");
  c = 2;
  delete_to_start(t, c);
  EXPECT_EQ(t, "e");
  EXPECT_EQ(c, 0u);
}

}  // namespace
}  // namespace kavro::common::ui::line_edit
