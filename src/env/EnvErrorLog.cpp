/*
 * Passes environment errors to the shared logger GLog with a local target.
 */
#include "env/EnvErrorLog.h"

#include "log/uLog.h"

namespace kova {

void LogEnvError(const std::string& key, const std::string& text) {
  GLog.Log("Environnement", key, text, logError, true, 0, ltLocal);
}

}  // namespace kova
