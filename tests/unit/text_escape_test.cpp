#include <gtest/gtest.h>

#include <string>

#include "common/text_escape.h"
#include "module/module.h"

namespace {

// What a message shows of outside text (a path, a trace's field), and whether a driver text
// may hold it: one check decides both, so that they cannot disagree.
TEST(TextEscape, ControlCharactersAreEscapedInMessagesAndRefusedInTexts) {
  const size_t none = std::string::npos;
  const struct {
    const char *name;
    std::string text;
    const char *shown;
    size_t control;  // where FindControl finds one, or none
  } cases[] = {
      {"Windows path", "C:\\dir\\m.state", "C:\\dir\\m.state", none},
      {"UTF-8 letters", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
       "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", none},
      {"no-break space, a printable C1 neighbour", "a\xc2\xa0", "a\xc2\xa0", none},
      {"ESC and BEL", "\x1b]0;x\x07", "\\x1b]0;x\\x07", 0},
      {"NUL, CR, LF and tab", std::string("a\0\r\n\t", 5), "a\\x00\\r\\n\\t", 1},
      {"DEL", "ab\x7f", "ab\\x7f", 2},
      {"C1 CSI as UTF-8", "a\xc2\x9b", "a\\xc2\\x9b", 1},
      {"a lone C1 byte", "a\x9b", "a\\x9b", 1},
      {"a Latin-1 letter, not UTF-8", "caf\xe9", "caf\\xe9", none},
      {"a cut character", "a\xe2\x80", "a\\xe2\\x80", 2},
      {"LRE U+202A", "a\xe2\x80\xaa", "a\\xe2\\x80\\xaa", 1},
      {"RLE U+202B", "a\xe2\x80\xab", "a\\xe2\\x80\\xab", 1},
      {"PDF U+202C", "a\xe2\x80\xac", "a\\xe2\\x80\\xac", 1},
      {"LRO U+202D", "a\xe2\x80\xad", "a\\xe2\\x80\\xad", 1},
      {"RLO U+202E",
       "a\xe2\x80\xae"
       "cod.exe",
       "a\\xe2\\x80\\xaecod.exe", 1},
      {"LRI U+2066", "a\xe2\x81\xa6", "a\\xe2\\x81\\xa6", 1},
      {"RLI U+2067", "a\xe2\x81\xa7", "a\\xe2\\x81\\xa7", 1},
      {"FSI U+2068", "a\xe2\x81\xa8", "a\\xe2\\x81\\xa8", 1},
      {"PDI U+2069", "a\xe2\x81\xa9", "a\\xe2\\x81\\xa9", 1},
      {"ALM U+061C", "a\xd8\x9c", "a\\xd8\\x9c", 1},
      {"LRM U+200E", "a\xe2\x80\x8e", "a\\xe2\\x80\\x8e", 1},
      {"RLM U+200F", "a\xe2\x80\x8f", "a\\xe2\\x80\\x8f", 1},
      {"line separator U+2028", "a\xe2\x80\xa8", "a\\xe2\\x80\\xa8", 1},
      {"paragraph separator U+2029", "a\xe2\x80\xa9", "a\\xe2\\x80\\xa9", 1},
      {"neighbours of those controls: U+061B, U+061D, U+200D, U+2010, U+2027, U+202F, U+2065, "
       "U+206A",
       "\xd8\x9b\xd8\x9d\xe2\x80\x8d\xe2\x80\x90\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa",
       "\xd8\x9b\xd8\x9d\xe2\x80\x8d\xe2\x80\x90\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa",
       none},
      // Not UTF-8, though a lax decoder reads a character: each byte stands alone, and a byte
      // from 0x80 to 0x9f among them is C1.
      {"overlong CSI", "a\xe0\x82\x9b[31m", "a\\xe0\\x82\\x9b[31m", 2},
      {"overlong CSI, shortest lead", "a\xe0\x80\x9b", "a\\xe0\\x80\\x9b", 2},
      {"overlong LF", "a\xe0\x80\x8a", "a\\xe0\\x80\\x8a", 2},
      {"overlong in four bytes", "a\xf0\x82\x80\xae", "a\\xf0\\x82\\x80\\xae", 2},
      {"surrogate U+D800", "a\xed\xa0\x80", "a\\xed\\xa0\\x80", 3},
      {"surrogate U+DFFF, no C1 byte in it", "a\xed\xbf\xbf", "a\\xed\\xbf\\xbf", none},
      {"above U+10FFFF", "a\xf4\x90\x80\x80", "a\\xf4\\x90\\x80\\x80", 2},
      {"lead F5", "a\xf5\x80\x80\x80", "a\\xf5\\x80\\x80\\x80", 2},
      {"lead F6", "a\xf6\xa0\x9b\xbf", "a\\xf6\\xa0\\x9b\\xbf", 3},
      {"lead F7, no C1 byte in it", "a\xf7\xbf\xbf\xbf", "a\\xf7\\xbf\\xbf\\xbf", none},
      {"the edges that are UTF-8: U+0800, U+D7FF, U+E000, U+10000, U+10FFFF",
       "\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xf0\x90\x80\x80\xf4\x8f\xbf\xbf",
       "\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xf0\x90\x80\x80\xf4\x8f\xbf\xbf", none},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(Shown(c.text), c.shown) << c.name;
    EXPECT_EQ(FindControl(c.text), c.control) << c.name;
    // Quoted escapes every byte outside printable ASCII, so no control character passes it.
    EXPECT_EQ(FindControl(Quoted(c.text)), none) << c.name;
  }
}

// Lead bytes F5 to F7 would start code points past U+10FFFF: never UTF-8, so a driver text
// that holds one is judged byte by byte, and refused for its C1 byte.
TEST(TextEscape, LeadBytesF5ToF7AreNotUtf8InADriverText) {
  EXPECT_EQ(TextProblem("\xf5\x80\x80\x80"), "holds a control character (at byte 2)");
  EXPECT_EQ(TextProblem("ok \xf6\x85\x80\x80"), "holds a control character (at byte 5)");
  EXPECT_EQ(TextProblem("\xf7\xbf\x9f\xbf"), "holds a control character (at byte 3)");
  EXPECT_EQ(Quoted("\xf5\x80\x80\x80"), "\"\\xf5\\x80\\x80\\x80\"");
}

// A cut keeps whole what a message shows as one: a character, or an escape of any form, and a
// backslash that starts none (a Windows path's) stands alone.
TEST(TextEscape, ACutNeverSplitsACharacterOrAnEscape) {
  const struct {
    std::string text;
    bool shown;  // text is already shown (Shortened), or outside text (Shown)
    size_t max;
    Keep keep;
    const char *cut;
  } cases[] = {
      {"\\x1b\\x1b\\x1b\\x1b", true, 11, Keep::kStart, "\\x1b...\\x1b"},
      {"ab\\\\cd\\\"ef\\n", true, 9, Keep::kStart, "ab\\\\...\\n"},
      {"\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac", true, 10, Keep::kStart,
       "\xe2\x82\xac...\xe2\x82\xac"},
      {"C:\\\xc3\xa9\xc3\xa9\xc3\xa9", true, 8, Keep::kStart, "C:\\...\xc3\xa9"},
      {"fits whole", true, 10, Keep::kStart, "fits whole"},
      {"/a/\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac/m", false, 8, Keep::kOnlyEnd, "...\xe2\x82\xac/m"},
      {"/a/\x1b\x1b\x1b/m", false, 12, Keep::kOnlyEnd, "...\\x1b/m"},
  };
  for (const auto &c : cases) {
    const std::string cut =
        c.shown ? Shortened(c.text, c.max, c.keep) : Shown(c.text, c.max, c.keep);
    EXPECT_EQ(cut, c.cut) << c.text;
    EXPECT_LE(cut.size(), c.max) << c.text;
  }
}

}  // namespace
