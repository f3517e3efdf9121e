// Where the environment utilities log the errors they do not raise (a file
// that could not be deleted or copied, a program that could not be started):
// the local log file, through the program's logger. Internal to src/env.
#pragma once

#include <string>

namespace kova {

// Logs one error line (module "Environnement", the given key) to the local
// log file. Never throws. Any thread.
void LogEnvError(const std::string& key, const std::string& text);

}  // namespace kova
