#include "support/FaultRunFixture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include "data/uDataMod.h"
#include "platform/Settings.h"
#include "support/PeerProcess.h"
#include "support/SymdsStandIn.h"

extern char** environ;

namespace kova::test {
namespace {

const char* const kService = "SymDSTest";
const char* const kEngine = "kova_parisnord";

// A wrapper script: records its call, runs `before`, the tool, then `after`,
// and ends with the tool's status.
std::string WrapperScript(const std::string& name, const std::string& tool, const std::string& calls,
                          const std::string& before, const std::string& after) {
  // The preflight's version call ("-z" alone) runs the tool unrecorded and
  // without the hooks: they stand for the run's own calls.
  return "#!/bin/sh\n"
         "if [ \"$*\" = \"-z\" ]; then exec '" +
         tool +
         "' -z; fi\n"
         "printf '" +
         name + "\\t%s\\n' \"$*\" >> '" + calls +
         "'\n"
         "printf 'env\\t%s\\n' \"$(awk 'BEGIN { for (k in ENVIRON) printf \"%s \", k }')\" >> '" +
         calls +
         "'\n"
         "printf 'parent\\t%s\\n' \"$(tr '\\000' ' ' < /proc/$PPID/cmdline)\" >> '" +
         calls + "'\n" + before + "\n'" + tool + "' \"$@\"\nstatus=$?\n" + after + "\nexit $status\n";
}

// A copy of a database file with its owner, group and mode (the database
// server's user must be able to open it).
void CopyDatabaseFile(const std::string& source, const std::string& target) {
  std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing);
  struct stat st {};
  // The mode is set after the owner, since a change of owner may clear the set-ID bits.
  if (::stat(source.c_str(), &st) == 0) {
    // A copy the server cannot open fails the test at its first query.
    [[maybe_unused]] const int owned = ::chown(target.c_str(), st.st_uid, st.st_gid);
    ::chmod(target.c_str(), st.st_mode & 07777);
  }
}

// The mode becomes exactly 0755 whatever the umask, because the scripts are started directly as
// programs.
void WriteScript(const std::string& path, const std::string& text) {
  WriteFile(path, text);
  std::filesystem::permissions(path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                         std::filesystem::perms::group_exec |
                                         std::filesystem::perms::others_read |
                                         std::filesystem::perms::others_exec);
}

}  // namespace

// `ib_` is still empty here, so this first placement copies the base fixture's database and leaves
// the original alone. The folder is opened first because the database server works under its own
// account.
FaultRunFixture::FaultRunFixture() {
  centralDir_.OpenToAll();
  PlaceCentralIn(centralDir_.Path());
}

// The files are removed by name because PlaceCentralIn may have put them outside `centralDir_`.
// The error_code form keeps the destructor from throwing when one is already gone.
FaultRunFixture::~FaultRunFixture() {
  std::error_code ec;
  std::filesystem::remove(ib_, ec);
  for (const auto& dossier : dossiers_) std::filesystem::remove(dossier.second, ec);
}

std::string FaultRunFixture::CentralFolder() const {
  return std::filesystem::path(ib_).parent_path().string();
}

// After the constructor's call this is a move: the previous copy is deleted once the new one
// exists. Dossiers added earlier stay where they were, so place the central database before adding
// any. No run or connection should be using the file meanwhile.
void FaultRunFixture::PlaceCentralIn(const std::string& folder) {
  const std::string source = ib_.empty() ? central_.Path() : ib_;
  const std::string target = folder + "/" + std::filesystem::path(central_.Path()).filename().string();
  CopyDatabaseFile(source, target);
  if (!ib_.empty() && ib_ != target) std::filesystem::remove(ib_);
  ib_ = target;
  MakeStandIn();
}

// The copy is taken from the central database as it stands now, including changes a test has
// already made. `nomPourNous` enters the SQL text as is, so it must hold no apostrophe. A name
// "MAG02" gives the engine "kova_mag02".
std::string FaultRunFixture::AddDossier(const std::string& fileName, const std::string& nomPourNous) {
  const std::string path = CentralFolder() + "/" + fileName;
  CopyDatabaseFile(ib_, path);
  Execute(path, "UPDATE GENBASES SET BAS_NOMPOURNOUS = '" + nomPourNous + "' WHERE BAS_IDENT = '0'");
  std::string engine = "kova_" + nomPourNous;
  for (char& c : engine) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  dossiers_.emplace_back(engine, path);
  MakeStandIn();
  return path;
}

void FaultRunFixture::MakeStandIn() {
  std::vector<SymdsEngine> engines{{kEngine, ib_}};
  for (const auto& dossier : dossiers_) engines.push_back({dossier.first, dossier.second});
  MakeSymdsStandIn(install_.Path(), units_.Path(), kService, engines);
  if (symadminWrapped_) InstallSymadminWrapper();
}

int FaultRunFixture::Run(const std::string& sender, const std::string& mode, int limitSeconds,
                         const std::vector<std::string>& environment) {
  return RunOn(ib_, sender, mode, output_, limitSeconds, environment);
}

// The process started is timeout, with kovasplit as its child. Nothing in the fixture is modified,
// the output going to the caller's string, which is what lets several threads call this together.
int FaultRunFixture::RunOn(const std::string& database, const std::string& sender, const std::string& mode,
                           std::string& output, int limitSeconds,
                           const std::vector<std::string>& environment) const {
  std::vector<std::string> argv{
      "timeout",          "-s",          "KILL", std::to_string(limitSeconds), box_.Exe(), "ib=" + database,
      "sender=" + sender, "mode=" + mode};
  std::vector<std::string> env{"KOVASPLIT_UI=console", "TMPDIR=" + box_.Folder()};
  env.insert(env.end(), environment.begin(), environment.end());
  return RunProgram(argv, &output, env);
}

// The hold rests on pipe capacity: when the wanted line has been read and the pipe is empty,
// filler takes all its room, so the program's next write blocks. Reading resumes after `atHold`,
// and the filler is dropped from the output.
int FaultRunFixture::RunHeldAfter(const std::string& line, const std::function<void(int pid)>& atHold,
                                  const std::string& sender, const std::string& mode,
                                  const std::vector<std::string>& environment) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  // One page: once it is full, the program's next line (one write) waits.
  ::fcntl(fds[1], F_SETPIPE_SZ, 4096);
  // Standard error goes to a file: in the pipe it would mix with the status lines and be blocked
  // by the filler as well.
  const std::string errorPath = hooks_ / "stderr";
  const int errorFd = ::open(errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.insert(env.end(), {"KOVASPLIT_UI=console", "TMPDIR=" + box_.Folder()});
  env.insert(env.end(), environment.begin(), environment.end());
  const std::vector<std::string> argv{
      "timeout", "-s", "KILL", "300", box_.Exe(), "ib=" + ib_, "sender=" + sender, "mode=" + mode};
  pid_t pid = -1;
  try {
    pid = SpawnGuarded({argv, env, fds[1], SIGTERM, errorFd});
  } catch (...) {
    ::close(fds[0]);
    ::close(fds[1]);
    ::close(errorFd);
    throw;
  }
  ::close(errorFd);
  // A write side of our own, that never blocks, to fill the pipe with.
  int filler = ::open(("/proc/self/fd/" + std::to_string(fds[1])).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ::close(fds[1]);
  // The filler's end was reopened through /proc rather than duplicated: a duplicate shares its
  // status flags, and O_NONBLOCK would then also apply to the program's end, which must block.
  output_.clear();
  size_t fillerBytes = 0;  // still to be dropped from what is read
  bool held = false;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // A pipe keeps its order, so the filler comes out before anything the program writes after the
    // hold. With 4096 bytes of filler left and a read of 1000, all 1000 are skipped and 3096
    // remain to be dropped.
    size_t skip = std::min(fillerBytes, static_cast<size_t>(n));
    fillerBytes -= skip;
    output_.append(buffer + skip, static_cast<size_t>(n) - skip);
    if (held) continue;
    // The text must begin a line: either the very first one, found at position 0, or one that
    // follows a newline.
    const size_t at = output_.find("\n" + line);
    const bool seen = output_.rfind(line, 0) == 0 || at != std::string::npos;
    // The line must also be complete. With "A\nCopie" read and "Copie" wanted, `at` is 1 and the
    // search from 2 finds no newline, so reading goes on until the rest arrives.
    if (!seen || output_.find('\n', at == std::string::npos ? 0 : at + 1) == std::string::npos) continue;
    held = true;
    int pending = 0;
    ::ioctl(fds[0], FIONREAD, &pending);
    // Bytes already waiting mean that the program wrote again before the filler, so the hook would
    // run too late. The failure is recorded without stopping, so the child is still read to its
    // end and reaped.
    if (pending > 0) ADD_FAILURE() << "the program went on past \"" << line << "\" before it could be held";
    const std::string fill(4096, '#');
    // A non-blocking write of up to a page goes in whole or not at all. On an empty one-page pipe
    // the first write takes 4096 bytes, the next is refused and lowers the size to 1, and another
    // refusal ends the loop.
    for (size_t size = fill.size(); size > 0;) {
      const ssize_t written = ::write(filler, fill.data(), size);
      if (written > 0) fillerBytes += static_cast<size_t>(written);
      if (written < 0 && errno != EINTR) size = size > 1 ? 1 : 0;  // full: top up byte by byte, then stop
    }
    // The hook gets kovasplit's own pid, looked up in /proc; `pid` here belongs to timeout.
    atHold(RunningPid());
    ::close(filler);
    filler = -1;
  }
  if (filler >= 0) ::close(filler);
  ::close(fds[0]);
  int status = 0;
  if (::waitpid(pid, &status, 0) < 0) return -1;
  // A child ended by a signal has no exit code and gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

RunJournal FaultRunFixture::JournalOfAGoneRun(const std::string& workingCopy) const {
  pid_t gone = ::fork();
  // _exit leaves at once, without running the test program's exit handlers or flushing its buffers
  // a second time. Reaping the child then frees its pid, so the journal names a process that did
  // exist and is gone.
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  RunJournal journal;
  journal.centralDatabase = Central();
  journal.pid = gone;
  journal.startTicks = 12345;
  // A run killed after its shutdown call: nothing of it is pending.
  journal.gfixEnded = true;
  journal.workingCopy = workingCopy;
  return journal;
}

std::string FaultRunFixture::ErrorOutput() const { return ReadFile(hooks_ / "stderr"); }

// Signal 0 only tests for existence, and just ESRCH proves absence: EPERM would mean a live
// process of another user. A pid of 0 or less counts as gone before kill is called, since kill
// would take it for a group of processes. A limit of 0 returns false without looking.
bool FaultRunFixture::WaitGone(int pid, int limitSeconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (pid <= 0 || (::kill(pid, 0) != 0 && errno == ESRCH)) return true;
    // A zombie is gone for our purpose: it holds no lock nor attachment.
    if (IsZombie(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The setting leads the program to the wrapper, so the real gfix stays in its place. Note the
// order of the arguments: the hook that runs after comes first.
void FaultRunFixture::WrapGfix(const std::string& hookAfter, const std::string& hookBefore) {
  const std::string wrapper = hooks_ / "gfix";
  WriteScript(wrapper, WrapperScript("gfix", GfixPath(), hooks_ / "calls", hookBefore, hookAfter));
  box_.SetSetting("Database", "GfixPath", wrapper);
}

void FaultRunFixture::WrapSymadmin(const std::string& hookBefore) {
  symadminHook_ = hookBefore;
  symadminWrapped_ = true;
  InstallSymadminWrapper();
}

void FaultRunFixture::InstallSymadminWrapper() {
  const std::string script = SymadminPath(install_.Path());
  const std::string real = script + "-real";
  std::filesystem::rename(script, real);
  WriteScript(script, WrapperScript("symadmin", real, hooks_ / "calls", symadminHook_, ""));
}

void FaultRunFixture::GateRangeFile(GateHttpServer::Hook hook) {
  // The run's preflight downloads the file once before any store: the hook
  // sees the stores' downloads, numbered from 1.
  gate_ = std::make_unique<GateHttpServer>(ReadFile(httpRoot_ / "maj/TALVERO/recupbase.ini"),
                                           [hook = std::move(hook)](int get) {
                                             // Download 1 is the preflight's and is dropped;
                                             // download 2 reaches the hook as 1, download 3 as 2.
                                             if (get > 1) hook(get - 1);
                                           });
  // The server was given the file's contents, so later edits of the file do not reach the run.
  box_.SetSetting("Recup", "RecupBaseURL", gate_->Url("maj/TALVERO/recupbase.ini"));
}

std::string FaultRunFixture::Calls() const { return ReadFile(hooks_ / "calls"); }

// Comparing the executable's link, not the command line, leaves out timeout, whose arguments also
// hold the program's path. With several runs going, the first one met is returned.
int FaultRunFixture::RunningPid() const {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process may end during the scan or refuse its link; the path is then empty and matches
    // nothing.
    std::error_code linkError;
    if (std::filesystem::read_symlink(entry.path() / "exe", linkError).string() == box_.Exe())
      return std::stoi(name);
  }
  return -1;
}

// Whatever the error, the database counts as not online, so a wrong password would look the same
// as a shutdown.
bool FaultRunFixture::Online(const std::string& database) {
  try {
    Query(database, "SELECT 1 FROM RDB$DATABASE");
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::string FaultRunFixture::Query(const std::string& database, const std::string& select) {
  const std::string ref = SysdbaRef(database);
  std::string value;
  // The query and the connection end with this block, so both are gone when the manager behind
  // `ref` is freed. This holds after an error too, as unwinding destroys them before the handler
  // runs. A select without rows gives "".
  try {
    auto connection = DataMod().getNewConnexion(ref);
    auto query = DataMod().getNewQuery(*connection);
    query->SQL.Add(select);
    query->Open();
    value = query->Eof() ? "" : query->Fields(0).AsString();
  } catch (...) {
    DataMod().FreeInfFDManager(ref);
    throw;
  }
  DataMod().FreeInfFDManager(ref);
  return value;
}

void FaultRunFixture::Execute(const std::string& database, const std::string& statement) {
  const std::string ref = SysdbaRef(database);
  // Same order as in Query: the connection is gone before its manager is freed, on success and on
  // error.
  try {
    auto connection = DataMod().getNewConnexion(ref);
    auto query = DataMod().getNewQuery(*connection);
    query->SQL.Add(statement);
    query->ExecSQL();
  } catch (...) {
    DataMod().FreeInfFDManager(ref);
    throw;
  }
  DataMod().FreeInfFDManager(ref);
}

// Known databases are compared by bare name with relative paths, so only those directly in the
// folder are left out; a file of the same name in a subfolder is listed. Directories are not, so
// an empty one left behind does not show.
std::vector<std::string> FaultRunFixture::FolderEntries() const {
  std::vector<std::string> names;
  std::vector<std::string> dossiers{std::filesystem::path(ib_).filename().string()};
  for (const auto& dossier : dossiers_)
    dossiers.push_back(std::filesystem::path(dossier.second).filename().string());
  for (const auto& entry : std::filesystem::recursive_directory_iterator(CentralFolder())) {
    const std::string name = std::filesystem::relative(entry.path(), CentralFolder()).string();
    const bool dossier = std::find(dossiers.begin(), dossiers.end(), name) != dossiers.end();
    if (!dossier && !entry.is_directory()) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

void FaultRunFixture::ExpectCleanCentral(bool archivesAllowed) const {
  // A fatal check: on an offline database the count below would throw instead of reporting a clear
  // failure.
  ASSERT_TRUE(Online(ib_)) << "the central database is not online\n" << output_;
  // The query's own connection and the server's internal ones are not counted, so "0" means that
  // no client is left.
  EXPECT_EQ(Query(ib_,
                  "SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$SYSTEM_FLAG = 0 AND "
                  "MON$ATTACHMENT_ID <> CURRENT_CONNECTION"),
            "0");
  for (const auto& name : FolderEntries()) {
    const bool archive = std::filesystem::path(name).extension() == ".split";
    EXPECT_TRUE(archivesAllowed && archive) << "left in the central folder: " << name << "\n" << output_;
    if (!archive) continue;
    std::string output;
    // 7z's test command unpacks without writing and verifies the checksums, so a cut-off archive
    // or a wrong password gives a status other than 0.
    EXPECT_EQ(RunProgram({"7z", "t", "-p" + ArchivePassword(), CentralFolder() + "/" + name}, &output), 0)
        << name << " is not a whole archive: " << output;
  }
}

}  // namespace kova::test
