// Produced files: whole under their name or not there at all, never through a
// name someone else made, with the mode the caller chose.
#include "platform/AtomicFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "platform/Error.h"
#include "support/TestSupport.h"

namespace kova {
namespace {

using test::FileExists;
using test::FolderNames;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

unsigned ModeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw std::runtime_error("no file " + path);
  return st.st_mode & 07777;
}

// Sets the process umask for the life of the object.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

TEST(AtomicFileTest, CommitPutsTheBytesUnderTheTargetNameAndLeavesNothingElse) {
  TempDir dir;
  const std::string target = dir / "store.inf";
  {
    AtomicFile file(target, 0644, ModeRule::kLessUmask, FileSync::kFlush);
    EXPECT_TRUE(
        IsTemporarySiblingOf(std::filesystem::path(file.TemporaryPath()).filename().string(), "store.inf"));
    EXPECT_EQ(std::filesystem::path(file.TemporaryPath()).parent_path(), std::filesystem::path(dir.Path()));
    file.Write("first part, ");
    EXPECT_EQ(file.TryWrite("second part"), 0);
    EXPECT_FALSE(FileExists(target));
    file.Commit();
    EXPECT_TRUE(file.Committed());
  }
  EXPECT_EQ(ReadFile(target), "first part, second part");
  EXPECT_EQ(FolderNames(dir.Path()), std::vector<std::string>{"store.inf"});
}

// A file committed with its descriptor kept open is read back through it:
// another file renamed over the target's name later does not change what
// the descriptor reads.
TEST(AtomicFileTest, AKeptDescriptorReadsTheFileItWrote) {
  TempDir dir;
  const std::string target = dir / "ALL.ib.sav.tmp.blocks";
  FileDescriptor kept;
  {
    AtomicFile file(target, 0600, ModeRule::kLessUmask, FileSync::kNoFlush, FileAccess::kReadWrite);
    file.Write("compressed blocks");
    kept = file.CommitKeepingOpen();
    EXPECT_TRUE(file.Committed());
  }
  ASSERT_TRUE(kept.Valid());
  EXPECT_EQ(ReadFile(target), "compressed blocks");
  WriteFile(dir / "other", "another file, planted");
  ASSERT_EQ(::rename((dir / "other").c_str(), target.c_str()), 0);
  char bytes[32] = {};
  EXPECT_EQ(::pread(kept.Get(), bytes, sizeof bytes, 0), 17);
  EXPECT_EQ(std::string(bytes), "compressed blocks");
}

TEST(AtomicFileTest, AnAbandonedFileLeavesTheTargetAsItWas) {
  TempDir dir;
  const std::string target = dir / "store.ib";
  WriteFile(target, "the old content");
  try {
    AtomicFile file(target, 0600, ModeRule::kLessUmask, FileSync::kNoFlush);
    file.Write("half of the new");
    throw std::runtime_error("the step failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(ReadFile(target), "the old content");
  EXPECT_EQ(FolderNames(dir.Path()), std::vector<std::string>{"store.ib"});

  // No target before: none after.
  { AtomicFile file(dir / "new.ib", 0600, ModeRule::kLessUmask, FileSync::kNoFlush); }
  EXPECT_EQ(FolderNames(dir.Path()), std::vector<std::string>{"store.ib"});
}

TEST(AtomicFileTest, AnExistingTargetIsReplacedAndALinkUnderItsNameIsNotFollowed) {
  TempDir dir;
  WriteFile(dir / "victim", "never written");
  std::filesystem::create_symlink(dir / "victim", dir / "archive.split");
  WriteFile(dir / "plain", "old");
  for (const std::string name : {"archive.split", "plain"}) {
    AtomicFile file(dir / name, 0600, ModeRule::kLessUmask, FileSync::kFlush);
    file.Write("new " + name);
    file.Commit();
    EXPECT_FALSE(std::filesystem::is_symlink(dir / name));
    EXPECT_EQ(ReadFile(dir / name), "new " + name);
  }
  EXPECT_EQ(ReadFile(dir / "victim"), "never written");
}

// A file already under the temporary name (left by a killed run, or planted
// as a link) is never opened: the creation fails and the file stays as it is.
// A forked child draws the name the parent draws next.
TEST(AtomicFileTest, ALeftoverUnderTheTemporaryNameIsNeitherOpenedNorRemoved) {
  TempDir dir;
  const std::string target = dir / "MAG01.ib";
  WriteFile(target, "the old content");
  WriteFile(dir / "victim", "never written");
  TemporarySibling(target);  // the generator of this thread exists before the fork

  for (bool asLink : {false, true}) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const std::string name = TemporarySibling(target);
      ssize_t n = ::write(fds[1], name.data(), name.size());
      ::_exit(n == static_cast<ssize_t>(name.size()) ? 0 : 1);
    }
    ::close(fds[1]);
    std::string leftover(4096, '\0');
    ssize_t n = ::read(fds[0], leftover.data(), leftover.size());
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_GT(n, 0);
    leftover.resize(static_cast<size_t>(n));
    if (asLink)
      std::filesystem::create_symlink(dir / "victim", leftover);
    else
      WriteFile(leftover, "left by a killed run");

    try {
      AtomicFile file(target, 0600, ModeRule::kLessUmask, FileSync::kFlush);
      ADD_FAILURE() << "created over " << file.TemporaryPath();
    } catch (const Error& e) {
      EXPECT_EQ(e.Operation(), "Cannot create");
      EXPECT_EQ(e.Object(), leftover);
    }
    if (asLink)
      EXPECT_TRUE(std::filesystem::is_symlink(leftover));
    else
      EXPECT_EQ(ReadFile(leftover), "left by a killed run");
    std::filesystem::remove(leftover);
  }
  EXPECT_EQ(ReadFile(dir / "victim"), "never written");
  EXPECT_EQ(ReadFile(target), "the old content");
}

TEST(AtomicFileTest, TheModeIsTheCallersLessTheUmaskOrExactly) {
  TempDir dir;
  ScopedUmask mask(027);
  struct Case {
    const char* name;
    unsigned mode;
    ModeRule rule;
    unsigned expected;
  } cases[] = {
      {"archive", 0600, ModeRule::kLessUmask, 0600},
      {"download", 0666, ModeRule::kLessUmask, 0640},
      {"private", 0600, ModeRule::kExact, 0600},
      {"shared", 0644, ModeRule::kExact, 0644},
  };
  for (const Case& c : cases) {
    AtomicFile file(dir / c.name, c.mode, c.rule, FileSync::kNoFlush);
    // Never more open than asked while it is written.
    EXPECT_EQ(ModeOf(file.TemporaryPath()) & ~c.mode, 0u) << c.name;
    file.Commit();
    EXPECT_EQ(ModeOf(dir / c.name), c.expected) << c.name;
  }

  // WriteFileAtomically keeps an existing file's mode exactly, and gives a
  // new one 0644 whatever the umask.
  WriteFile(dir / "settings.ini", "[A]\r\n");
  ::chmod((dir / "settings.ini").c_str(), 0604);
  ScopedUmask closed(077);
  WriteFileAtomically(dir / "settings.ini", "[B]\r\n");
  WriteFileAtomically(dir / "new.ini", "[C]\r\n");
  EXPECT_EQ(ModeOf(dir / "settings.ini"), 0604u);
  EXPECT_EQ(ModeOf(dir / "new.ini"), 0644u);
  EXPECT_EQ(ReadFile(dir / "settings.ini"), "[B]\r\n");
}

TEST(AtomicFileTest, AFailedCommitOrCreationLeavesTheTargetAsItWas) {
  TempDir dir;
  // A folder under the target's name: the rename fails.
  std::filesystem::create_directories(dir / "store.inf");
  WriteFile(dir / "store.inf" + "/inside", "kept");
  {
    AtomicFile file(dir / "store.inf", 0644, ModeRule::kLessUmask, FileSync::kFlush);
    file.Write("keys");
    try {
      file.Commit();
      ADD_FAILURE() << "committed over a folder";
    } catch (const Error& e) {
      EXPECT_EQ(e.Operation(), "Cannot rename " + file.TemporaryPath() + " to");
      EXPECT_EQ(e.Object(), dir / "store.inf");
    }
    EXPECT_FALSE(file.Committed());
  }
  EXPECT_EQ(ReadFile(dir / "store.inf" + "/inside"), "kept");
  EXPECT_EQ(FolderNames(dir.Path()), std::vector<std::string>{"store.inf"});

  // A missing folder: nothing is created anywhere.
  EXPECT_THROW(AtomicFile(dir / "missing/store.inf", 0644, ModeRule::kLessUmask, FileSync::kFlush), Error);
  EXPECT_THROW(WriteFileAtomically(dir / "missing/settings.ini", "x"), Error);
  EXPECT_EQ(FolderNames(dir.Path()), std::vector<std::string>{"store.inf"});
}

// A name another writer has (a whole archive, or a link, even a dangling
// one) is never replaced by CommitIfFree nor MoveFileIfFree; a free name is
// taken. The move works the same within one file system (a rename) and
// across two (a copy under a temporary name); the moved file keeps its mode.
TEST(AtomicFileTest, NoReplacingCommitAndMoveTakeOnlyAFreeName) {
  TempDir dir;
  // Another file system when the machine has one at hand (tmpfs).
  std::string other;
  struct statfs here {
  }, shm{};
  char pattern[] = "/dev/shm/kovamove.XXXXXX";
  if (::statfs(dir.Path().c_str(), &here) == 0 && ::statfs("/dev/shm", &shm) == 0 &&
      here.f_type != shm.f_type && ::mkdtemp(pattern) != nullptr)
    other = pattern;
  enum class Taken { kNo, kFile, kDanglingLink };
  for (const std::string& folder : {dir / "final", other}) {
    if (folder.empty()) continue;  // no second file system
    std::filesystem::create_directories(folder);
    for (Taken taken : {Taken::kNo, Taken::kFile, Taken::kDanglingLink}) {
      SCOPED_TRACE(folder + " taken " + std::to_string(static_cast<int>(taken)));
      const std::string target = folder + "/MAG01_20240101_120000.split";
      std::filesystem::remove(target);
      if (taken == Taken::kFile) WriteFile(target, "another run's archive");
      if (taken == Taken::kDanglingLink) std::filesystem::create_symlink(dir / "nowhere", target);
      const std::string packed = dir / "MAG01_20240101_120000.split";
      WriteFile(packed, "this run's archive");
      ::chmod(packed.c_str(), 0600);

      const bool moved = MoveFileIfFree(packed, target);

      EXPECT_EQ(moved, taken == Taken::kNo);
      EXPECT_EQ(FileExists(packed), !moved);
      if (taken == Taken::kDanglingLink) {
        EXPECT_TRUE(std::filesystem::is_symlink(target));
        EXPECT_FALSE(FileExists(dir / "nowhere"));
      } else {
        EXPECT_EQ(ReadFile(target), moved ? "this run's archive" : "another run's archive");
      }
      if (moved) {
        EXPECT_EQ(ModeOf(target), 0600u);
      }
      EXPECT_EQ(FolderNames(folder), std::vector<std::string>{"MAG01_20240101_120000.split"});

      AtomicFile file(target, 0600, ModeRule::kExact, FileSync::kFlush);
      file.Write("a third archive");
      EXPECT_FALSE(file.CommitIfFree());
      EXPECT_FALSE(file.Committed());
    }
    // A free name for the committing file: taken, flushed, in place.
    {
      AtomicFile file(folder + "/MAG02_20240101_120000.split", 0600, ModeRule::kExact, FileSync::kFlush);
      file.Write("MAG02");
      EXPECT_TRUE(file.CommitIfFree());
      EXPECT_TRUE(file.Committed());
    }
    EXPECT_EQ(ReadFile(folder + "/MAG02_20240101_120000.split"), "MAG02");
    EXPECT_EQ(FolderNames(folder),
              (std::vector<std::string>{"MAG01_20240101_120000.split", "MAG02_20240101_120000.split"}));
  }
  if (!other.empty()) std::filesystem::remove_all(other);
}

TEST(AtomicFileTest, TheTemporaryNameShapeIsKnownToTheRecovery) {
  struct Case {
    const char* name;
    const char* base;
    bool sibling;
  } cases[] = {
      {"MAG01_20240102_030405.ib.0a1b2c3d.tmp", "MAG01_20240102_030405.ib", true},
      {"MAG01.inf.ABCDEF09.tmp", "MAG01.inf", true},
      {"MAG01.inf.0a1b2c3.tmp", "MAG01.inf", false},     // seven digits
      {"MAG01.inf.0a1b2c3g.tmp", "MAG01.inf", false},    // not hexadecimal
      {"MAG01.inf.0a1b2c3d.tmp.1", "MAG01.inf", false},  // more after
      {"MAG01.inf-0a1b2c3d.tmp", "MAG01.inf", false},
      {"MAG02.inf.0a1b2c3d.tmp", "MAG01.inf", false},
      {"MAG01.inf", "MAG01.inf", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsTemporarySiblingOf(c.name, c.base), c.sibling) << c.name;
  const std::string drawn = TemporarySibling("/srv/dossier/MAG01.inf");
  EXPECT_EQ(drawn.rfind("/srv/dossier/", 0), 0u);
  EXPECT_TRUE(IsTemporarySiblingOf(drawn.substr(13), "MAG01.inf")) << drawn;
}

}  // namespace
}  // namespace kova
