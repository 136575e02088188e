#include <gtest/gtest.h>

#include <string>

#include "text_escape.h"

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
      {"neighbours of the bidi controls", "\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa",
       "\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa", none},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(Shown(c.text), c.shown) << c.name;
    EXPECT_EQ(FindControl(c.text), c.control) << c.name;
    // Quoted escapes every byte outside printable ASCII, so no control character passes it.
    EXPECT_EQ(FindControl(Quoted(c.text)), none) << c.name;
  }
}

}  // namespace
