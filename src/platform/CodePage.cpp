#include "platform/CodePage.h"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>

#include "platform/Mutex.h"
#include "platform/Settings.h"

namespace kova {
namespace {

Mutex gCodePageMutex;
std::string gOverride KOVA_GUARDED_BY(gCodePageMutex);

// Owns one iconv descriptor.
class IconvHandle final {
 public:
  IconvHandle(const std::string& to, const std::string& from)
      : handle_(iconv_open(to.c_str(), from.c_str())) {}
  ~IconvHandle() {
    if (Valid()) iconv_close(handle_);
  }
  IconvHandle(const IconvHandle&) = delete;
  IconvHandle& operator=(const IconvHandle&) = delete;
  bool Valid() const { return handle_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t Get() const { return handle_; }

 private:
  iconv_t handle_;
};

// The descriptor for a pair of encodings, opened once per thread and reset
// to its initial state; null when iconv does not know one of them.
iconv_t Descriptor(const std::string& to, const std::string& from) {
  thread_local std::map<std::pair<std::string, std::string>, std::unique_ptr<IconvHandle>> cache;
  auto& handle = cache[{to, from}];
  if (!handle) handle = std::make_unique<IconvHandle>(to, from);
  if (!handle->Valid()) return nullptr;
  iconv(handle->Get(), nullptr, nullptr, nullptr, nullptr);
  return handle->Get();
}

// Length of the UTF-8 sequence at `in`: its lead byte's length, cut at the
// first byte that does not continue it, so that a broken sequence never
// swallows the characters after it.
size_t Utf8SequenceLength(const char* in, size_t inLeft) {
  unsigned char lead = static_cast<unsigned char>(*in);
  size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  size_t step = 1;
  while (step < length && step < inLeft && (static_cast<unsigned char>(in[step]) & 0xC0) == 0x80) ++step;
  return step;
}

// What iconv makes of each byte 0x80-0xFF of a code page on its own.
struct CodePageBytes {
  bool singleByte = false;                // no byte begins a longer sequence
  std::array<bool, 32> undefinedC1 = {};  // bytes 0x80-0x9F it does not define
};

// Never destroyed: the logger converts its last entries while the program
// ends, after the destruction of ordinary statics.
const CodePageBytes& BytesOf(const std::string& codePage) {
  static Mutex& mutex = *new Mutex;
  static std::map<std::string, CodePageBytes>& known KOVA_GUARDED_BY(mutex) =
      *new std::map<std::string, CodePageBytes>;
  MutexLock lock(mutex);
  auto it = known.find(codePage);
  if (it != known.end()) return it->second;
  CodePageBytes bytes;
  if (iconv_t cd = Descriptor("UTF-8", codePage)) {
    bytes.singleByte = true;
    for (int b = 0x80; b <= 0xFF; ++b) {
      char in = static_cast<char>(b);
      char out[8];
      char* inPtr = &in;
      char* outPtr = out;
      size_t inLeft = 1, outLeft = sizeof out;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1)) continue;
      if (errno == EINVAL) bytes.singleByte = false;
      if (errno == EILSEQ && b < 0xA0) bytes.undefinedC1[b - 0x80] = true;
    }
  }
  return known.emplace(codePage, bytes).first->second;
}

// How a conversion treats what the target cannot hold.
struct Policy {
  bool exact = false;                 // fail instead of replacing
  std::string replacement;            // in the target encoding, when not exact
  size_t skip = 1;                    // input bytes skipped after a replacement
  const CodePageBytes* c1 = nullptr;  // single-byte page: undefined C1 bytes pass
  bool fromUtf8 = false;
};

std::optional<std::string> Convert(std::string_view input, const std::string& to, const std::string& from,
                                   const Policy& policy) {
  iconv_t cd = Descriptor(to, from);
  if (!cd) {
    if (policy.exact) return std::nullopt;
    return std::string(input);
  }
  std::string out;
  out.reserve(input.size() + input.size() / 4 + 8);
  char* in = const_cast<char*>(input.data());
  size_t inLeft = input.size();
  char buffer[4096];
  while (inLeft > 0) {
    char* outPtr = buffer;
    size_t outLeft = sizeof buffer;
    size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    out.append(buffer, outPtr - buffer);
    if (rc != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) continue;
    // EILSEQ or EINVAL: an unconvertible or truncated sequence.
    const auto lead = static_cast<unsigned char>(in[0]);
    if (policy.c1 && policy.c1->singleByte) {
      if (!policy.fromUtf8 && lead >= 0x80 && lead < 0xA0 && policy.c1->undefinedC1[lead - 0x80]) {
        out += '\xC2';
        out += static_cast<char>(lead);
        ++in, --inLeft;
        continue;
      }
      if (policy.fromUtf8 && lead == 0xC2 && inLeft >= 2) {
        const auto next = static_cast<unsigned char>(in[1]);
        if (next >= 0x80 && next < 0xA0 && policy.c1->undefinedC1[next - 0x80]) {
          out += static_cast<char>(next);
          in += 2, inLeft -= 2;
          continue;
        }
      }
    }
    if (policy.exact) return std::nullopt;
    out += policy.replacement;
    size_t step = policy.fromUtf8 ? Utf8SequenceLength(in, inLeft) : policy.skip;
    if (step > inLeft) step = inLeft;
    in += step;
    inLeft -= step;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  return out;
}

std::string Lossy(std::string_view input, const std::string& to, const std::string& from,
                  const std::string& replacement, size_t skip, const CodePageBytes* c1 = nullptr) {
  Policy policy;
  policy.replacement = replacement;
  policy.skip = skip;
  policy.c1 = c1;
  policy.fromUtf8 = from == "UTF-8";
  return *Convert(input, to, from, policy);
}

}  // namespace

bool IsAscii(std::string_view text) {
  for (unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
}

bool IsUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t length = 0;
    uint32_t code = 0;
    if (c >= 0xC2 && c <= 0xDF)
      length = 2, code = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF)
      length = 3, code = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4)
      length = 4, code = c & 0x07;
    else
      return false;
    if (i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF.
    if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF)) ||
        (code >= 0xD800 && code <= 0xDFFF))
      return false;
    i += length;
  }
  return true;
}

const std::string& AnsiCodePageName() {
  // Reading the setting decodes the settings file, which asks for the code
  // page again on this thread: that inner call gets the default.
  static const std::string kDefault = "WINDOWS-1252";
  static thread_local bool resolving = false;
  if (resolving) return kDefault;
  struct Resolving {
    Resolving() { resolving = true; }
    ~Resolving() { resolving = false; }
  };
  static const std::string fromSettings = (Resolving(), ReadSetting("Platform", "AnsiCodePage", kDefault));
  MutexLock lock(gCodePageMutex);
  return gOverride.empty() ? fromSettings : gOverride;
}

void SetAnsiCodePageName(const std::string& name) {
  MutexLock lock(gCodePageMutex);
  gOverride = name;
}

std::string Utf8ToAnsi(std::string_view utf8) {
  if (IsAscii(utf8)) return std::string(utf8);
  const std::string codePage = AnsiCodePageName();
  return Lossy(utf8, codePage, "UTF-8", "?", 1, &BytesOf(codePage));
}

std::string AnsiToUtf8(std::string_view ansi) {
  if (IsAscii(ansi)) return std::string(ansi);
  const std::string codePage = AnsiCodePageName();
  return Lossy(ansi, "UTF-8", codePage, "\xEF\xBF\xBD", 1, &BytesOf(codePage));
}

std::string Utf16LeToUtf8(std::string_view bytes) {
  return Lossy(bytes, "UTF-8", "UTF-16LE", "\xEF\xBF\xBD", 2);
}

std::string Utf16BeToUtf8(std::string_view bytes) {
  return Lossy(bytes, "UTF-8", "UTF-16BE", "\xEF\xBF\xBD", 2);
}

std::string DecodeTextFile(std::string_view bytes) {
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") return std::string(bytes.substr(3));
  if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFF\xFE") return Utf16LeToUtf8(bytes.substr(2));
  if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFE\xFF") return Utf16BeToUtf8(bytes.substr(2));
  return AnsiToUtf8(bytes);
}

std::optional<std::string> Utf8ToAnsiExact(std::string_view utf8) {
  if (IsAscii(utf8)) return std::string(utf8);
  const std::string codePage = AnsiCodePageName();
  Policy policy;
  policy.exact = true;
  policy.fromUtf8 = true;
  policy.c1 = &BytesOf(codePage);
  return Convert(utf8, codePage, "UTF-8", policy);
}

std::optional<std::string> AnsiToUtf8Exact(std::string_view ansi) {
  if (IsAscii(ansi)) return std::string(ansi);
  const std::string codePage = AnsiCodePageName();
  Policy policy;
  policy.exact = true;
  policy.c1 = &BytesOf(codePage);
  return Convert(ansi, "UTF-8", codePage, policy);
}

}  // namespace kova
