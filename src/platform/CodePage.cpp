#include "platform/CodePage.h"

#include <iconv.h>

#include <cerrno>
#include <mutex>

#include "platform/Settings.h"

namespace kova {
namespace {

std::mutex gCodePageMutex;
std::string gOverride;  // guarded by gCodePageMutex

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

// Converts text; an input sequence the target cannot hold is replaced by
// `replacement` (in the target encoding) and skipped by `skip` bytes.
std::string Convert(std::string_view input, const std::string& to, const std::string& from,
                    const std::string& replacement, size_t skip) {
  IconvHandle cd(to, from);
  if (!cd.Valid()) return std::string(input);
  std::string out;
  out.reserve(input.size() + input.size() / 4 + 8);
  char* in = const_cast<char*>(input.data());
  size_t inLeft = input.size();
  char buffer[4096];
  while (inLeft > 0) {
    char* outPtr = buffer;
    size_t outLeft = sizeof buffer;
    size_t rc = iconv(cd.Get(), &in, &inLeft, &outPtr, &outLeft);
    out.append(buffer, outPtr - buffer);
    if (rc == static_cast<size_t>(-1)) {
      if (errno == E2BIG) continue;
      // EILSEQ or EINVAL: an unconvertible or truncated sequence.
      out += replacement;
      size_t step = skip;
      if (from == "UTF-8") {
        // Skip the whole UTF-8 sequence so that one character gives one "?",
        // but only its continuation bytes: a broken sequence must not swallow
        // the characters after it.
        unsigned char lead = static_cast<unsigned char>(*in);
        size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        step = 1;
        while (step < length && step < inLeft && (static_cast<unsigned char>(in[step]) & 0xC0) == 0x80) ++step;
      }
      if (step > inLeft) step = inLeft;
      in += step;
      inLeft -= step;
      iconv(cd.Get(), nullptr, nullptr, nullptr, nullptr);
    }
  }
  return out;
}

}  // namespace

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
  std::lock_guard<std::mutex> lock(gCodePageMutex);
  return gOverride.empty() ? fromSettings : gOverride;
}

void SetAnsiCodePageName(const std::string& name) {
  std::lock_guard<std::mutex> lock(gCodePageMutex);
  gOverride = name;
}

std::string Utf8ToAnsi(std::string_view utf8) { return Convert(utf8, AnsiCodePageName(), "UTF-8", "?", 1); }

std::string AnsiToUtf8(std::string_view ansi) {
  return Convert(ansi, "UTF-8", AnsiCodePageName(), "\xEF\xBF\xBD", 1);
}

std::string Utf16LeToUtf8(std::string_view bytes) {
  return Convert(bytes, "UTF-8", "UTF-16LE", "\xEF\xBF\xBD", 2);
}

std::string Utf16BeToUtf8(std::string_view bytes) {
  return Convert(bytes, "UTF-8", "UTF-16BE", "\xEF\xBF\xBD", 2);
}

std::string DecodeTextFile(std::string_view bytes) {
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") return std::string(bytes.substr(3));
  if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFF\xFE") return Utf16LeToUtf8(bytes.substr(2));
  if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFE\xFF") return Utf16BeToUtf8(bytes.substr(2));
  return AnsiToUtf8(bytes);
}

}  // namespace kova
