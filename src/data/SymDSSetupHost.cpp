/*
 * Carries the set-up's actions to the host: commands are run through the process layer, and files
 * are put in place through atomic replacement. Systemctl waits for its command and gathers the
 * output, while LaunchDetached hands the started process to a thread and returns. Both report
 * failure by a logged line and a return value, whereas WritePrivateFile and ExtractTemplate raise.
 * ServiceUser gives an owner in the form WritePrivateFile expects, "" meaning that the ownership
 * is left alone.
 */
#include "data/SymDSSetupHost.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "env/ServiceUnits.h"
#include "env/SymmetricDS.Commun.h"
#include "log/uLog.h"
#include "platform/AtomicFile.h"
#include "platform/Error.h"
#include "platform/FileUtil.h"
#include "platform/Resources.h"
#include "platform/Settings.h"
#include "platform/TextTrim.h"
#include "proc/uCommun.h"

namespace kova {
namespace {

constexpr std::chrono::milliseconds kSystemctlTimeout{5 * 60 * 1000};

// Trailing line breaks go first, or the last line would be the empty one after them: "a\nb\n"
// gives "b".
std::string LastLine(const std::string& output) {
  const std::string text = TrimRight(output, kLineBreakBlanks);
  const size_t start = text.rfind('\n');
  return start == std::string::npos ? text : text.substr(start + 1);
}

// Looks up a user's ids; false when the user is unknown.
bool LookUpUser(const std::string& user, uid_t& uid, gid_t& gid) {
  // The entry's strings live in the local buffer, so only the numeric ids leave this function.
  // getpwnam_r returns 0 with a null result for an unknown name, hence both tests; an entry too
  // large for the buffer also counts as unknown.
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::string buffer(16384, '\0');
  if (::getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return false;
  uid = found->pw_uid;
  gid = found->pw_gid;
  return true;
}

}  // namespace

std::string SetupSetting(const std::string& key, const std::string& defaultValue) {
  return ReadSetting("Setup", key, defaultValue);
}

void LogSetup(const std::string& key, const std::string& text, bool isError) {
  GLog.Log("Installation", key, text, isError ? logError : logInfo, true, 0, ltLocal);
}

int Systemctl(const std::vector<std::string>& args) {
  ExecOptions options;
  options.Timeout = kSystemctlTimeout;
  std::string message;
  std::string output;
  int code = ExecAndWait("systemctl", args, false, "", true, 100, message, options, &output);
  if (code != 0) {
    std::string command = "systemctl";
    for (const auto& arg : args) command += " " + arg;
    // Only the last line of the output joins the log line, so a long output does not fill the log.
    std::string said = LastLine(output);
    LogSetup("Service", command + " : " + message + (said.empty() ? "" : " - " + said));
  }
  return code;
}

bool LaunchDetached(const std::vector<std::string>& argv) {
  if (argv.empty()) return false;
  std::vector<std::string> params(argv.begin() + 1, argv.end());
  ProcessHandle handle = ShellLaunch(argv.front(), params, false, "");
  if (!handle.Valid()) {
    LogSetup("Lancement", "Lancement impossible de " + argv.front() + " : " +
                              ProcessStartErrorMessage(handle.Child.StartError()));
    return false;
  }
  // The thread owns the handle, which therefore outlives this call; the exit code reaches nobody.
  std::thread([process = std::move(handle)]() mutable { WaitForProcess(process, true, 200); }).detach();
  return true;
}

std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  return FindExecutable(name, std::string(path ? path : "") + ":/usr/sbin:/sbin");
}

void WritePrivateFile(const std::string& path, const std::string& contents, const std::string& owner) {
  uid_t uid = 0;
  gid_t gid = 0;
  // Only root may give a file away; otherwise the owner is ignored and not even looked up.
  const bool give = ::geteuid() == 0 && !owner.empty();
  if (give && !LookUpUser(owner, uid, gid))
    throw Error("Utilisateur du service inconnu", owner, "le fichier " + path + " n'est pas écrit");
  // Exactly 0600 whatever the umask, and on the disk before it is in place.
  AtomicFile file(path, 0600, ModeRule::kExact, FileSync::kFlush);
  file.Write(contents);
  // Done on the open descriptor before Commit, so the file never appears at its path under the
  // wrong owner; a failure throws before anything is replaced.
  if (give && ::fchown(file.Fd(), uid, gid) != 0)
    throw SystemError("Propriétaire impossible à changer pour", path, errno);
  file.Commit();
}

std::string ServiceUser(const std::string& serviceName) {
  TInfoSurService info;
  GetServiceInfo(serviceName, info);
  return info.Exist ? info.ServiceStartName : std::string();
}

void ExtractTemplate(const std::string& name, const std::string& path) {
  auto bytes = FindResource(name);
  if (!bytes) throw Error("Modèle introuvable", name, "");
  WriteFileAtomically(path, std::string(*bytes));
}

}  // namespace kova
