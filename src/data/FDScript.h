// TFDScript: runs one SQL statement given as text on a connection, the way
// the copy cleaning step runs its script. The statement may be a procedure or
// trigger definition whose body holds ";" (it is sent whole, never split) and
// may end with a final ";" (dropped). No parameters are looked for, so ":name"
// inside a PSQL body is left to the server.
//
// Each statement commits on completion (auto-commit), or runs inside the
// transaction given at construction. Ownership: the caller owns it; it only
// refers to the connection, which must outlive it (if not, use raises
// kova::DatabaseError). Not thread-safe.
// Failures: kova::DatabaseError with the server's message; the statement is
// rolled back, statements before it stay committed.
#pragma once

#include <string>

#include "data/FDConnection.h"

namespace kova {

class TFDScript final {
 public:
  explicit TFDScript(TFDConnection& connection, TFDTransaction* transaction = nullptr);

  // Checks the statement with the server without running it (prepare).
  void ValidateStatement(const std::string& statement);
  // Runs the statement; a select's rows are read and dropped.
  void ExecuteStatement(const std::string& statement);

 private:
  TFDConnection& connection_;
  TFDTransaction* transaction_;
};

// The statement text as it goes to the server: blanks, line breaks and
// a final ";" trimmed from the end, blanks and line breaks from the start.
std::string TrimStatementText(const std::string& statement);

}  // namespace kova
