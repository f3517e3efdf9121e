/*
 * Runs gfix and gathers the outcome. RunGfix joins one of the fixed option lists to the
 * server-qualified database name, passes the account through the environment, and keeps the exit
 * code, message and output in a TGfixResult, which Describe turns into one line.
 */
#include "split/Gfix.h"

#include "data/FDConnection.h"
#include "platform/Settings.h"
#include "proc/uCommun.h"
#include "split/CleaningScript.h"

namespace kova {

const std::vector<std::string>& GfixShutdownOptions() {
  static const std::vector<std::string> options = {"-shut", "full", "-force", "5"};
  return options;
}

const std::vector<std::string>& GfixOnlineOptions() {
  static const std::vector<std::string> options = {"-online"};
  return options;
}

const std::vector<std::string>& GfixSweepOptions() {
  static const std::vector<std::string> options = {"-sweep"};
  return options;
}

std::string ServerQualifiedDatabase(const std::string& databasePath) {
  TFDConnectionParams params;
  params.Database = databasePath;
  return params.ConnectionString();
}

std::string TGfixResult::Describe() const {
  std::string text = "gfix";
  for (const auto& option : options) text += " " + option;
  text += " : " + message;
  if (!output.empty()) {
    std::string words = output;
    // Each break character becomes one blank, so "a\r\nb" gives "a", two blanks, "b", and the text
    // stays on one line.
    for (char& c : words)
      if (c == '\r' || c == '\n') c = ' ';
    text += " - " + words;
  }
  return text;
}

TGfixResult RunGfix(const std::vector<std::string>& options, const std::string& databasePath) {
  TGfixResult result;
  result.options = options;
  std::vector<std::string> arguments = options;
  // The database is added to the argument copy alone, so result.options, which Describe prints,
  // keeps just the options.
  arguments.push_back(ServerQualifiedDatabase(databasePath));
  TExecOptions exec;
  exec.Environment = {"ISC_USER=SYSDBA", "ISC_PASSWORD=" + SysdbaPassword()};
  std::string output;
  result.exitCode = ExecAndWait(GfixPath(), arguments, false, "", false, 100, result.message, exec, &output);
  result.output = TrimBlanks(output);
  return result;
}

}  // namespace kova
