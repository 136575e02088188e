/*
 * Turns the text of a fault list into a map from FaultKey to FaultEffect, writes such a map back
 * as text, and picks the entry that applies to a request. ParseFaults cuts the text at commas and
 * hands each piece to ParseEntry, which has ParseName fill the key before ParseEffect, because the
 * effect's rules depend on the key and may change it. LookUpFault reads counts that must already
 * include the request, so CountRequest runs first. The lookup relies on the sort order of
 * FaultKey. All changing state lives in the caller's FaultList and FaultCounts.
 */
#include "faults.h"

#include <charconv>

#include "ljtdac/labjackud.h"
#include "sim_errors.h"

namespace {

// The one table of the names: the help, the man page, the docs and the tests are checked
// against it (tests/packages/texts.py reads it from here).
const struct {
  Request request;
  const char *name;
} kRequestNames[] = {
    {Request::kOpen, "open"},        {Request::kClockPin, "clock-pin"},
    {Request::kDacA, "dac-a"},       {Request::kDacB, "dac-b"},
    {Request::kCal, "cal"},          {Request::kSerial, "serial"},
    {Request::kMemRead, "mem-read"}, {Request::kMemWrite, "mem-write"},
};
// kRequestKinds is derived from kMemWrite, so a kind added before it stops the build until it has
// a row here; one added after it needs kRequestKinds changed as well.
static_assert(sizeof kRequestNames / sizeof kRequestNames[0] == kRequestKinds,
              "a request without a name");

constexpr char kSeedName[] = "seed";
constexpr char kDelayWord[] = "delay";
constexpr char kRandomWord[] = "random";
constexpr int kChanceDigits = 9;  // digits after the point that kChanceScale holds

// The result is a view into the caller's text, so it lives no longer than that text does.
std::string_view Trim(std::string_view text) {
  const char *const space = " \t\r\n\f\v";
  const size_t first = text.find_first_not_of(space);
  if (first == std::string_view::npos)
    return {};
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// std::from_chars skips no blanks, takes a minus only for signed types and reports overflow
// through ec. The pointer test refuses trailing characters: "12x" stops at the x, but *out is by
// then 12, so callers must not use it after false.
template <typename T>
bool ParseDecimal(std::string_view text, T *out) {
  if (text.empty() || text[0] == '+')
    return false;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), *out);
  return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

bool IsDigits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// "0", "1", "0.25", "1.000": a decimal from 0 to 1 with at most kChanceDigits after the point,
// in billionths; integers alone, so that every platform reads it alike.
bool ParseChance(std::string_view text, uint32_t *chance) {
  const size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  // Digits are needed on both sides of a point, so ".5" and "1." are refused. The cap on the
  // fraction's length also keeps unit from falling below 1 in the loop.
  if ((whole != "0" && whole != "1") || (point != std::string_view::npos && !IsDigits(fraction)) ||
      fraction.size() > kChanceDigits)
    return false;
  uint32_t value = whole == "1" ? kChanceScale : 0;
  uint32_t unit = kChanceScale;
  // "0.25" adds 2 * 100000000 and 5 * 10000000, which gives 250000000.
  for (char digit : fraction) {
    unit /= 10;
    value += static_cast<uint32_t>(digit - '0') * unit;
  }
  // Refuses "1.5", which reaches 1500000000. The largest sum possible here, 1999999999, still fits
  // in 32 bits.
  if (value > kChanceScale)
    return false;
  *chance = value;
  return true;
}

std::string FormatChance(uint32_t chance) {
  // Without this case the sum below would be 2000000000, and cutting its first digit would write
  // "0".
  if (chance == kChanceScale)
    return "1";
  // Adding kChanceScale puts a 1 in front that keeps the leading zeros: 50000000 becomes
  // "1050000000", then "050000000", then "05", and is written "0.05".
  std::string digits = std::to_string(kChanceScale + chance).substr(1);
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  return digits.empty() ? "0" : "0." + digits;
}

std::string KnownNames() {
  std::string names;
  for (const auto &known : kRequestNames) {
    if (!names.empty())
      names += ", ";
    names += known.name;
  }
  return names;
}

// The parts of "word:A:B" between its colons, each trimmed.
size_t SplitColons(std::string_view text, std::string_view *parts, size_t most) {
  // Parts past most are counted but not stored, so a caller can tell that there were too many.
  size_t count = 0;
  size_t pos = 0;
  for (;;) {
    // The minimum turns "no colon found" into the end of the text, so the last part takes the same
    // path; text without a colon gives one part.
    const size_t colon = std::min(text.find(':', pos), text.size());
    if (count < most)
      parts[count] = Trim(text.substr(pos, colon - pos));
    ++count;
    if (colon == text.size())
      return count;
    pos = colon + 1;
  }
}

const char kCodeProblem[] = "CODE must be a 32-bit signed decimal number";

// Reads what stands after "=": CODE, delay:MS[:CODE] or random:P:CODE.
std::string ParseEffect(std::string_view value, FaultKey *key, FaultEffect *effect) {
  std::string_view parts[3];
  const size_t count = SplitColons(value, parts, 3);
  *effect = FaultEffect{};
  // A bare "delay" has a count of 1, so it falls through to the plain code and is refused there.
  if (count > 1 && parts[0] == kDelayWord) {
    int64_t ms = 0;
    if (count > 3)
      return "a delay is delay:MS or delay:MS:CODE";
    if (!ParseDecimal(parts[1], &ms) || ms < 0 || ms > kMaxFaultDelayMs)
      return "MS in delay:MS must be a whole number from 0 to " + std::to_string(kMaxFaultDelayMs);
    effect->delayMs = static_cast<uint32_t>(ms);
    // "delay:50" waits and lets the request be served; "delay:50:7" waits and returns 7.
    effect->replaces = count == 3;
    if (count == 3 && !ParseDecimal(parts[2], &effect->code))
      return kCodeProblem;
    return "";
  }
  if (count > 1 && parts[0] == kRandomWord) {
    if (count != 3)
      return "a random fault is random:P:CODE";
    // Needs the key that ParseName has already filled; the "#K-" form is refused here too, as its
    // nth is also nonzero.
    if (key->nth != 0)
      return "a random fault takes no #K: each request of its name draws";
    if (!ParseChance(parts[1], &effect->chance)) {
      return "P in random:P:CODE must be a decimal from 0 to 1, with at most 9 digits after the "
             "point";
    }
    if (!ParseDecimal(parts[2], &effect->code))
      return kCodeProblem;
    // Part of the map key, so it must be set before ParseEntry inserts: "cal=random:0.5:7" can
    // then stand beside "cal#2=5" and "cal=3".
    key->random = true;
    return "";
  }
  if (!ParseDecimal(value, &effect->code))
    return kCodeProblem;
  return "";
}

// Reads "NAME", "NAME#K" or "NAME#K-".
std::string ParseName(std::string_view name, FaultKey *key) {
  const size_t hash = name.find('#');
  if (hash != std::string_view::npos) {
    std::string_view k = Trim(name.substr(hash + 1));
    if (!k.empty() && k.back() == '-') {
      key->onward = true;
      k = Trim(k.substr(0, k.size() - 1));
    }
    // Read in 64 bits so that 4294967296 or -5 is parsed and then refused by the range test.
    int64_t nth = 0;
    if (!ParseDecimal(k, &nth) || nth < 1 || nth > UINT32_MAX) {
      return "K in NAME#K must be a whole number from 1 to 4294967295";
    }
    key->nth = static_cast<uint32_t>(nth);
    name = Trim(name.substr(0, hash));
  }
  // request stays kOpen, which the ordering of FaultKey ignores once any is set.
  if (name == kAnyRequestName) {
    key->any = true;
    return "";
  }
  for (const auto &known : kRequestNames) {
    if (name == known.name) {
      key->request = known.request;
      return "";
    }
  }
  return "unknown request name " + Quoted(name) + " (the names are " + KnownNames() + ")";
}

// Reads one trimmed entry into the list; returns what is wrong with it, or "" when it is fine.
std::string ParseEntry(std::string_view entry, FaultList *list) {
  if (entry.empty())
    return "empty entry";
  const size_t equals = entry.find('=');
  if (equals == std::string_view::npos)
    return "missing \"=CODE\"";
  const std::string_view name = Trim(entry.substr(0, equals));
  const std::string_view value = Trim(entry.substr(equals + 1));
  // Compares the part before "#", so "seed#2" gets its own message and not the one for an unknown
  // name.
  if (Trim(name.substr(0, name.find('#'))) == kSeedName && name != kSeedName)
    return "seed=N takes no #K";
  if (name == kSeedName) {
    if (list->seeded)
      return "the seed twice";
    if (!ParseDecimal(value, &list->seed))
      return "N in seed=N must be a whole number from 0 to 18446744073709551615";
    list->seeded = true;
    return "";
  }
  FaultKey key{};
  std::string wrong = ParseName(name, &key);
  if (!wrong.empty())
    return wrong;
  FaultEffect effect;
  wrong = ParseEffect(value, &key, &effect);
  if (!wrong.empty())
    return wrong;
  // emplace leaves an existing entry alone and reports false, so "cal=1,cal=2" is refused.
  // "cal#2=1,cal#2-=3" is accepted, since onward makes the keys differ.
  if (!list->entries.emplace(key, effect).second)
    return "the same request twice";
  return "";
}

// The entry of one name (a kind, or any) for its nth request: NAME#K, then NAME#K- with the
// largest K up to nth, then NAME; random ones apart.
const FaultEffect *CountedEntry(const FaultList &faults, FaultKey name, uint64_t nth) {
  const auto &entries = faults.entries;
  // Keys hold K in 32 bits; a larger count can match no "#K" and must not be cut down to one.
  if (nth <= UINT32_MAX) {
    name.nth = static_cast<uint32_t>(nth);
    const auto exact = entries.find(name);
    if (exact != entries.end())
      return &exact->second;
  }
  // Back from the first key past "#nth-" of this name, to its "#K-" with the largest K.
  name.nth = static_cast<uint32_t>(std::min<uint64_t>(nth, UINT32_MAX));
  name.onward = true;
  // With cal, cal#2- and cal#4 in the map, the 5th request starts after cal#4, steps over it as it
  // is not onward, and returns cal#2-.
  for (auto it = entries.upper_bound(name); it != entries.begin();) {
    --it;
    const FaultKey &key = it->first;
    // Leaving the name, or reaching its plain entry (nth 0, sorted before its numbered ones),
    // means that no "#K-" applies.
    if (key.any != name.any || (!key.any && key.request != name.request) || key.random ||
        key.nth == 0)
      break;
    if (key.onward)
      return &it->second;
  }
  name.nth = 0;
  name.onward = false;
  const auto every = entries.find(name);
  return every == entries.end() ? nullptr : &every->second;
}

// The entry that wins for the nth request of a name, its random one included.
const FaultEffect *EntryFor(const FaultList &faults, FaultKey name, size_t index, uint64_t nth) {
  // A counted entry hides the random one, even when it only delays.
  if (const FaultEffect *counted = CountedEntry(faults, name, nth))
    return counted;
  name.random = true;
  const auto random = faults.entries.find(name);
  if (random == faults.entries.end())
    return nullptr;
  // The remainder runs from 0 to 999999999, so a chance of 0 never applies and one of kChanceScale
  // always does.
  const uint64_t draw = FaultDraw(faults.seed, index, nth) % kChanceScale;
  return draw < random->second.chance ? &random->second : nullptr;
}

}  // namespace

const FaultForm kFaultForms[] = {
    {"NAME=CODE", "every request of that name is not carried out and returns CODE"},
    {"NAME#K=CODE", "only the K-th request of that name, counted from 1, returns CODE"},
    {"NAME#K-=CODE", "the K-th request of that name and every one after it return CODE"},
    {"NAME=delay:MS", "the request waits MS milliseconds (0 to 60000), then is served"},
    {"NAME=delay:MS:CODE", "the request waits MS milliseconds, then returns CODE"},
    {"NAME=random:P:CODE", "each request of that name returns CODE with probability P, 0 to 1"},
    {"seed=N", "the random draws' seed, 0 to 18446744073709551615 (default 0)"},
    {nullptr, nullptr},
};

const char *RequestName(Request request) {
  for (const auto &known : kRequestNames) {
    if (known.request == request)
      return known.name;
  }
  return "?";
}

bool ParseFaults(std::string_view text, FaultList *faults, std::string *problem) {
  // Filled apart from *faults, so that an error in a later entry leaves the caller's list whole.
  FaultList parsed;
  // Blank text has to be caught here, because the loop would see one empty entry and refuse it. A
  // trailing comma does give an empty entry and is refused.
  if (!Trim(text).empty()) {
    size_t pos = 0;
    for (int number = 1;; ++number) {
      const size_t comma = std::min(text.find(',', pos), text.size());
      const std::string_view entry = Trim(text.substr(pos, comma - pos));
      const std::string wrong = ParseEntry(entry, &parsed);
      if (!wrong.empty()) {
        *problem = "entry " + std::to_string(number) + " " + Quoted(entry) + ": " + wrong;
        return false;
      }
      if (comma == text.size())
        break;
      pos = comma + 1;
    }
  }
  *faults = std::move(parsed);
  return true;
}

std::string FormatFaults(const FaultList &faults) {
  std::string text;
  // A seed given as 0 is written too, since seeded takes part in comparing lists.
  if (faults.seeded)
    text = std::string(kSeedName) + "=" + std::to_string(faults.seed);
  for (const auto &[key, effect] : faults.entries) {
    if (!text.empty())
      text += ",";
    text += key.any ? kAnyRequestName : RequestName(key.request);
    if (key.nth != 0)
      text += "#" + std::to_string(key.nth) + (key.onward ? "-" : "");
    text += "=";
    if (key.random) {
      text += std::string(kRandomWord) + ":" + FormatChance(effect.chance) + ":";
    } else if (!effect.replaces || effect.delayMs != 0) {
      // "delay:0" must keep its word, as it serves the request, while "delay:0:7" has the same
      // effect as "7" and is written that way.
      text += std::string(kDelayWord) + ":" + std::to_string(effect.delayMs);
      if (!effect.replaces)
        continue;
      text += ":";
    }
    text += std::to_string(effect.code);
  }
  return text;
}

void CountRequest(FaultCounts *counts, std::optional<Request> request) {
  if (request)
    ++counts->kinds[static_cast<size_t>(*request)];
  ++counts->any;
}

FaultAction LookUpFault(const FaultList &faults, const FaultCounts &counts,
                        std::optional<Request> request) {
  const FaultEffect *effect = nullptr;
  if (request) {
    const size_t index = static_cast<size_t>(*request);
    // The same index selects the kind's count and its stream of draws.
    effect = EntryFor(faults, FaultKey{*request, 0}, index, counts.kinds[index]);
  }
  // Entries for any are tried only when none of the name's applied, which includes a random one
  // whose draw missed. A delay on the name therefore keeps them out.
  if (effect == nullptr) {
    FaultKey any{Request::kOpen, 0};
    any.any = true;
    // kRequestKinds is one past the last kind's index, so any draws from a stream of its own.
    effect = EntryFor(faults, any, kRequestKinds, counts.any);
  }
  if (effect == nullptr)
    return {};
  return FaultAction{effect->replaces, effect->code, effect->delayMs};
}

bool FindFault(const FaultList &faults, Request request, uint64_t nth, int32_t *code) {
  const FaultEffect *effect = CountedEntry(faults, FaultKey{request, 0}, nth);
  // The winning entry alone decides: with "cal#2=delay:50,cal=7" the 2nd request gives false, not
  // 7.
  if (effect == nullptr || !effect->replaces)
    return false;
  *code = effect->code;
  return true;
}

// The sums and products wrap modulo 2^64, as unsigned arithmetic does, so the result is the same
// on every platform.
uint64_t SplitMix64(uint64_t state) {
  uint64_t z = state + 0x9e3779b97f4a7c15u;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
  return z ^ (z >> 31);
}

uint64_t FaultDraw(uint64_t seed, size_t index, uint64_t nth) {
  // One stream for each name, so that one name's draws do not move when another's requests
  // come and go; its nth draw is the stream's nth step.
  const uint64_t stream = SplitMix64(seed + 0x9e3779b97f4a7c15u * (index + 1));
  // Jumps straight to the nth state without running the earlier ones. nth counts from 1, so the
  // first draw adds nothing to stream; SplitMix64 adds the step itself.
  return SplitMix64(stream + 0x9e3779b97f4a7c15u * (nth - 1));
}

std::optional<Request> RequestFor(int32_t ioType, int32_t channel) {
  if (ioType == IO_CONFIG_WRITE && channel == CH_TDAC_CLOCK_PIN)
    return Request::kClockPin;
  // Channels are matched below for IO_TDAC alone; the same channel number under another IO type
  // gives no request.
  if (ioType != IO_TDAC)
    return std::nullopt;
  switch (channel) {
    case CH_TDAC_SET_DACA: return Request::kDacA;
    case CH_TDAC_SET_DACB: return Request::kDacB;
    case CH_TDAC_READ_CAL: return Request::kCal;
    case CH_TDAC_SERIAL_NUMBER: return Request::kSerial;
    case CH_TDAC_READ_USER_MEM: return Request::kMemRead;
    case CH_TDAC_WRITE_USER_MEM: return Request::kMemWrite;
    default: return std::nullopt;
  }
}
