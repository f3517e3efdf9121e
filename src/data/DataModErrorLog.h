// The log entry of an error that an operation of the data module answers
// with a value (false, 0, "!!!ERREUR!!!") instead of raising it, so that the
// reason is never lost: one entry of module "DataMod" in the local log, key =
// the operation, value = the object and the error's text (which never holds
// a password). Any thread; never throws.
#pragma once

#include <exception>
#include <string_view>

#include "log/LogItem.h"

namespace kova {

void LogDataModError(std::string_view operation, std::string_view object, const std::exception& error,
                     TLogLevel level = logError) noexcept;

}  // namespace kova
