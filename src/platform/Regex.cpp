/*
 * Compiles the pattern afresh on each call, runs one match and copies the captures out as strings.
 * PCRE2's objects sit in smart pointers whose deleters call its free functions, so a throw or an
 * early return releases them too.
 */
#include "platform/Regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <memory>

#include "platform/Error.h"

namespace kova {

namespace {

struct CodeFree {
  void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct MatchDataFree {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

std::string PcreMessage(int code) {
  PCRE2_UCHAR buffer[256];
  if (pcre2_get_error_message(code, buffer, sizeof buffer) < 0) return "error " + std::to_string(code);
  return reinterpret_cast<const char*>(buffer);
}

}  // namespace

std::optional<std::vector<std::string>> RegexSearch(const std::string& pattern, const std::string& subject) {
  int errorCode = 0;
  PCRE2_SIZE errorOffset = 0;
  std::unique_ptr<pcre2_code, CodeFree> code(pcre2_compile(
      reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), 0, &errorCode, &errorOffset, nullptr));
  if (!code)
    throw Error("Regular expression", pattern,
                PcreMessage(errorCode) + " at offset " + std::to_string(errorOffset));
  std::unique_ptr<pcre2_match_data, MatchDataFree> data(
      pcre2_match_data_create_from_pattern(code.get(), nullptr));
  if (!data) throw Error("Regular expression", pattern, "out of memory");
  const int rc = pcre2_match(code.get(), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0,
                             data.get(), nullptr);
  if (rc == PCRE2_ERROR_NOMATCH) return std::nullopt;
  if (rc < 0) throw Error("Regular expression", pattern, PcreMessage(rc));
  uint32_t groups = 0;
  // The count comes from the pattern, not from the match, so a successful search gives groups + 1
  // entries whichever groups took part.
  pcre2_pattern_info(code.get(), PCRE2_INFO_CAPTURECOUNT, &groups);
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
  std::vector<std::string> captures;
  for (uint32_t i = 0; i <= groups; ++i) {
    const PCRE2_SIZE start = ovector[2 * i], end = ovector[2 * i + 1];
    // rc is one more than the highest group that matched. For (a)|(b)|(c) on "b", rc is 3: group 1
    // is unset, group 3 lies beyond rc, and the result is "b", "", "b", "".
    if (static_cast<int>(i) >= rc || start == PCRE2_UNSET || end < start)
      captures.emplace_back();
    else
      captures.push_back(subject.substr(start, end - start));
  }
  return captures;
}

}  // namespace kova
