#include "data/DataModErrorLog.h"

#include <string>

#include "log/uLog.h"

namespace kova {

void LogDataModError(std::string_view operation, std::string_view object, const std::exception& error,
                     TLogLevel level) noexcept {
  try {
    std::string text(object);
    if (!text.empty()) text += ": ";
    text += error.what();
    GLog.Log("DataMod", operation, text, level, true, 0, ltLocal);
  } catch (...) {
    // Out of memory while composing the entry: nothing more can be done.
  }
}

}  // namespace kova
