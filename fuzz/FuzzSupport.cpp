/*
 * Puts bytes on disk in a uniquely named folder: the constructor makes it with an empty file, each
 * write truncates and refills that file, and a failed step there ends in Fail, which does not
 * return.
 */
#include "FuzzSupport.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace kova::fuzz {
namespace {

std::string TempFolder() {
  for (const char* name : {"KOVASPLIT_FUZZ_TMPDIR", "TMPDIR"}) {
    const char* value = std::getenv(name);
    // A variable set to an empty string counts as unset.
    if (value && *value) return value;
  }
  return "/tmp";
}

[[noreturn]] void Fail(const std::string& what, const std::string& path) {
  std::fprintf(stderr, "fuzz input file %s: %s: %s\n", path.c_str(), what.c_str(), std::strerror(errno));
  std::abort();
}

}  // namespace

InputFile::InputFile(const std::string& name) {
  std::string pattern = TempFolder() + "/kovafuzz-XXXXXX";
  // mkdtemp fills in the X's in place, so pattern then holds the real folder name.
  if (!::mkdtemp(pattern.data())) Fail("cannot create", pattern);
  folder_ = pattern;
  path_ = folder_ + "/" + name;
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path_).parent_path(), ec);
  if (ec) Fail("cannot create the folder of", path_);
  Write("");
}

InputFile::~InputFile() {
  std::error_code ec;
  std::filesystem::remove_all(folder_, ec);
}

void WriteBytes(const std::string& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) Fail("cannot open", path);
  size_t done = 0;
  while (done < bytes.size()) {
    // After a short write, say 3 of 10 bytes, the next pass resumes at offset 3.
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // Zero counts as failure too, otherwise the loop could spin without progress.
    if (n <= 0) {
      ::close(fd);
      Fail("cannot write", path);
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) Fail("cannot close", path);
}

}  // namespace kova::fuzz
