/*
 * Forwards environment errors to GLog at error level, local target.
 */
#include "env/EnvReport.h"

#include "log/uLog.h"

namespace kova {

void ReportEnvError(const std::string& key, const std::string& text) {
  GLog.Log("Environnement", key, text, logError, true, 0, ltLocal);
}

}  // namespace kova
