// Shared fixture of the packaging tests: a split thread that records its
// status lines, a temporary folder, and readers of the archives it makes (the
// 7z command line and py7zr, an independent reader).
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "split/uSplit.h"
#include "support/ScopedEnv.h"
#include "support/TestSupport.h"

namespace kova::test {

inline constexpr const char* kTestPassword = "vu%dar4p";

// An archive's entries as 7z lists them (7z l -slt): name -> field -> value.
using Listing = std::map<std::string, std::map<std::string, std::string>>;

class ArchiveTest : public ::testing::Test {
 protected:
  ArchiveTest();
  ~ArchiveTest() override;

  // Files in the test folder, sorted (names only).
  std::vector<std::string> FolderContent() const;
  // Writes `size` bytes of text-like, partly compressible content.
  void WriteDatabase(const std::string& path, size_t size) const;

  TempDir dir_{"kovaarchive"};
  // No override of the test's environment: a test sets its own.
  ScopedEnv library_{"KOVASPLIT_SEVENZIPLIBRARY", std::nullopt};
  ScopedEnv archivePassword_{"KOVASPLIT_ARCHIVEPASSWORD", std::nullopt};
  DirectUiBridge bridge_;
  std::vector<std::string> statuses_;
  TSplitThread thread_;
};

// Runs 7z with `args`; returns its exit code.
int Run7z(const std::vector<std::string>& args, std::string* output = nullptr);
// Lists the entries without any password; fails the test when 7z fails.
Listing List7z(const std::string& archive);
// py7zr: entry names without a password.
std::vector<std::string> Py7zrNames(const std::string& archive);
// py7zr: "name\tsize\tsha256" lines after extraction with `password`; the exit
// code in *exitCode.
std::string Py7zrRead(const std::string& archive, const std::string& password, int* exitCode);
// "name\tsize\tsha256" of a file on disk, as Py7zrRead prints it.
std::string Digest(const std::string& name, const std::string& path);
// py7zr extracts `files` (name in the archive, file on disk) from `archive`
// with `password`, and refuses `wrongPassword`.
void ExpectPy7zrReads(const std::string& archive, const std::string& password,
                      const std::vector<std::pair<std::string, std::string>>& files,
                      const std::string& wrongPassword);

}  // namespace kova::test
