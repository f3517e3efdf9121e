/*
 * Copies the executable into a temporary folder with an empty settings file, then lets a test
 * write settings, run the copy and read its output and logs. Settings must be written before Run
 * to affect that run, and each Run passes the same output_ for the program's output.
 */
#include "support/KovaSandbox.h"

#include <filesystem>

#include "platform/IniFile.h"

namespace kova::test {

KovaSandbox::KovaSandbox() : dir_("kovabox") {
  std::filesystem::copy_file(KovasplitExe(), Exe());
  std::filesystem::permissions(Exe(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
  WriteFile(IniFile(), "");
}

void KovaSandbox::SetSetting(const std::string& section, const std::string& key, const std::string& value) {
  kova::IniFile ini(IniFile());
  ini.WriteString(section, key, value);
}

void KovaSandbox::UseMonitor(int port) {
  SetSetting("Log", "nbServers", "1");
  SetSetting("Log", "serverHost_1", "127.0.0.1");
  SetSetting("Log", "serverPort_1", std::to_string(port));
}

int KovaSandbox::Run(const std::vector<std::string>& parameters,
                     const std::vector<std::string>& environment) {
  std::vector<std::string> argv{Exe()};
  argv.insert(argv.end(), parameters.begin(), parameters.end());
  std::vector<std::string> env{"KOVASPLIT_UI=console"};
  env.insert(env.end(), environment.begin(), environment.end());
  return RunProgram(argv, &output_, env);
}

std::string KovaSandbox::LocalLog() const {
  std::string all;
  std::error_code ec;
  // With the error code, a log folder that does not exist yet gives an empty text instead of an
  // exception. Files are joined in directory order, which is unspecified.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_ / "logs", ec))
    if (entry.is_regular_file()) all += ReadFile(entry.path().string());
  return all;
}

}  // namespace kova::test
