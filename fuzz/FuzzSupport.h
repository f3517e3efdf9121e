// Helpers shared by the fuzz targets (one libFuzzer program per parser).
//
// Parsers that only read from a path get the fuzz input through one file per
// process, rewritten for every input. The file lives in $KOVASPLIT_FUZZ_TMPDIR
// (set by scripts/fuzz.sh to a folder it removes afterwards), else $TMPDIR or
// /tmp, and is removed when the process ends normally.
//
// Threads: a fuzz target runs its inputs one after another on one thread.
// Failures: an input file that cannot be written aborts the process, since
// every later input would test nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace kova::fuzz {

// Replaces the content of the file at `path` (made when missing), or aborts.
void WriteBytes(const std::string& path, std::string_view bytes);

// The per-process input file: `name` (which may hold folders, as
// "engines/a.properties") inside a fresh folder. Write replaces its content.
class InputFile {
 public:
  explicit InputFile(const std::string& name);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  const std::string& Path() const { return path_; }
  // The fresh folder holding it (other files of the input may go there).
  const std::string& Folder() const { return folder_; }
  void Write(std::string_view bytes) const { WriteBytes(path_, bytes); }

 private:
  std::string folder_;  // the fresh folder
  std::string path_;
};

// The input as text.
inline std::string_view AsText(const uint8_t* data, size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

// Stops the process with a message: an invariant of a parser was broken.
[[noreturn]] inline void Broken(const char* what) {
  std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
  std::abort();
}

#define KOVA_FUZZ_CHECK(condition)                      \
  do {                                                  \
    if (!(condition)) ::kova::fuzz::Broken(#condition); \
  } while (0)

}  // namespace kova::fuzz
