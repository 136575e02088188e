// Any text: the fault-list parser accepts or rejects it without a crash, rejects with a
// reason, and what it accepts writes back and reads again to the very same list, each entry in
// a form of kFaultForms (a form that the parser takes and the table lacks is one the help, the
// manual page and the texts check never see). An accepted list's lookups stay within what it
// holds: a delay within its bound, and a replacing code one that the list gives.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <set>
#include <string>

#include "sim/faults.h"

namespace {

// Where the run of digits (and points, with point) from at ends.
size_t DigitsEnd(std::string_view text, size_t at, bool point) {
  while (at < text.size() &&
         (std::isdigit(static_cast<unsigned char>(text[at])) || (point && text[at] == '.')))
    ++at;
  return at;
}

// Whether a written entry has the form: NAME stands for a request name or any, with or without
// "#K" or "#K-" (which the forms of a NAME take, as the help says); K, MS and N for digits, P
// for digits and a point, CODE for digits after an optional minus; the rest for itself.
bool HasForm(std::string_view entry, std::string_view form) {
  if (form.empty())
    return entry.empty();
  size_t word = 0;
  while (word < form.size() && std::isupper(static_cast<unsigned char>(form[word]))) ++word;
  if (word == 0)
    return !entry.empty() && entry[0] == form[0] && HasForm(entry.substr(1), form.substr(1));
  const std::string_view placeholder = form.substr(0, word);
  const std::string_view rest = form.substr(word);
  if (placeholder == "NAME") {
    for (size_t kind = 0; kind <= kRequestKinds; ++kind) {
      const std::string_view name =
          kind == kRequestKinds ? kAnyRequestName : RequestName(static_cast<Request>(kind));
      if (entry.substr(0, name.size()) != name)
        continue;
      const std::string_view after = entry.substr(name.size());
      if (HasForm(after, rest))
        return true;
      if (after.empty() || after[0] != '#')
        continue;
      size_t end = DigitsEnd(after, 1, false);
      if (end > 1 && end < after.size() && after[end] == '-')
        ++end;
      if (end > 1 && HasForm(after.substr(end), rest))
        return true;
    }
    return false;
  }
  const size_t start = placeholder == "CODE" && !entry.empty() && entry[0] == '-' ? 1 : 0;
  const size_t end = DigitsEnd(entry, start, placeholder == "P");
  return end > start && HasForm(entry.substr(end), rest);
}

bool HasAFormOfTheTable(std::string_view entry) {
  for (const FaultForm *form = kFaultForms; form->form != nullptr; ++form) {
    if (HasForm(entry, form->form))
      return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  FaultList faults;
  std::string problem;
  if (!ParseFaults(text, &faults, &problem)) {
    if (problem.empty())
      std::abort();
    return 0;
  }
  const std::string written = FormatFaults(faults);
  FaultList again;
  if (!ParseFaults(written, &again, &problem) || again != faults)
    std::abort();
  for (size_t at = 0; at < written.size();) {
    const size_t comma = std::min(written.find(',', at), written.size());
    if (!HasAFormOfTheTable(std::string_view(written).substr(at, comma - at)))
      std::abort();
    at = comma + 1;
  }

  std::set<int32_t> codes;
  for (const auto &entry : faults.entries) {
    if (entry.second.delayMs > kMaxFaultDelayMs || entry.second.chance > kChanceScale)
      std::abort();
    if (entry.second.replaces)
      codes.insert(entry.second.code);
  }
  // The first requests of every kind, and of none, in turn.
  FaultCounts counts;
  for (size_t i = 0; i < 4 * (kRequestKinds + 1); ++i) {
    const size_t kind = i % (kRequestKinds + 1);
    const std::optional<Request> request =
        kind == kRequestKinds ? std::nullopt : std::optional<Request>(static_cast<Request>(kind));
    CountRequest(&counts, request);
    const FaultAction action = LookUpFault(faults, counts, request);
    if (action.delayMs > kMaxFaultDelayMs || (action.replaces && codes.count(action.code) == 0))
      std::abort();
  }
  return 0;
}
