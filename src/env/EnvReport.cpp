#include "env/EnvReport.h"

#include <cstdio>

namespace kova {

void ReportEnvError(const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); }

}  // namespace kova
