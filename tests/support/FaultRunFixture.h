// Whole runs of kovasplit with faults injected at chosen moments.
//
// On top of SplitRunFixture's environment, the central database is moved
// into a folder of the test's own (the run's working copy, its run folder
// with the store databases, and the archives land beside it, apart from
// other test programs' runs), and a test can put a hook at the moments a
// run meets the outside world:
//   - WrapGfix: a wrapper script in front of gfix (setting GfixPath) that
//     records its arguments, then runs shell text after gfix has run (the
//     preflight's "gfix -z" passes through unrecorded);
//   - WrapSymadmin: the same in front of the stand-in bin/symadmin, whose
//     hook runs before it (node registration: after the disk check, before
//     the shutdown);
//   - GateRangeFile: the range file served by a GateHttpServer whose hook
//     runs when a store's identifier recovery asks for it (the store's
//     database exists and is marked, its generators are not reset yet).
//     The preflight's download, before any store, does not reach the hook.
// Each wrapper call appends one line to Calls(): the tool's name, a tab and
// its arguments separated by blanks, and the names (never the values) of its
// environment variables on a line "env<TAB>NAME NAME ...".
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "runsafety/ProcessStat.h"
#include "runsafety/RunJournal.h"
#include "runsafety/RunRecovery.h"
#include "support/GateHttpServer.h"
#include "support/SplitRunFixture.h"

namespace kova::test {

class FaultRunFixture : public SplitRunFixture {
 protected:
  FaultRunFixture();
  ~FaultRunFixture() override;

  const std::string& Central() const { return ib_; }
  std::string CentralFolder() const;
  // Moves the central database into `folder` (a mount point, say); the
  // stand-in's engine and the wrappers follow.
  void PlaceCentralIn(const std::string& folder);
  // Another dossier in the central database's folder: a copy of the central
  // database named `fileName` whose central site's short name is
  // `nomPourNous`, served by an engine of the same replication service.
  // Returns its path; FolderEntries leaves it out.
  std::string AddDossier(const std::string& fileName, const std::string& nomPourNous);

  // Runs kovasplit on the central database, with the extra environment
  // ("NAME=value"). A run still going after `limitSeconds` is killed (code
  // 137). The output is in Output().
  int Run(const std::string& sender, const std::string& mode, int limitSeconds = 300,
          const std::vector<std::string>& environment = {});
  const std::string& Output() const { return output_; }
  // Runs kovasplit like Run and holds it once it has shown the status line
  // beginning with `line`: its output pipe is then filled, so that the
  // program blocks when it shows its next status (its split thread waits
  // there), and `atHold` runs with the pid of kovasplit. The program is let
  // go (its output read again) once `atHold` has returned. Output() holds
  // the standard output, ErrorOutput() the standard error.
  int RunHeldAfter(const std::string& line, const std::function<void(int pid)>& atHold,
                   const std::string& sender, const std::string& mode,
                   const std::vector<std::string>& environment = {});
  std::string ErrorOutput() const;
  // The same on `database` (another dossier), with the output into `output`:
  // several may run at once from different threads.
  int RunOn(const std::string& database, const std::string& sender, const std::string& mode,
            std::string& output, int limitSeconds = 300,
            const std::vector<std::string>& environment = {}) const;

  // The gfix wrapper; `hookBefore` runs before gfix (its $PPID is kovasplit).
  void WrapGfix(const std::string& hookAfter = "", const std::string& hookBefore = "");
  void WrapSymadmin(const std::string& hookBefore = "");
  void GateRangeFile(GateHttpServer::Hook hook);
  std::string Calls() const;

  // The pid of the running kovasplit (for a hook), or -1.
  int RunningPid() const;
  // Waits (at most `limitSeconds`) until the process `pid` is gone.
  static bool WaitGone(int pid, int limitSeconds = 60);

  // The journal of a run on the central database whose process is gone,
  // killed after its shutdown call had ended (gfixEnded).
  RunJournal JournalOfAGoneRun(const std::string& workingCopy) const;

  // Whether `database` accepts an attachment (it is online).
  static bool Online(const std::string& database);
  // First column of the first row of a select.
  static std::string Query(const std::string& database, const std::string& select);
  // Runs one statement (committed).
  static void Execute(const std::string& database, const std::string& statement);
  // Files under CentralFolder() other than the central database (relative
  // paths, sorted): what runs left.
  std::vector<std::string> FolderEntries() const;
  // The central database is online, with no attachment left, and its folder
  // holds nothing a run made but, when `archivesAllowed`, whole archives
  // (".split", checked with their password).
  void ExpectCleanCentral(bool archivesAllowed) const;

  TempDir centralDir_{"central"};
  TempDir hooks_{"hooks"};
  std::unique_ptr<GateHttpServer> gate_;

 private:
  void InstallSymadminWrapper();

  void MakeStandIn();

  std::string ib_;
  std::vector<std::pair<std::string, std::string>> dossiers_;  // other dossiers: engine, database
  std::string output_;
  std::string symadminHook_;
  bool symadminWrapped_ = false;
};

}  // namespace kova::test
