// A folder's entries as the file system lists them, and no descriptor left
// open whatever the folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/FileUtil.h"
#include "support/TestSupport.h"

namespace kova {
namespace {

using test::TempDir;
using test::WriteFile;

// The iterator's own descriptor on /proc/self/fd is counted too, but equally in every call, so two
// counts can still be compared.
size_t OpenDescriptors() {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                           std::filesystem::directory_iterator()));
}

TEST(FolderEntryNamesTest, EveryEntryButDotAndDotDotAndNothingLeftOpen) {
  TempDir dir;
  WriteFile(dir / "a.service", "");
  WriteFile(dir / ".hidden", "");
  std::filesystem::create_directories(dir / "sub");
  // The link's target doesn't exist, yet the link is an entry and must be listed.
  std::filesystem::create_symlink(dir / "nowhere", dir / "dangling");

  const size_t before = OpenDescriptors();
  std::vector<std::string> names = FolderEntryNames(dir.Path());
  // Repeated so that a descriptor leaked per call would raise the count by dozens; the two failing
  // calls below fall within the same measurement.
  for (int i = 0; i < 50; ++i) FolderEntryNames(dir.Path());
  EXPECT_TRUE(FolderEntryNames(dir / "missing").empty());
  EXPECT_TRUE(FolderEntryNames(dir / "a.service").empty());  // not a folder
  EXPECT_EQ(OpenDescriptors(), before);

  // A folder lists its entries in no set order.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".hidden", "a.service", "dangling", "sub"}));
}

}  // namespace
}  // namespace kova
