/*
 * Converts between UTF-16 and UTF-8 and turns Windows error codes into messages. Both conversions
 * call the system twice, first to size the string, then to fill it. An error's text becomes UTF-8
 * before its inserts are replaced, so that the insert goes in as it is.
 */
#include "windows_text.h"

std::string Utf8(const wchar_t *text, size_t length) {
  // An empty text or a failed conversion gives 0 here, and so an empty string.
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), &narrow[0], n, nullptr, nullptr);
  return narrow;
}

std::wstring Wide(const std::string &text) {
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0], n);
  return wide;
}

std::string WindowsErrorText(DWORD error, const std::string &insert) {
  wchar_t *buffer = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t *>(&buffer), 0, nullptr);
  std::string text = n > 0 ? Utf8(buffer, n) : "";
  // The buffer is still null when no message was found, which LocalFree accepts.
  LocalFree(buffer);
  // The inserts were left as they are (%1 to %99, with an optional !format!): each is
  // replaced whole.
  for (size_t at = text.find('%'); at != std::string::npos; at = text.find('%', at)) {
    size_t end = at + 1;
    while (end < text.size() && end < at + 3 && text[end] >= '0' && text[end] <= '9') ++end;
    if (end == at + 1 || text[at + 1] == '0') {
      at = end;  // not an insert: %%, %n, %0 and the like stay
      continue;
    }
    // For "%1!s!" at 0, end moves from 2 to 5; without a closing mark only "%1" is replaced.
    if (end < text.size() && text[end] == '!') {
      const size_t close = text.find('!', end + 1);
      end = close == std::string::npos ? end : close + 1;
    }
    const std::string with = insert.empty() ? "the file" : insert;
    text.replace(at, end - at, with);
    // Going on past the insert keeps a % inside it from being replaced in turn, without end if it
    // held "%1".
    at += with.size();
  }
  while (!text.empty() &&
         (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '.'))
    text.pop_back();
  const std::string number = "(Windows error " + std::to_string(error) + ")";
  return text.empty() ? number : text + " " + number;
}
