// The pieces of a path, taken from its text alone: nothing is looked up on
// the disk, "/" is the only separator, and the last element is the file name
// (also when it names a folder). Every piece of a path the program splits
// comes from here.
//
//   path               FileNameOf  FolderOf    FileDirOf   FileExtOf
//   "/srv/base.ib"     "base.ib"   "/srv/"     "/srv"      ".ib"
//   "/base.ib"         "base.ib"   "/"         "/"         ".ib"
//   "base.ib"          "base.ib"   ""          ""          ".ib"
//   "/srv/base"        "base"      "/srv/"     "/srv"      ""
//   "/srv.d/base"      "base"      "/srv.d/"   "/srv.d"    ""
//   "/srv/"            ""          "/srv/"     "/srv"      ""
//
// Threads: any. Failures: none.
#pragma once

#include <string>

namespace kova {

// The last element: the text after the last "/", or the whole path.
std::string FileNameOf(const std::string& path);
// The folder with its final "/": the text up to the last "/", or "".
std::string FolderOf(const std::string& path);
// The folder without its final "/" ("/" for the root), or "".
std::string FileDirOf(const std::string& path);
// The extension with its dot: the text from the last "." of the last
// element, or "".
std::string FileExtOf(const std::string& path);
// The path with its extension (FileExtOf) replaced by `extension`, which
// includes its dot; "" removes it.
std::string ChangeFileExt(const std::string& path, const std::string& extension);

}  // namespace kova
