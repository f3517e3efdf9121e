// Raw-data resources compiled into the binary from the files of resources/.
// A resource is named after its file's stem and holds the file's bytes unchanged.
#pragma once

#include <optional>
#include <string_view>

namespace kova {

// The bytes of the named resource, or nothing when there is none. Thread-safe.
std::optional<std::string_view> FindResource(std::string_view name);

}  // namespace kova
