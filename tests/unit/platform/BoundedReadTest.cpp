// Whole-file reads are bounded: a file beyond the bound is refused, and an
// ini file that could not be read is never overwritten by a few keys.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Error.h"
#include "platform/FileUtil.h"
#include "platform/IniFile.h"
#include "support/TestSupport.h"

namespace kova {
namespace {

using test::TempDir;
using test::WriteFile;

// A sparse file of `size` bytes (no disk space used).
void MakeSparse(const std::string& path, off_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
}

TEST(BoundedReadTest, AFileBeyondTheBoundIsRefused) {
  TempDir dir;
  WriteFile(dir / "small", "0123456789");
  std::string contents = "old";
  EXPECT_TRUE(ReadWholeFile(dir / "small", contents, 10));
  EXPECT_EQ(contents, "0123456789");
  errno = 0;
  EXPECT_FALSE(ReadWholeFile(dir / "small", contents, 9));
  EXPECT_EQ(errno, EFBIG);
  EXPECT_EQ(contents, "");

  MakeSparse(dir / "huge", static_cast<off_t>(kMaxWholeFileBytes) + 1);
  errno = 0;
  EXPECT_FALSE(ReadWholeFile(dir / "huge", contents));
  EXPECT_EQ(errno, EFBIG);

  // A pipe has no size to look at: its bytes are counted as they come.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], "abcdef", 6), 6);
  ::close(fds[1]);
  errno = 0;
  EXPECT_FALSE(ReadWholeFile("/proc/self/fd/" + std::to_string(fds[0]), contents, 5));
  EXPECT_EQ(errno, EFBIG);
  ::close(fds[0]);

  errno = 0;
  EXPECT_FALSE(ReadWholeFile(dir.Path(), contents));
  EXPECT_EQ(errno, EISDIR);
}

TEST(BoundedReadTest, AnIniFileThatCannotBeReadIsNeverOverwritten) {
  TempDir dir;
  const std::string path = dir / "huge.ini";
  MakeSparse(path, static_cast<off_t>(kMaxWholeFileBytes) + 1);
  IniFile ini(path);
  EXPECT_FALSE(ini.Loaded());
  EXPECT_EQ(ini.ReadString("FTP", "HOST", "default"), "default");
  EXPECT_THROW(ini.WriteString("FTP", "HOST", "ftp.example"), Error);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(static_cast<size_t>(st.st_size), kMaxWholeFileBytes + 1);

  // A missing file is no such case: it is created.
  IniFile fresh(dir / "new.ini");
  EXPECT_FALSE(fresh.Loaded());
  fresh.WriteString("FTP", "HOST", "ftp.example");
  EXPECT_EQ(IniFile(dir / "new.ini").ReadString("FTP", "HOST", ""), "ftp.example");
}

}  // namespace
}  // namespace kova
