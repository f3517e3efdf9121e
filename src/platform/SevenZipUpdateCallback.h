// The update callback handed to the 7-Zip library's archive writer: it
// describes each file to pack (name in the archive, size, attributes, times),
// opens its content from disk when the library asks, and answers the
// password request. Internal to the 7-Zip wrapper.
//
// Threads: GetProperty and the password request arrive on the calling thread,
// GetStream, SetOperationResult and progress calls on the library's worker
// threads; the object only reads its item list and writes the thread-safe
// ErrorSlot.
#pragma once

#include <string>
#include <vector>

#include "platform/SevenZipModule.h"
#include "platform/SevenZipStreams.h"

namespace kova::sevenzip {

// A file to pack, as found on disk before writing.
struct ArchiveItem {
  std::string diskPath;
  std::string name;  // the entry's name in the archive
  UInt64 size = 0;
  UInt32 attributes = 0;
  FileTime modified{};
  FileTime accessed{};
  bool hasCreated = false;  // the file system knows the birth time
  FileTime created{};
};

// Describes `diskPath` as an archive item. Returns false when the file does
// not exist; throws kova::Error when it cannot be examined or is no regular
// file.
bool DescribeFile(const std::string& diskPath, const std::string& name, ArchiveItem& item);

// `items`, `password` (null: none), `module` and `errors` must outlive the
// callback's use by the library (the duration of UpdateItems).
ComPtr<IArchiveUpdateCallback> MakeUpdateCallback(const SevenZipModule& module,
                                                  const std::vector<ArchiveItem>& items,
                                                  const std::string* password, ErrorSlot& errors);

}  // namespace kova::sevenzip
