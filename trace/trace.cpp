/*
 * Turns the text of a trace into TraceCall records. ParseTrace walks the lines, checks the header,
 * each line's checksum and the call numbers, and gives the rest of a line to ParseCall. That
 * splits the line into words, sorts those on each side of "->" into a map of fields, and reads
 * each map through a FieldReader. The arguments must be parsed before the results, because the
 * function, pointers and request found there decide which result fields are due. The first problem
 * found is the one reported, and a field that nobody took is a problem as well.
 */
#include "trace.h"

#include <charconv>
#include <cmath>
#include <map>

#include "common/hex.h"
#include "ljtdac/labjackud.h"
#include "trace_words.h"

namespace {

using Name = TraceName;
// References to the arrays and not pointers, so that sizeof in ParseArgs still gives the number of
// entries.
const auto &kIoTypes = kTraceIoTypes;
const auto &kChannels = kTraceChannels;
const char *const kMagic = kTraceMagic;
const char *const kCrcField = kTraceCrcField;
// Taken from the array, without its ending zero; sizeof kCrcField would give the size of a
// pointer.
constexpr size_t kCrcFieldSize = sizeof kTraceCrcField - 1;

// The most of a trace's word that a message shows; a longer one loses its middle.
constexpr size_t kWordMax = 40;

// The line's words: blanks separate them, except inside a quoted text.
bool SplitWords(std::string_view line, std::vector<std::string_view> *words) {
  size_t pos = 0;
  while (pos < line.size()) {
    if (line[pos] == ' ') {
      ++pos;
      continue;
    }
    const size_t start = pos;
    bool quoted = false;
    // A blank inside quotes does not end the word, so text="a b" stays one word.
    while (pos < line.size() && (quoted || line[pos] != ' ')) {
      if (line[pos] == '"') {
        quoted = !quoted;
      } else if (quoted && line[pos] == '\\') {
        // Steps over the escaped character too, so that \" does not close the text. A backslash at
        // the very end takes pos past the line, which the check below refuses.
        ++pos;
      }
      ++pos;
    }
    if (quoted || pos > line.size())
      return false;
    // The words are views into the line, as are the fields made from them, so the trace's text
    // must outlive the parsing.
    words->push_back(line.substr(start, pos - start));
  }
  return true;
}

using Fields = std::map<std::string_view, std::string_view>;

// Reads the values of one line's fields; each Take removes the field, so that what is left
// at the end was not expected.
class FieldReader {
 public:
  explicit FieldReader(Fields fields) : fields_(std::move(fields)) {}

  // The whole of value as a number of out's type.
  template <typename T>
  static bool WholeText(std::string_view value, T *out) {
    // from_chars takes no leading blank or plus sign and ignores the locale. The check of r.ptr
    // refuses "12x", where reading stops before the x; a number too large for the type sets r.ec.
    const auto r = std::from_chars(value.data(), value.data() + value.size(), *out);
    return r.ec == std::errc() && r.ptr == value.data() + value.size();
  }

  template <typename T>
  bool Number(std::string_view key, T *out, const char *notOne) {
    std::string_view value;
    if (!Raw(key, &value))
      return false;
    return WholeText(value, out) || Fail(std::string(key) + notOne);
  }

  // Looks without taking the field and without recording a problem, for fields that may rightly be
  // absent.
  bool Has(std::string_view key) const {
    return fields_.count(key) != 0;
  }

  bool Raw(std::string_view key, std::string_view *value) {
    const auto found = fields_.find(key);
    if (found == fields_.end()) {
      Fail("missing " + std::string(key) + "=");
      return false;
    }
    *value = found->second;
    // Taking the field out is what lets Finish find the unexpected ones.
    fields_.erase(found);
    return true;
  }

  bool Int(std::string_view key, int32_t *out) {
    return Number(key, out, " is not a whole number");
  }

  // A minus sign is refused as well, since from_chars accepts one only for signed types.
  bool Unsigned(std::string_view key, uint64_t *out) {
    return Number(key, out, " is not a whole number");
  }

  // The number is accepted because the writer puts a number where a constant has no name.
  bool Named(std::string_view key, const Name *names, size_t count, int32_t *out) {
    std::string_view value;
    if (!Raw(key, &value))
      return false;
    for (size_t i = 0; i < count; ++i) {
      if (value == names[i].name) {
        *out = names[i].value;
        return true;
      }
    }
    return WholeText(value, out) ||
           Fail(std::string(key) + " is neither a known name nor a number");
  }

  bool Real(std::string_view key, double *out) {
    return Number(key, out, " is not a number");
  }

  // A value that may be "null" instead: a pointer the caller did not pass.
  bool Optional(std::string_view key, bool *present) {
    // Only the word null clears *present, and it takes the field with it. A missing field leaves
    // *present true, so the read that follows reports it as missing.
    const auto found = fields_.find(key);
    *present = !(found != fields_.end() && found->second == "null");
    if (!*present)
      fields_.erase(found);
    return true;
  }

  // size counts bytes, and each takes two digits: for size 2, "0aff" gives the bytes 10 and 255.
  bool Bytes(std::string_view key, size_t size, std::string *out) {
    std::string_view value;
    if (!Raw(key, &value))
      return false;
    if (value.size() != 2 * size)
      return Fail(std::string(key) + " has " + std::to_string(value.size()) + " hex digits, not " +
                  std::to_string(2 * size));
    out->clear();
    for (size_t i = 0; i < size; ++i) {
      const int high = HexDigit(value[2 * i]);
      const int low = HexDigit(value[2 * i + 1]);
      if (high < 0 || low < 0)
        return Fail(std::string(key) + " holds a character that is not a lower-case hex digit");
      out->push_back(static_cast<char>(high * 16 + low));
    }
    return true;
  }

  bool Text(std::string_view key, std::string *out) {
    std::string_view value;
    if (!Raw(key, &value))
      return false;
    if (!UnescapeText(value, out))
      return Fail(std::string(key) + " is not a quoted text");
    return true;
  }

  // Call it after the last field is read. Leftovers are reported only when nothing failed before,
  // since a read that stopped early leaves fields behind that are not at fault.
  bool Finish() {
    if (problem_.empty() && !fields_.empty())
      Fail("unexpected field " + Shown(fields_.begin()->first, kWordMax) + "=");
    return problem_.empty();
  }

  // Keeps the first problem and drops later ones. It returns false so that a caller can record the
  // problem and fail in one expression.
  bool Fail(const std::string &problem) {
    if (problem_.empty())
      problem_ = problem;
    return false;
  }

  const std::string &problem() const {
    return problem_;
  }

 private:
  Fields fields_;
  std::string problem_;
};

// A pointer argument: "ptr", or null when the field is absent.
bool Pointer(FieldReader &in, const char *key, bool *present) {
  in.Optional(key, present);
  std::string_view pointer;
  if (!*present)
    return true;
  if (!in.Raw(key, &pointer))
    return false;
  return pointer == "ptr" || in.Fail(std::string(key) + " is neither ptr nor null");
}

// The failures of the reads are kept in the reader, where ParseCall finds them through Finish; it
// does not look at the value returned here.
bool ParseArgs(FieldReader &in, TraceCall *call) {
  switch (call->function) {
    case TraceFunction::kOpen:
      if (!in.Int("device", &call->deviceType) || !in.Int("connection", &call->connectionType))
        return false;
      in.Optional("address", &call->hasAddress);
      if (call->hasAddress && !in.Text("address", &call->address))
        return false;
      return Pointer(in, "handle", &call->hasHandleOut) && in.Int("first", &call->firstFound);
    case TraceFunction::kPut:
    case TraceFunction::kGet: {
      if (!in.Int("handle", &call->handle) ||
          !in.Named("io", kIoTypes, sizeof kIoTypes / sizeof *kIoTypes, &call->ioType) ||
          !in.Named("channel", kChannels, sizeof kChannels / sizeof *kChannels, &call->channel))
        return false;
      // Only eGet may have a null value. For ePut hasValue keeps its default of true, so
      // "value=null" is refused as not a number.
      if (call->function == TraceFunction::kGet)
        in.Optional("value", &call->hasValue);
      if (call->hasValue && !in.Real("value", &call->valueIn))
        return false;
      std::string_view extra;
      if (!in.Raw("extra", &extra))
        return false;
      // The request decides which words extra may hold, so io and channel must be read before
      // this. An array request takes 0 or array, the others 0 or other.
      const size_t size = TraceArrayBytes(call->ioType, call->channel);
      if (extra == "0") {
        call->extra = TraceExtra::kZero;
      } else if (extra == "array" && size > 0) {
        call->extra = TraceExtra::kArray;
        return in.Bytes("before", size, &call->before);
      } else if (extra == "other" && size == 0) {
        call->extra = TraceExtra::kOther;
      } else {
        return in.Fail("extra is not 0, or array for an array request, or other for the rest");
      }
      return true;
    }
    case TraceFunction::kErrorText:
      return Pointer(in, "buffer", &call->hasTextBuffer) && in.Int("code", &call->textCode);
  }
  return false;
}

// Relies on the fields that ParseArgs filled in: a result that the arguments do not call for is
// left in the reader, and Finish then refuses it.
bool ParseResults(FieldReader &out, TraceCall *call) {
  if (call->function == TraceFunction::kErrorText) {
    call->hasText = call->hasTextBuffer;
    if (call->hasText && !out.Text("text", &call->text))
      return false;
  } else {
    if (!out.Int("code", &call->code))
      return false;
    // Version 1 wrote a failing call's text; version 2 leaves it to the ErrorToString call.
    call->hasText = call->code != 0 && out.Has("text");
    if (call->hasText && !out.Text("text", &call->text))
      return false;
  }
  // Whether the driver had a buffer it could write past. Without one an overrun field is not taken
  // and counts as unexpected.
  const bool buffer = call->function == TraceFunction::kErrorText
                          ? call->hasTextBuffer
                          : call->extra == TraceExtra::kArray;
  // The writer leaves the field out when nothing was overrun, so a 0 here is refused.
  if (buffer && out.Has("overrun") &&
      (!out.Unsigned("overrun", &call->overrun) || call->overrun == 0))
    return out.Fail("overrun is not a whole number above 0");
  if (call->function == TraceFunction::kOpen && call->hasHandleOut &&
      !out.Int("handle", &call->handleOut))
    return false;
  if (call->function == TraceFunction::kGet && call->hasValue &&
      !out.Real("value", &call->valueOut))
    return false;
  if (call->extra == TraceExtra::kArray &&
      !out.Bytes("after", TraceArrayBytes(call->ioType, call->channel), &call->after))
    return false;
  return out.Unsigned("us", &call->micros);
}

// Splits "key=value" words into fields; false on a word without "=" or a repeated key.
bool CollectFields(const std::vector<std::string_view> &words, size_t from, size_t to,
                   Fields *fields, std::string *problem) {
  for (size_t i = from; i < to; ++i) {
    // The first "=" splits the word, so a quoted value may hold more of them. One at position 0
    // would leave an empty key.
    const size_t eq = words[i].find('=');
    if (eq == std::string_view::npos || eq == 0) {
      *problem = Quoted(words[i]) + " is not key=value";
      return false;
    }
    // emplace does not replace an existing entry; its false is how a repeated key shows.
    if (!fields->emplace(words[i].substr(0, eq), words[i].substr(eq + 1)).second) {
      *problem = "repeated field " + Shown(words[i].substr(0, eq), kWordMax) + "=";
      return false;
    }
  }
  return true;
}

bool ParseCall(std::string_view line, TraceCall *call, std::string *problem) {
  std::vector<std::string_view> words;
  if (!SplitWords(line, &words)) {
    *problem = "a quoted text is not closed";
    return false;
  }
  if (words.size() < 2) {
    *problem = "not a call";
    return false;
  }
  const auto r = std::from_chars(words[0].data(), words[0].data() + words[0].size(), call->number);
  if (r.ec != std::errc() || r.ptr != words[0].data() + words[0].size()) {
    *problem = "does not start with the call's number";
    return false;
  }
  bool known = false;
  for (TraceFunction f : {TraceFunction::kOpen, TraceFunction::kPut, TraceFunction::kGet,
                          TraceFunction::kErrorText}) {
    if (words[1] == TraceFunctionName(f)) {
      call->function = f;
      known = true;
    }
  }
  if (!known) {
    *problem = "unknown function " + Quoted(words[1]);
    return false;
  }
  // Compares whole words, so an "->" inside a quoted address does not count as the separator.
  size_t arrow = 2;
  while (arrow < words.size() && words[arrow] != "->") ++arrow;
  if (arrow == words.size()) {
    *problem = "no \"->\" between the arguments and the results";
    return false;
  }
  // Two maps, because a key may stand on both sides: an open has handle=ptr as an argument and the
  // handle's number as a result.
  Fields args;
  Fields results;
  if (!CollectFields(words, 2, arrow, &args, problem) ||
      !CollectFields(words, arrow + 1, words.size(), &results, problem))
    return false;
  FieldReader in(std::move(args));
  FieldReader out(std::move(results));
  ParseArgs(in, call);
  if (!in.Finish()) {
    *problem = in.problem();
    return false;
  }
  ParseResults(out, call);
  if (!out.Finish()) {
    *problem = out.problem();
    return false;
  }
  return true;
}

}  // namespace

// *calls is assigned only on success, so a failure leaves the caller's list as it was.
bool ParseTrace(std::string_view text, std::vector<TraceCall> *calls, std::string *problem,
                std::string *endsEarly) {
  if (endsEarly != nullptr)
    endsEarly->clear();
  std::vector<TraceCall> parsed;
  size_t pos = 0;
  size_t lineNumber = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    ++lineNumber;
    const std::string where = "line " + std::to_string(lineNumber) + ": ";
    if (end == std::string_view::npos) {
      // The recorder ends every line as it writes it; only a cut file lacks the end. What came
      // before the cut is whole, and may be used, but not a header that is cut itself.
      const std::string cut = where + "cut short (no line end)";
      // A cut in the first line is refused even with endsEarly, because the version would be
      // unsure. Later the cut line is dropped and the calls before it are kept.
      if (endsEarly == nullptr || lineNumber == 1) {
        *problem = cut + ": the trace is truncated";
        return false;
      }
      *endsEarly = cut;
      break;
    }
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    // Removed before the checksum is computed, so a trace whose line ends became CR LF still
    // matches.
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    if (lineNumber == 1) {
      std::vector<std::string_view> words;
      // The result is not needed: only the first two words are checked, and those found before an
      // unclosed quote are kept.
      SplitWords(line, &words);
      if (words.empty() || words[0] != kMagic) {
        *problem = where + "not a trace (the first line must start with \"" + kMagic + "\")";
        return false;
      }
      int version = 0;
      // The comparison with to_string admits one spelling per version: "02" reads as 2 but is
      // refused.
      if (words.size() < 2 || !FieldReader::WholeText(words[1], &version) ||
          words[1] != std::to_string(version) || version < kOldestTraceVersion ||
          version > kTraceVersion) {
        *problem = where + "trace version " +
                   (words.size() < 2 ? std::string("missing") : Shown(words[1], kWordMax)) +
                   ": this program reads versions " + std::to_string(kOldestTraceVersion) + " to " +
                   std::to_string(kTraceVersion);
        return false;
      }
      continue;
    }
    // Searches from the end, since a quoted text may hold the same characters. Exactly eight
    // characters must follow the mark.
    const size_t crc = line.rfind(kCrcField);
    if (crc == std::string_view::npos || line.size() != crc + kCrcFieldSize + 8) {
      *problem = where + "no crc= at the end of the line";
      return false;
    }
    if (line.substr(crc + kCrcFieldSize) != TraceHex32(TraceCrc32(line.substr(0, crc)))) {
      *problem = where + "call " + std::to_string(parsed.size() + 1) +
                 " does not match its crc: the line was edited or damaged";
      return false;
    }
    line = line.substr(0, crc);
    TraceCall call;
    if (!ParseCall(line, &call, problem)) {
      *problem = where + *problem;
      return false;
    }
    // Finds whole lines that were removed, repeated or moved, whose own checksums still match.
    // With two calls parsed, the next must be number 3.
    if (call.number != parsed.size() + 1) {
      *problem = where + "call " + std::to_string(call.number) + " where call " +
                 std::to_string(parsed.size() + 1) + " was due";
      return false;
    }
    parsed.push_back(std::move(call));
  }
  // No line at all. A header alone is a valid trace with no calls.
  if (lineNumber == 0) {
    *problem = "the trace is empty";
    return false;
  }
  *calls = std::move(parsed);
  return true;
}
