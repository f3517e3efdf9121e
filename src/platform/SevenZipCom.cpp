/*
 * Translates between the program's types and those of the 7-Zip interface: UTF-8 to and from wide
 * strings that hold one UTF-16 unit per wchar_t, Unix times to 100-nanosecond ticks, and result
 * codes to text. Malformed text becomes U+FFFD in either direction, so a conversion does not stop
 * on it.
 */
#include "platform/SevenZipCom.h"

#include <cstring>

namespace kova::sevenzip {
namespace {

// Decodes one UTF-8 sequence at s[i]; returns U+FFFD for an invalid one and
// advances i past what was read.
char32_t DecodeUtf8(const std::string& s, size_t& i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char lead = byte(i++);
  if (lead < 0x80) return lead;
  int extra = 0;
  char32_t code = 0;
  char32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    extra = 1, code = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, code = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, code = lead & 0x07, minimum = 0x10000;
  } else {
    return 0xFFFD;
  }
  for (int k = 0; k < extra; ++k) {
    // The offending byte is not consumed and gets decoded afresh: C3 41 gives U+FFFD, then "A".
    if (i >= s.size() || (byte(i) & 0xC0) != 0x80) return 0xFFFD;
    code = (code << 6) | (byte(i++) & 0x3F);
  }
  // minimum rejects overlong forms: C0 80 would decode to 0, below 0x80. Surrogates are no
  // characters in UTF-8 either.
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0xFFFD;
  return code;
}

}  // namespace

std::wstring ToLibraryString(const std::string& utf8) {
  std::wstring out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    char32_t code = DecodeUtf8(utf8, i);
    if (code >= 0x10000) {
      // U+1F600 leaves 0xF600, whose upper bits give D83D and lower ten bits DE00.
      code -= 0x10000;
      out.push_back(static_cast<wchar_t>(0xD800 + (code >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + (code & 0x3FF)));
    } else {
      out.push_back(static_cast<wchar_t>(code));
    }
  }
  return out;
}

std::string FromLibraryString(const wchar_t* text) {
  std::string out;
  if (!text) return out;
  const auto append = [&out](char32_t code) {
    if (code < 0x80) {
      out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (code >> 6)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (code >> 12)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (code >> 18)));
      out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  };
  for (const wchar_t* p = text; *p; ++p) {
    const auto unit = static_cast<char32_t>(*p & 0xFFFF);
    // p[1] is at worst the terminating zero, which fails the range test. A surrogate without its
    // partner becomes U+FFFD below.
    if (unit >= 0xD800 && unit <= 0xDBFF && (p[1] & 0xFFFF) >= 0xDC00 && (p[1] & 0xFFFF) <= 0xDFFF) {
      append(0x10000 + ((unit - 0xD800) << 10) + ((static_cast<char32_t>(p[1]) & 0xFFFF) - 0xDC00));
      ++p;
    } else {
      append(unit >= 0xD800 && unit <= 0xDFFF ? 0xFFFD : unit);
    }
  }
  return out;
}

FileTime ToFileTime(int64_t seconds, uint32_t nanoseconds) {
  constexpr int64_t kEpochDifference = 11644473600;  // 1601-01-01 to 1970-01-01
  // Second 0 of 1970 gives 116444736000000000 ticks. Remainders under 100 ns are dropped, and
  // times before 1601 become 0, as the result is unsigned.
  int64_t ticks = (seconds + kEpochDifference) * 10000000 + nanoseconds / 100;
  if (ticks < 0) ticks = 0;
  const auto value = static_cast<uint64_t>(ticks);
  return FileTime{static_cast<uint32_t>(value), static_cast<uint32_t>(value >> 32)};
}

std::string HresultText(HRESULT hr) {
  const auto code = static_cast<uint32_t>(hr);
  // Codes with this upper half carry an errno in the lower 16 bits: 0x88000002 gives the text of
  // ENOENT.
  if ((code & 0xFFFF0000u) == 0x88000000u) {
    char buffer[256];
    // The GNU strerror_r returns the message's address, which need not be buffer, so the returned
    // pointer is what gets copied.
    return strerror_r(static_cast<int>(code & 0xFFFFu), buffer, sizeof buffer);
  }
  switch (hr) {
    case kOk:
      return "No error";
    case kFalse:
      return "Operation did not complete";
    case kNotImpl:
      return "Not implemented";
    case kNoInterface:
      return "No such interface";
    case kAbort:
      return "Operation aborted";
    case kFail:
      return "Unspecified error";
    case kInvalidArg:
      return "Invalid argument";
    case kOutOfMemory:
      return "Out of memory";
    default:
      break;
  }
  char text[32];
  std::snprintf(text, sizeof text, "Error 0x%08X", code);
  return text;
}

}  // namespace kova::sevenzip
