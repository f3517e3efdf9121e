// What a run is asked to do and how it tells its caller the result: the
// "mode" parameter and the process's exit codes (listed in the README).
#pragma once

namespace kova {

// The "mode" parameter: "complet" packs a whole database per store, "mini"
// ships two parameter rows. kUnknown: missing or neither word.
enum class SplitMode : int { kUnknown = -1, kComplet = 0, kMini = 1 };

enum class ExitCode : int {
  kSuccess = 0,          // the run finished and no step counted an error
  kParameterCount = 1,   // not exactly three parameters
  kNoDatabaseFile = 2,   // the file named by "ib" does not exist
  kBadMode = 3,          // "mode" missing or neither mini nor complet
  kNoService = 4,        // no installed replication service serves the database
  kUnknownSender = 5,    // "sender" is not "ALL" and names no store
  kStepErrors = 8,       // the run finished and a step counted an error
  kPreparationError = 9  // reading the parameters or preparing the run failed
};

constexpr int ToInt(ExitCode code) { return static_cast<int>(code); }

}  // namespace kova
