// Lock files: one holder at a time, and a lock file is never a way to touch
// another file.
#include "platform/FileLock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/Error.h"
#include "support/TestSupport.h"

namespace kova {
namespace {

using test::FileExists;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

TEST(FileLockTest, OneHolderAtATimeAndTheFileGoesWithIt) {
  TempDir dir;
  const std::string path = dir / "base.ib.kovasplit-lock";
  {
    auto first = FileLock::TryLock(path);
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(FileExists(path));
    EXPECT_FALSE(FileLock::TryLock(path).has_value());
    FileLock moved = std::move(*first);
    EXPECT_FALSE(FileLock::TryLock(path).has_value());
  }
  EXPECT_FALSE(FileExists(path));
  EXPECT_TRUE(FileLock::TryLock(path).has_value());
}

// A lock file left by a holder that died is taken over as it is: its content
// is neither read nor truncated.
TEST(FileLockTest, AnExistingFileIsReusedUntouchedWhileHeld) {
  TempDir dir;
  const std::string path = dir / "left.kovasplit-lock";
  WriteFile(path, "left by a killed run");
  auto lock = FileLock::TryLock(path);
  ASSERT_TRUE(lock.has_value());
  EXPECT_EQ(ReadFile(path), "left by a killed run");
}

TEST(FileLockTest, NoLinkFolderOrFifoIsUsed) {
  TempDir dir;
  const std::string target = dir / "precious";
  WriteFile(target, "precious");
  std::filesystem::create_symlink(target, dir / "link.lock");
  std::filesystem::create_symlink(dir / "absent", dir / "dangling.lock");
  std::filesystem::create_directory(dir / "folder.lock");
  ASSERT_EQ(::mkfifo((dir / "fifo.lock").c_str(), 0600), 0);
  for (const char* name : {"link.lock", "dangling.lock", "folder.lock", "fifo.lock"}) {
    SCOPED_TRACE(name);
    EXPECT_THROW(FileLock::TryLock(dir / name), Error);
  }
  EXPECT_EQ(ReadFile(target), "precious");
  EXPECT_FALSE(FileExists(dir / "absent"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.lock"));
}

// A holder that lets go removes only its own file: one put in its place since
// stays.
TEST(FileLockTest, ReleaseRemovesOnlyItsOwnFile) {
  TempDir dir;
  const std::string path = dir / "x.lock";
  {
    auto lock = FileLock::TryLock(path);
    ASSERT_TRUE(lock.has_value());
    std::filesystem::remove(path);
    WriteFile(path, "someone else's");
  }
  EXPECT_EQ(ReadFile(path), "someone else's");
}

}  // namespace
}  // namespace kova
