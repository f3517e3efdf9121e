// Where the environment utilities report the errors they do not raise (a file
// that could not be deleted or copied). Internal to src/env.
#pragma once

#include <string>

namespace kova {

// Records one error line for the operator. Never throws. Any thread.
void ReportEnvError(const std::string& text);

}  // namespace kova
