#include "platform/FileCopy.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include <gtest/gtest.h>

#include "platform/Error.h"
#include "support/TestSupport.h"

using kova::KernelCopyFile;
using kova::test::FileExists;
using kova::test::ReadFile;
using kova::test::TempDir;
using kova::test::WriteFile;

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
  EXPECT_EQ(KernelCopyFile(dir / "src.ib", target), data.size());
  EXPECT_EQ(ReadFile(target), data);
  ::unlink(target.c_str());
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
