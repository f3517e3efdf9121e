/*
 * Gives the tests self-removing folders, file helpers, a program runner, a cap on file size and
 * unused ports. RunProgram starts its child through SpawnGuarded, reads the output to its end and
 * only then collects the exit status. Children get a copy of this process's environment as it
 * stands at the call, which is how variables set by a test reach the programs it runs.
 */
#include "support/TestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/PeerProcess.h"

extern char** environ;

namespace kova::test {
namespace {

// Every archive a test makes, in the test program or in a kovasplit it runs,
// is test-extracted by the 7-Zip library before it is shipped (setting
// Archive/VerifyFull); a test may set the variable otherwise.
[[maybe_unused]] const bool kVerifyFull = ::setenv("KOVASPLIT_VERIFYFULL", "1", 0) == 0;

}  // namespace

TempDir::TempDir(const std::string& prefix) {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. With TMPDIR "/var/t" and prefix "units" the pattern is
  // "/var/t/units.XXXXXX".
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + ".XXXXXX";
  // mkdtemp writes the final name over the X's, so it needs a writable, null-terminated copy.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
  path_ = buffer.data();
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

// mkdtemp creates the folder for its owner alone, and chmod, unlike a mode given at creation, is
// not cut down by the umask.
void TempDir::OpenToAll() const { ::chmod(path_.c_str(), 0777); }

void WriteFile(const std::string& path, const std::string& contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
  if (!out) throw std::runtime_error("cannot write " + path);
}

bool EndsWith(const std::string& text, const std::string& end) {
  // The size test comes first because the subtraction would wrap around for a text shorter than
  // the ending.
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A file that cannot be opened gives "", so PeerProcess can add its log to an error message
// without a second failure.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool FileExists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

int RunProgram(const std::vector<std::string>& argv, std::string* output,
               const std::vector<std::string>& extraEnvironment) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) environment.emplace_back(*e);
  environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
  // Stays -1 when the start fails: the read below then ends at once, and the function returns -1
  // instead of throwing.
  pid_t pid = -1;
  try {
    // SIGTERM when the test dies: a program under test gets the chance to
    // put back what it changed (and `timeout` passes the signal on).
    pid = SpawnGuarded({argv, environment, pipeFds[1], SIGTERM});
  } catch (const std::exception&) {
  }
  ::close(pipeFds[1]);
  std::string collected;
  char buffer[4096];
  ssize_t n;
  // Read before waiting, since a child that fills the pipe would block for good if nobody emptied
  // it. The end comes once every process holding the write end has closed it, which is why the
  // parent closed its own copy above.
  while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) collected.append(buffer, static_cast<size_t>(n));
  ::close(pipeFds[0]);
  if (output) *output = collected;
  if (pid < 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) < 0) return -1;
  // A child that exits with 3 gives 3; one killed by signal 9 gives -1, and the output, if asked
  // for, names the signal.
  if (WIFSIGNALED(status) && output)
    *output += "\n[test] " + argv.front() + " ended by signal " + std::to_string(WTERMSIG(status)) +
               (WCOREDUMP(status) ? " (core dumped)" : "") + "\n";
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

FileSizeLimit::FileSizeLimit(rlim_t bytes) {
  ::getrlimit(RLIMIT_FSIZE, &saved_);
  // Ignored before the limit drops, because the default action of SIGXFSZ ends the process.
  previous_ = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit = saved_;
  // Only the soft limit changes, so the destructor can raise it again without privileges.
  limit.rlim_cur = bytes;
  ::setrlimit(RLIMIT_FSIZE, &limit);
}

// The limit goes first, so the old signal handling is not back while the cap still holds.
FileSizeLimit::~FileSizeLimit() {
  ::setrlimit(RLIMIT_FSIZE, &saved_);
  ::signal(SIGXFSZ, previous_);
}

int UnusedLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("cannot open a socket");
  struct sockaddr_in address {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  // Binding to port 0 lets the system choose a free port, and getsockname tells which one it was.
  // If either call fails, port stays 0 and the function throws.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  ::close(fd);
  if (port == 0) throw std::runtime_error("cannot find a free loopback port");
  return port;
}

std::string KovasplitExe() {
  // KOVASPLIT_EXE, when set, replaces the executable of the build folder.
  const char* exe = std::getenv("KOVASPLIT_EXE");
  return exe ? exe : std::string(KOVASPLIT_BINARY_DIR) + "/kovasplit";
}
std::string SourceDir() { return KOVASPLIT_SOURCE_DIR; }
std::string FixturesDir() { return KOVASPLIT_FIXTURES_DIR; }

}  // namespace kova::test
