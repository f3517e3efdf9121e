// Text rules of the replication set-up: the edits made to the replication
// server's scripts and service configuration, the engine properties, the
// registration script's job schedules and the names the set-up accepts.
// Pure functions over text (no file, no process), so that each rule can be
// checked on its own.
//
// Threads: stateless, any thread. Failures: as each function says.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kova {

// A text file as lines without their ends, and how to write it back.
struct TextLines {
  std::vector<std::string> Lines;
  std::string LineEnd = "\n";  // "\r\n" when the file's first line ended so
  bool FinalLineEnd = true;    // whether the last line had an end

  static TextLines Parse(const std::string& text);
  std::string Join() const;
};

// Reads a whole file as TextLines; raises kova::Error naming the file.
TextLines LoadTextLines(const std::string& path);
// Writes the lines back under a temporary name renamed into place (the file's
// mode is kept); raises kova::Error naming the file.
void SaveTextLines(const std::string& path, const TextLines& text);

// Every occurrence of `placeholder` (ASCII letters compared without case)
// replaced by `value`.
std::string ReplaceIgnoreCase(const std::string& text, const std::string& placeholder,
                              const std::string& value);

// Text escaped for XML content and attribute values.
std::string XmlEscape(const std::string& text);

// The Unix form of the edits made to the replication server's bin/setenv:
// the line "SYM_JAVA=java" and the JAVA_HOME block (the "if" line down to its
// "fi") are commented out with "# ", and the line SYM_JAVA='<javaPath>/bin/java'
// goes just after that block (after the "#!" line, or at the top, when the
// block is missing). The whole block is commented because a shell "then" left
// empty is a syntax error.
void EditSetenv(TextLines& setenv, const std::string& javaPath);

// Index of the first line whose text before its first "=" equals `name`
// (ASCII letters without case), or -1.
int IndexOfName(const std::vector<std::string>& lines, const std::string& name);
// The value part of the line `name`, or "" when none.
std::string ValueOfName(const std::vector<std::string>& lines, const std::string& name);
// Sets `name`'s value in place, or appends "name=value" when no line bears it.
void SetNameValue(std::vector<std::string>& lines, const std::string& name, const std::string& value);

// conf/sym_service.conf, first pass: every "\" of wrapper.java.command's value
// becomes "/" (the Unix form of the Windows path normalisation).
void NormaliseWrapperJavaCommand(std::vector<std::string>& conf);

// conf/sym_service.conf, second pass: N is the first free number of
// "wrapper.java.additional.N", P the line of entry N - 1 (0 for N = 1); the
// entries N (-Dfile.encoding=ISO8859_15) and N + 1 (-XX:-UseGCOverheadLimit)
// go at lines P + 2 and P + 3 (at the end of a shorter file); then the heap
// sizes, and for the central site the start type "manual". Returns N.
int EditServiceConf(std::vector<std::string>& conf, int memory, bool isLame);

// The folder (ending with "/") of the program a service command line starts:
// the text inside leading double quotes, else the first run of non-blanks
// (systemd's ExecStart prefixes "-", "@", "+", "!", ":" are dropped first).
// Raises kova::Error when the command line names no program or no folder.
std::string ServerFolderOfCommandLine(const std::string& commandLine);

// A value in the properties format of the replication server (Java's): every
// ":" written "\:", and every character outside printable ASCII, and "\",
// as "\uXXXX" (UTF-16 units), which the server reads whatever the file's
// encoding.
std::string PropertiesEscape(const std::string& value);

// The database URL of the Jaybird driver that the set-up installs:
// "jdbc:firebirdsql://localhost:3050/" + the database file ("\" as "/"), so
// "//" before an absolute path, escaped:
// jdbc\:firebirdsql\://localhost\:3050//srv/bases/SHOP.IB.
std::string EngineDbUrl(const std::string& databaseFile);

// Engine names hold only "-", "_", digits and ASCII letters (empty passes).
bool IsValidEngineName(const std::string& name);
// A systemd unit name without ".service": not empty, at most 200 characters
// of ASCII letters, digits, ":", "-", "_", ".", "@", not starting with "-"
// or "." (nothing a path, a rule file or a firewall command could misread).
bool IsValidServiceName(const std::string& name);

// The staggered job schedules of the central engine, for L = HTTPPort -
// KOVA_PORTS and M = (L / 10) mod 60.
struct EngineJobSchedules {
  std::string PurgeOutgoing;  // "0 M 7-20/2 * * *"
  std::string PurgeIncoming;  // "0 (M+1) mod 60 7-20/2 * * *"
  std::string SyncTriggers;   // "0 (L/2) mod 60 L/120 * * *"
};
EngineJobSchedules JobSchedules(int portOffset);

// The backup scheduler's section of a service: its name with the first
// "KOVA_" (any letter case) removed.
std::string BackupSectionName(const std::string& serviceName);

// name=value lines joined with "\n" (values written as given).
std::string PropertiesText(const std::vector<std::pair<std::string, std::string>>& entries);

}  // namespace kova
