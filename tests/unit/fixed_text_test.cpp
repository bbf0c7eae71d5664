#include "rtl/fixed_text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace velnok {
namespace {

std::string Of(const FixedText& text) { return std::string(std::string_view(text)); }

TEST(FixedText, AppendsUpToTheRoomThenMarksTheCut) {
  FixedText text;
  text.append(std::string(MaxText - 2, 'a'));
  EXPECT_FALSE(text.Overflowed());
  text += "bcd";
  EXPECT_TRUE(text.Overflowed());
  EXPECT_EQ(text.size(), MaxText);
  EXPECT_EQ(Of(text), std::string(MaxText - 2, 'a') + "bc");
  EXPECT_EQ(text.c_str()[MaxText], '\0');
  // The mark stays until the text is emptied or assigned.
  text.clear();
  EXPECT_FALSE(text.Overflowed());
  text.append(MaxText + 1, 'x');
  EXPECT_TRUE(text.Overflowed());
  text = "y";
  EXPECT_FALSE(text.Overflowed());
  EXPECT_EQ(Of(text), "y");
}

// The piece may be the text itself, or a part of it.
TEST(FixedText, OwnTextAsAPiece) {
  FixedText text;
  text = "abc";
  text += std::string_view(text);
  EXPECT_EQ(Of(text), "abcabc");
  text = std::string_view(text).substr(2);
  EXPECT_EQ(Of(text), "cabc");
  const FixedText& same = text;
  text = same;
  EXPECT_EQ(Of(text), "cabc");
  FixedText copy = text;
  EXPECT_EQ(Of(copy), "cabc");
  EXPECT_STREQ(copy.c_str(), "cabc");
}

// A system call that fills the room itself: the length it gives is kept
// within the room, and the text is NUL-terminated there.
TEST(FixedText, LengthSetByAWriterStaysInTheRoom) {
  FixedText text;
  text.data()[0] = 'p';
  text.data()[1] = 'q';
  text.SetLength(2);
  EXPECT_EQ(Of(text), "pq");
  text.SetLength(MaxText + 5);
  EXPECT_EQ(text.size(), MaxText);
  EXPECT_EQ(text.c_str()[MaxText], '\0');
}

}  // namespace
}  // namespace velnok
