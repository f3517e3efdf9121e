#include "platform/Error.h"

#include <cstring>

namespace kova {

Error SystemError(const std::string& operation, const std::string& object, int errorNumber) {
  char buffer[256];
  // GNU strerror_r returns the text, which may or may not live in buffer.
  const char* text = strerror_r(errorNumber, buffer, sizeof buffer);
  return Error(operation, object, text);
}

}  // namespace kova
