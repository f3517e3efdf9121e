// The update callback handed to the 7-Zip library's archive writer: it
// describes each file to pack (an ArchiveEntry that DescribeFile filled),
// opens its content from disk when the library asks, and answers the
// password request. Private to src/archive.
//
// Threads: GetProperty and the password request arrive on the calling thread,
// GetStream, SetOperationResult and progress calls on the library's worker
// threads; the object only reads its item list and writes the thread-safe
// ErrorSlot.
#pragma once

#include <string>
#include <vector>

#include "archive/ArchiveEntry.h"
#include "archive/detail/SevenZipModule.h"
#include "archive/detail/SevenZipStreams.h"

namespace kova::archive::detail {

// `items`, `password` (null: none), `module` and `errors` must outlive the
// callback's use by the library (the duration of UpdateItems).
ComPtr<IArchiveUpdateCallback> MakeUpdateCallback(const SevenZipModule& module,
                                                  const std::vector<ArchiveEntry>& items,
                                                  const std::string* password, ErrorSlot& errors);

}  // namespace kova::archive::detail
