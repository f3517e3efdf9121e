/*
 * Trims and tests text by searching for the first and last character outside a given set of
 * blanks.
 */
#include "platform/TextTrim.h"

namespace kova {

std::string_view TrimView(std::string_view text, std::string_view blanks) {
  const size_t first = text.find_first_not_of(blanks);
  // Nothing but blanks: the result is empty but still points into `text`, at its end.
  if (first == std::string_view::npos) return text.substr(text.size());
  // For "  ab " the first kept index is 2 and the last 3, so the length is 3 - 2 + 1 = 2.
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::string TrimLeft(std::string_view text, std::string_view blanks) {
  const size_t first = text.find_first_not_of(blanks);
  return std::string(first == std::string_view::npos ? std::string_view() : text.substr(first));
}

std::string TrimRight(std::string_view text, std::string_view blanks) {
  const size_t last = text.find_last_not_of(blanks);
  return std::string(last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1));
}

bool IsBlank(std::string_view text, std::string_view blanks) {
  return text.find_first_not_of(blanks) == std::string_view::npos;
}

}  // namespace kova
