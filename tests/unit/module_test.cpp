/*
 * Pins the text form of a simulated module's state: what FormatState writes, what ParseState takes
 * back, and the message for a file it refuses. The factory text is the base of nearly every case,
 * and the helpers swap one of its lines or add lines after it, so an expected line number follows
 * from its layout. Most tests call the parser directly on strings. The last one writes each bad
 * text to disk and goes through the driver's open, so it also covers the error code, the path in
 * the message and the untouched file.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "ljtdac/labjackud.h"
#include "module/module.h"
#include "sim/sim_control.h"
#include "temp_dir.h"

namespace {

const std::string kFactoryText =
    "ljtdac-sim-state 1\n"
    "serial 53000123\n"
    "cal 3269.4 32804.6 3282.1 32741.3\n"
    "module_pin 0\n"
    "dac_a 32805\n"
    "dac_b 32741\n"
    "user_mem " +
    std::string(128, 'f') + "\n";

TEST(Module, FactoryModuleHasTheDocumentedFileForm) {
  EXPECT_EQ(FormatState(FactoryModule()), kFactoryText);
}

TEST(Module, ReadsBackWhatItWrites) {
  Module module = FactoryModule();
  // The largest value that 32 bits hold; 4294967296, one more, is among the refused files below.
  module.serial = 4294967295u;
  module.cal = {0.1, -0.0, 1e-300, 65535.999999999};
  module.modulePin = 21;
  module.dacA = 0;
  module.dacB = 65535;
  // The cast keeps the low byte, so i = 7 gives 259 - 256 = 3. As 37 is odd, the 64 bytes all
  // differ, and a swapped or shifted byte shows.
  for (size_t i = 0; i < kUserMemBytes; ++i) module.userMem[i] = static_cast<uint8_t>(i * 37);

  Module read{};
  std::string problem;
  ASSERT_TRUE(ParseState(FormatState(module), &read, &problem)) << problem;
  EXPECT_TRUE(read == module);
  // -0.0 equals 0.0 when doubles are compared, so a lost sign needs a check of its own.
  EXPECT_TRUE(std::signbit(read.cal[1]));
}

// Texts need version 2; a module without them is still written in version 1, which older
// programs read.
TEST(Module, RecordedTextsNeedVersion2AndReadBackExactly) {
  Module module = FactoryModule();
  EXPECT_EQ(FormatState(module).substr(0, 19), "ljtdac-sim-state 1\n");
  // Covers quotes and a backslash, which must be escaped, a negative code, characters of two and
  // three bytes in UTF-8, and an empty text.
  module.texts = {{5, "Value \"too\" large\\ here"}, {-7, "caf\xc3\xa9 \xe2\x82\xac"}, {1004, ""}};
  const std::string text = FormatState(module);
  EXPECT_EQ(text.substr(0, 19), "ljtdac-sim-state 2\n");
  EXPECT_NE(text.find("\ntext 5 \"Value \\\"too\\\" large\\\\ here\"\n"), std::string::npos)
      << text;
  Module read{};
  std::string problem;
  ASSERT_TRUE(ParseState(text, &read, &problem)) << problem;
  EXPECT_TRUE(read == module);
  EXPECT_EQ(read.texts, module.texts);
}

TEST(Module, AcceptsKeysInAnyOrderWithCommentsAndBlankLines) {
  const std::string text =
      "ljtdac-sim-state 1\n"
      "# written by hand\n"
      "\n"
      "user_mem " +
      std::string(128, 'A') +
      "\n"
      "dac_b 7\n  \n"
      "dac_a 8\n"
      "module_pin 3\n"
      "cal 1 2 3 4\n"
      "serial 0";  // no final newline
  Module module{};
  std::string problem;
  ASSERT_TRUE(ParseState(text, &module, &problem)) << problem;
  EXPECT_EQ(module.modulePin, 3);
  EXPECT_EQ(module.dacA, 8);
  // Index 63 is the last byte, so this shows that upper-case digits are taken and that the line is
  // read to its end.
  EXPECT_EQ(module.userMem[63], 0xaa);
}

// Files saved by a Windows editor mean the same module; file content in a message is quoted
// with its control characters escaped, so that it cannot garble the terminal line.
TEST(Module, ReadsFilesEditedOnWindows) {
  std::string crlf;
  // Turns each LF of the factory text into CR LF and copies the other characters as they are.
  for (char c : kFactoryText) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  // The key with a NUL needs its explicit length of 12, since a plain literal would end at the
  // NUL. Its inner CR belongs to the key and is quoted, while the CR before the LF is part of the
  // line end.
  const struct {
    const char *name;
    std::string text;
    const char *problem;  // "" when the file is fine
  } cases[] = {
      {"CRLF line ends", crlf, ""},
      {"byte order mark", "\xEF\xBB\xBF" + kFactoryText, ""},
      {"both, and an indented comment", "\xEF\xBB\xBF" + crlf + "   # comment\r\n\t#\r\n", ""},
      {"a CR and a NUL in a key", kFactoryText + std::string("ser\ri\0al 1\r\n", 12),
       "line 8: unknown key \"ser\\ri\\x00al\""},
      {"a long key", kFactoryText + std::string(50, 'k') + " 1\n",
       "line 8: unknown key \"kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk\"..."},
      {"a byte order mark not at the start", "\n\xEF\xBB\xBF" + kFactoryText,
       "line 1: not a state file"},
  };
  for (const auto &c : cases) {
    Module module{};
    std::string problem;
    const bool parsed = ParseState(c.text, &module, &problem);
    if (*c.problem == '\0') {
      EXPECT_TRUE(parsed) << c.name << ": " << problem;
      // Writing the module again must give the plain factory text, so neither the CRs nor the byte
      // order mark survive a read.
      EXPECT_EQ(FormatState(module), kFactoryText) << c.name;
    } else {
      EXPECT_FALSE(parsed) << c.name;
      // rfind from position 0 matches at the start only, so the table needs to give just the
      // beginning of a message.
      EXPECT_EQ(problem.rfind(c.problem, 0), 0u) << c.name << ": " << problem;
    }
  }
}

// Replaces the line of key in the factory text, or drops it when line is empty.
std::string WithLine(const std::string &key, const std::string &line) {
  std::string text = kFactoryText;
  // The newline before and the space after make the match a whole key at the start of a line. The
  // key must be present: npos + 1 is 0, which would replace the header instead.
  const size_t start = text.find("\n" + key + " ") + 1;
  const size_t end = text.find('\n', start) + 1;
  return text.replace(start, end - start, line.empty() ? "" : line + "\n");
}

// The factory module in version 2, with text lines after it.
std::string WithTexts(const std::string &lines) {
  return "ljtdac-sim-state 2" + kFactoryText.substr(18) + lines;
}

// Each bad file, given to the driver: the open fails with 1003, the text names the file and the
// problem, and the file is left exactly as it was.
// A recorded module's constants are whatever bytes the driver gave, subnormals among them; a
// number that can only be 0 is still no constant that a file says.
TEST(Module, SubnormalConstantsReadBackAndUnderflowIsRefused) {
  Module module = FactoryModule();
  // Three subnormals, the second the smallest positive double and the third the largest subnormal
  // with its sign turned, then an ordinary number.
  module.cal = {1.982147780357497e-308, 4.9406564584124654e-324, -2.2250738585072009e-308, 1.0};
  Module read{};
  std::string problem;
  ASSERT_TRUE(ParseState(FormatState(module), &read, &problem)) << problem;
  EXPECT_TRUE(read == module);
  // 1e-400 is below the smallest subnormal and would round to 0, though the text says otherwise.
  EXPECT_FALSE(ParseState(WithLine("cal", "cal 1e-400 0 0 0"), &read, &problem));
  EXPECT_EQ(problem, "line 3: cal value 1 is not a finite number");
}

TEST(Module, BadFilesAreRefusedAtTheOpenAndLeftAlone) {
  // The truncated file keeps 60 bytes: 19 of header, 16 of serial and 25 of cal, which ends after
  // the third constant. Byte positions in the messages count from 1 within the unescaped text. The
  // oversized file adds only a comment line, so its size alone is what refuses it.
  const struct {
    const char *name;
    std::string text;
    const char *problem;
  } cases[] = {
      {"empty", "", "file is empty"},
      {"truncated", kFactoryText.substr(0, 60), "line 3: cal needs 4 values"},
      {"binary junk",
       std::string("\x7f"
                   "ELF\0\x01\x02",
                   7) +
           "\xff\xfe",
       "line 1: not a state file"},
      {"wrong header", "ljtdac-sim-state 3\n" + kFactoryText.substr(19),
       "line 1: not a state file"},
      {"text in version 1", kFactoryText + "text 5 \"x\"\n", "line 8: unknown key \"text\""},
      {"text unquoted", WithTexts("text 5 Value out of range\n"),
       "line 8: text 5 needs its text in double quotes"},
      {"text without code", WithTexts("text \"x\"\n"), "line 8: text needs a code"},
      {"text twice", WithTexts("text 5 \"a\"\ntext 5 \"b\"\n"),
       "line 9: duplicate text for code 5"},
      {"text too long", WithTexts("text 5 \"" + std::string(256, 'a') + "\"\n"),
       "line 8: text 5 is longer than 255 bytes"},
      // The driver hands its texts to a program, which prints them: none may act on a terminal.
      {"text with ESC and BEL", WithTexts("text 5 \"\\x1b]0;PWNED\\x07\\x1b[2J\"\n"),
       "line 8: text 5 holds a control character (at byte 1)"},
      {"text with a raw ESC", WithTexts("text 5 \"ab\x1b[2J\"\n"),
       "line 8: text 5 holds a control character (at byte 3)"},
      {"text with NUL", WithTexts("text 5 \"a\\x00\"\n"),
       "line 8: text 5 holds a control character (at byte 2)"},
      {"text with a raw tab", WithTexts("text 5 \"a\tb\"\n"),
       "line 8: text 5 holds a control character (at byte 2)"},
      {"text with DEL", WithTexts("text 5 \"\\x7f\"\n"),
       "line 8: text 5 holds a control character (at byte 1)"},
      {"text with C1 CSI", WithTexts("text 5 \"a\\xc2\\x9b\"\n"),
       "line 8: text 5 holds a control character (at byte 2)"},
      {"text with a lone C1 byte", WithTexts("text 5 \"a\\x9b\"\n"),
       "line 8: text 5 holds a control character (at byte 2)"},
      {"text with a right-to-left override", WithTexts("text 5 \"ab\\xe2\\x80\\xae\"\n"),
       "line 8: text 5 holds a control character (at byte 3)"},
      {"text with a raw first strong isolate", WithTexts("text 5 \"\xe2\x81\xa8\"\n"),
       "line 8: text 5 holds a control character (at byte 1)"},
      {"unknown key", kFactoryText + "colour blue\n", "line 8: unknown key \"colour\""},
      {"missing key", WithLine("dac_b", ""), "missing key \"dac_b\""},
      {"duplicate key", kFactoryText + "serial 1\n", "line 8: duplicate key \"serial\""},
      {"extra fields", WithLine("module_pin", "module_pin 0 1"),
       "line 4: extra fields after module_pin"},
      {"127 hex digits", WithLine("user_mem", "user_mem " + std::string(127, 'f')),
       "line 7: user_mem has 127 hex digits, not 128"},
      {"129 hex digits", WithLine("user_mem", "user_mem " + std::string(129, 'f')),
       "line 7: user_mem has 129 hex digits, not 128"},
      {"non-hex digit", WithLine("user_mem", "user_mem g" + std::string(127, 'f')),
       "line 7: user_mem holds a character that is not a hex digit"},
      {"serial above 32 bits", WithLine("serial", "serial 4294967296"),
       "line 2: serial is not a whole number"},
      {"negative serial", WithLine("serial", "serial -1"), "line 2: serial is not a whole number"},
      {"NaN constant", WithLine("cal", "cal 1 nan 3 4"),
       "line 3: cal value 2 is not a finite number"},
      {"infinite constant", WithLine("cal", "cal 1 2 inf 4"),
       "line 3: cal value 3 is not a finite number"},
      {"overflowing constant", WithLine("cal", "cal 1 2 3 1e999"),
       "line 3: cal value 4 is not a finite number"},
      {"pin 22", WithLine("module_pin", "module_pin 22"),
       "line 4: module_pin is not a whole number from 0 to 21"},
      {"code 65536", WithLine("dac_a", "dac_a 65536"),
       "line 5: dac_a is not a whole number from 0 to 65535"},
      {"over 64 KiB", kFactoryText + std::string(64 * 1024, '#'), "file is larger than 64 KiB"},
  };
  TempDir dir;
  const std::string path = dir.File("module.state");
  for (const auto &c : cases) {
    WriteAll(path, c.text);
    // The open below reads the file at this path, so each case is written and set before it.
    SimReset({path, ""});
    int32_t handle = 0;
    EXPECT_EQ(OpenLabJack(LJ_DEVICE_TYPE, LJ_CONNECTION_USB, "1", 1, &handle), 1003) << c.name;
    char text[ERROR_TEXT_SIZE];
    ErrorToString(1003, text);
    const std::string message = text;
    const std::string reason = std::string("Device state is unreadable: ") + c.problem;
    const std::string end = ": " + path;
    EXPECT_EQ(message.find(reason), 0u) << c.name << ": " << message;
    // Must hold before the subtraction below: the sizes are unsigned, so a shorter message would
    // wrap to a huge position and substr would throw.
    ASSERT_GE(message.size(), end.size()) << c.name << ": " << message;
    EXPECT_EQ(message.substr(message.size() - end.size()), end) << c.name << ": " << message;
    EXPECT_EQ(ReadAll(path), c.text) << c.name;
    SimReset({});
  }
}

}  // namespace
