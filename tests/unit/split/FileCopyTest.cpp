#include "platform/FileCopy.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include <gtest/gtest.h>

#include "platform/Error.h"
#include "platform/FileExtents.h"
#include "support/TestSupport.h"
#include "support/XfsMount.h"

using kova::CopyMethod;
using kova::FileExtent;
using kova::KernelCopyFile;
using kova::ReadFileExtents;
using kova::test::FileExists;
using kova::test::ReadFile;
using kova::test::TempDir;
using kova::test::WriteFile;
using kova::test::XfsMount;

namespace {

std::string RandomBytes(size_t size) {
  std::mt19937_64 generator(size);
  std::string data(size, '\0');
  for (auto& c : data) c = static_cast<char>(generator());
  return data;
}

size_t EntriesIn(const std::string& folder) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++n;
  return n;
}

}  // namespace

TEST(FileCopyTest, ByteCopyReplacesDestinationAndKeepsOwnerGroupMode) {
  TempDir dir;
  // Not a multiple of any page or chunk size, and an empty file.
  for (size_t size : {size_t{0}, size_t{1}, size_t{5 * 1024 * 1024 + 17}}) {
    SCOPED_TRACE(size);
    std::string data = RandomBytes(size);
    WriteFile(dir / "src.ib", data);
    ASSERT_EQ(::chmod((dir / "src.ib").c_str(), 0640), 0);
    bool root = ::geteuid() == 0;
    if (root) {
      ASSERT_EQ(::chown((dir / "src.ib").c_str(), 4321, 8765), 0);
    }
    WriteFile(dir / "dst.ib", "old content that is longer than one byte");

    EXPECT_EQ(KernelCopyFile(dir / "src.ib", dir / "dst.ib"), size);
    EXPECT_EQ(ReadFile(dir / "dst.ib"), data);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "dst.ib").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (root) {
      EXPECT_EQ(st.st_uid, 4321u);
      EXPECT_EQ(st.st_gid, 8765u);
    }
    EXPECT_EQ(EntriesIn(dir.Path()), 2u) << "a temporary file was left behind";
  }
}

TEST(FileCopyTest, CrossFileSystemCopyFallsBack) {
  // /dev/shm is a tmpfs: copy_file_range refuses to cross into it on most
  // kernels, so this runs the sendfile path.
  if (!std::filesystem::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
  TempDir dir;
  std::string data = RandomBytes(3 * 1024 * 1024 + 5);
  WriteFile(dir / "src.ib", data);
  std::string target = "/dev/shm/kovacopy." + std::to_string(::getpid());
  CopyMethod method = CopyMethod::kReference;
  EXPECT_EQ(KernelCopyFile(dir / "src.ib", target, &method), data.size());
  EXPECT_EQ(method, CopyMethod::kBytes);
  EXPECT_EQ(ReadFile(target), data);
  ::unlink(target.c_str());
}

// On a file system that shares blocks, the copy is made by reference: the
// copy shares every block until a range of it is written, and only that
// range then stands apart (what a store's comparison relies on).
TEST(FileCopyTest, CopyByReferenceSharesBlocksUntilWritten) {
  XfsMount xfs;
  if (!xfs.Mounted()) GTEST_SKIP() << "no XFS image here: " << xfs.WhyNot();
  const std::string data = RandomBytes(4 * 1024 * 1024);
  WriteFile(xfs / "src.ib", data);
  ::sync();
  CopyMethod method = CopyMethod::kBytes;
  EXPECT_EQ(KernelCopyFile(xfs / "src.ib", xfs / "copy.ib", &method), data.size());
  EXPECT_EQ(method, CopyMethod::kReference);
  EXPECT_EQ(ReadFile(xfs / "copy.ib"), data);
  std::uint64_t covered = 0;
  for (const FileExtent& extent : ReadFileExtents(xfs / "copy.ib")) {
    EXPECT_TRUE(extent.shared) << extent.offset << "+" << extent.length;
    covered += extent.length;
  }
  EXPECT_EQ(covered, data.size());

  // 16 KiB written in the middle of the copy, as the database server writes pages.
  const std::uint64_t written = 2 * 1024 * 1024;
  {
    const int fd = ::open((xfs / "copy.ib").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const std::string page(16384, 'x');
    ASSERT_EQ(::pwrite(fd, page.data(), page.size(), static_cast<off_t>(written)), 16384);
    ::fsync(fd);
    ::close(fd);
  }
  std::uint64_t apart = 0;
  for (const FileExtent& extent : ReadFileExtents(xfs / "copy.ib")) {
    if (extent.shared) continue;
    EXPECT_LE(extent.offset, written);
    EXPECT_GE(extent.offset + extent.length, written + 16384);
    apart += extent.length;
  }
  EXPECT_GE(apart, 16384u);
  EXPECT_LT(apart, data.size() / 4);
  EXPECT_EQ(ReadFile(xfs / "src.ib"), data);
}

TEST(FileCopyTest, FailuresLeaveDestinationAsItWas) {
  TempDir dir;
  WriteFile(dir / "dst.ib", "previous");
  ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0755), 0);
  struct Case {
    const char* name;
    std::string source;
    std::string destination;
  } cases[] = {{"missing source", dir / "none.ib", dir / "dst.ib"},
               {"source is a folder", dir / "folder", dir / "dst.ib"},
               {"destination folder missing", dir / "dst.ib", dir / "no/such/x.ib"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      KernelCopyFile(c.source, c.destination);
      ADD_FAILURE() << "no error";
    } catch (const kova::Error& e) {
      EXPECT_FALSE(std::string(e.what()).empty());
    }
  }
  EXPECT_EQ(ReadFile(dir / "dst.ib"), "previous");
  EXPECT_EQ(EntriesIn(dir.Path()), 2u);
}

TEST(FileCopyTest, DiskLimitReachedMidCopyIsAnErrorAndNoHalfFile) {
  // A file-size limit makes the kernel stop the copy part-way, as a full disk
  // would. The limit applies to the whole process, so the copy runs in a child.
  TempDir dir;
  std::string data = RandomBytes(4 * 1024 * 1024);
  WriteFile(dir / "src.ib", data);
  WriteFile(dir / "dst.ib", "previous");
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {
      1024 * 1024, 1024 * 1024
    };
    ::setrlimit(RLIMIT_FSIZE, &limit);
    try {
      KernelCopyFile(dir / "src.ib", dir / "dst.ib");
      ::_exit(1);
    } catch (const kova::Error&) {
      ::_exit(0);
    }
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the cut copy was not reported";
  EXPECT_EQ(ReadFile(dir / "dst.ib"), "previous");
  EXPECT_EQ(EntriesIn(dir.Path()), 2u);
}
