/*
 * Turns the options and engines into a command line for the layout script, runs it, and throws if
 * it fails.
 */
#include "support/SymdsStandIn.h"

#include <cstdlib>
#include <stdexcept>

#include "support/TestSupport.h"

namespace kova::test {

void MakeSymdsStandIn(const std::string& installDir, const std::string& unitDir, const std::string& service,
                      const std::vector<SymdsEngine>& engines, const SymdsStandInOptions& options) {
  std::vector<std::string> argv = {SourceDir() + "/scripts/make-symds-standin.sh",
                                   "--http",
                                   std::to_string(options.http),
                                   "--https",
                                   std::to_string(options.https),
                                   "--jmx-http",
                                   std::to_string(options.jmxHttp),
                                   "--jmx-agent",
                                   std::to_string(options.jmxAgent)};
  if (!options.enabled) argv.push_back("--disabled");
  // The double dash ends the options, so a flag such as --disabled has to be added before this
  // point.
  argv.insert(argv.end(), {"--", installDir, unitDir, service});
  // An engine "kova_a" with the file "/db/a.fdb" becomes the argument "kova_a=/db/a.fdb".
  for (const auto& engine : engines) argv.push_back(engine.name + "=" + engine.databaseFile);
  std::string output;
  // RunProgram also returns -1 when the script cannot be started, so that case throws here too.
  if (RunProgram(argv, &output) != 0) throw std::runtime_error("make-symds-standin.sh failed: " + output);
}

}  // namespace kova::test
