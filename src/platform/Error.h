// Error types of KovaSplit.
//
// `Error` is what a caller may handle: it carries the operation that failed,
// the file or object it was working on, and the system's or server's message.
// Its what() is the text shown in a status line, so it never holds a secret.
// Errors are caught at the boundaries only: each split step, the thread body,
// main, and destructors.
#pragma once

#include <stdexcept>
#include <string>

namespace kova {

class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message) : std::runtime_error(message) {}
  Error(const std::string& operation, const std::string& object, const std::string& detail)
      : std::runtime_error(Compose(operation, object, detail)),
        operation_(operation),
        object_(object),
        detail_(detail) {}

  const std::string& Operation() const noexcept { return operation_; }
  const std::string& Object() const noexcept { return object_; }
  const std::string& Detail() const noexcept { return detail_; }

 private:
  static std::string Compose(const std::string& operation, const std::string& object,
                             const std::string& detail) {
    std::string text = operation;
    if (!object.empty()) {
      text += ' ';
      text += object;
    }
    if (!detail.empty()) {
      if (!text.empty()) text += ": ";
      text += detail;
    }
    return text;
  }

  std::string operation_;
  std::string object_;
  std::string detail_;
};

// A database error: the text is the server's message.
class DatabaseError : public Error {
 public:
  using Error::Error;
};

// Builds an Error from errno (or the given code) with strerror's text.
Error SystemError(const std::string& operation, const std::string& object, int errorNumber);

}  // namespace kova
