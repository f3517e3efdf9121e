// The pieces of a path, as the program names its files by them.
#include "platform/FilePath.h"

#include <gtest/gtest.h>

namespace kova {
namespace {

// FolderOf keeps the closing slash so that folder plus name rebuilds the path, while FileDirOf
// drops it except at the root: "/base.ib" gives "/" for both. A path without a slash has neither.
TEST(FilePathTest, PiecesOfAPath) {
  struct Case {
    const char* path;
    const char* name;
    const char* folder;
    const char* dir;
    // The extension runs from the last dot of the name, dot included, so ".hidden" is all
    // extension and "base." has just ".". A dot in a folder, as in "/srv.d/base", doesn't count.
    const char* ext;
  } cases[] = {
      {"/srv/dossier/base.ib", "base.ib", "/srv/dossier/", "/srv/dossier", ".ib"},
      {"/base.ib", "base.ib", "/", "/", ".ib"},
      {"base.ib", "base.ib", "", "", ".ib"},
      {"/srv/base", "base", "/srv/", "/srv", ""},
      {"/srv.d/base", "base", "/srv.d/", "/srv.d", ""},
      {"/srv/MAG01.ib.sav.tmp", "MAG01.ib.sav.tmp", "/srv/", "/srv", ".tmp"},
      {"/srv/.hidden", ".hidden", "/srv/", "/srv", ".hidden"},
      {"/srv/base.", "base.", "/srv/", "/srv", "."},
      {"/srv/", "", "/srv/", "/srv", ""},
      {"//base.ib", "base.ib", "//", "/", ".ib"},
      {"", "", "", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FileNameOf(c.path), c.name) << c.path;
    EXPECT_EQ(FolderOf(c.path), c.folder) << c.path;
    EXPECT_EQ(FileDirOf(c.path), c.dir) << c.path;
    EXPECT_EQ(FileExtOf(c.path), c.ext) << c.path;
    // The folder and the name make the path again.
    EXPECT_EQ(FolderOf(c.path) + FileNameOf(c.path), c.path) << c.path;
  }
}

// The new extension brings its own dot: "a.b.c" with ".d" becomes "a.b.d". A name without one gets
// it appended, and an empty extension strips the old one.
TEST(FilePathTest, ChangeFileExtReplacesOnlyTheLastElementsExtension) {
  struct Case {
    const char* path;
    const char* extension;
    const char* expected;
  } cases[] = {
      {"/opt/kovasplit/kovasplit", ".ini", "/opt/kovasplit/kovasplit.ini"},
      {"/srv/MAG01_20240102_030405.ib", ".inf", "/srv/MAG01_20240102_030405.inf"},
      {"/srv/MAG01.ib", ".split", "/srv/MAG01.split"},
      {"/srv.d/MAG01", ".inf", "/srv.d/MAG01.inf"},
      {"kovasplit.bin", "", "kovasplit"},
      {"a.b.c", ".d", "a.b.d"},
      {"", ".ini", ".ini"},
  };
  for (const Case& c : cases) EXPECT_EQ(ChangeFileExt(c.path, c.extension), c.expected) << c.path;
}

}  // namespace
}  // namespace kova
