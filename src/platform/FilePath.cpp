#include "platform/FilePath.h"

namespace kova {
namespace {

// Where the last element starts.
size_t NameStart(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? 0 : slash + 1;
}

// Where the extension starts, or the path's size when there is none.
size_t ExtStart(const std::string& path) {
  const size_t dot = path.rfind('.');
  return dot == std::string::npos || dot < NameStart(path) ? path.size() : dot;
}

}  // namespace

std::string FileNameOf(const std::string& path) { return path.substr(NameStart(path)); }

std::string FolderOf(const std::string& path) { return path.substr(0, NameStart(path)); }

std::string FileDirOf(const std::string& path) {
  const size_t start = NameStart(path);
  if (start <= 1) return path.substr(0, start);
  return path.substr(0, start - 1);
}

std::string FileExtOf(const std::string& path) { return path.substr(ExtStart(path)); }

std::string ChangeFileExt(const std::string& path, const std::string& extension) {
  return path.substr(0, ExtStart(path)) + extension;
}

}  // namespace kova
