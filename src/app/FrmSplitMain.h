// TFrmSplitMain: the program's window as logic, independent of any toolkit.
//
// It reads and checks the three command-line parameters, frames the run with
// the start and stop log lines, prepares and starts the split thread, shows
// its status and progress through an IMainView, and decides the exit code.
// Every method runs on the window's thread; the split thread reaches the
// callbacks through the view's RunOnUiThreadAndWait.
//
// Exit codes: 0 success, 1 not three parameters, 2 no such database file,
// 3 no valid mode, 4 no replication service serves the database, 5 unknown
// sender, 8 the run counted errors, 9 an error while reading the parameters
// or preparing the run (another run holds the dossier's locks, the run
// journal is refused, the typed sender cannot name a file). Codes 2 to 5 and 9
// come with a status line "Préparation : [ERREUR] <reason>".
//
// Every "[ERREUR]" and "[ATTENTION]" status line, of the preparation and of
// the split thread, also goes to the log. When the window closes, a run
// whose command line was understood (every code but 1) gets its JSON report
// (split/RunReport.h, in RunReportFolder()), whose path is the last status
// line; the monitoring server's last entry, "Arrêt", is an error for a run
// that did not end with 0. A successful complete run deletes the archives of
// the runs beyond Archive/KeepRuns (split/ArchiveRetention.h).
#pragma once

#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "app/MainView.h"
#include "env/SymmetricDS.Commun.h"
#include "runsafety/RunLocks.h"
#include "split/uSplit.h"

namespace kova {

class TFrmSplitMain {
 public:
  explicit TFrmSplitMain(IMainView& view);
  ~TFrmSplitMain();

  // The window's events, in the order the shell raises them.
  // `parameters`: the three of a run, or "--check" and the three: the
  // preflight alone, nothing touched.
  void FormCreate(const std::vector<std::string>& parameters);
  void FormShow();
  bool FormCloseQuery() const { return FCanCLose; }
  void FormClose();

  unsigned ErrorLevel() const { return FErrorLevel; }
  // The exit code of the process: set by FormShow or by the end of the run.
  int ExitCode() const { return exitCode_; }
  // The last "[ERREUR]" status line posted before the split thread started
  // (the reason of exit codes 2 to 5 and 9); empty when none was.
  const std::string& PreparationError() const { return preparationError_; }

  // Callbacks handed to the split thread (run on the window's thread).
  void StatusCallBack(const std::string& s);
  void ProgressCallBack(int value);

 private:
  void StartSplit(const std::string& ib, const std::string& sender);
  void SplitCallBack(TSplitThread& sender);
  // Labels the log with the migration state of the database.
  void LabelLogWithMigrationState(const std::string& ib);
  void LabelLogWithMigrationState(const TInfosOdrimKOVA& infos);
  // Shows a status line; an error or warning line is logged too.
  void ShowStatus(const std::string& text);
  // Writes the run's JSON report and shows its path (FormClose).
  void WriteRunReport();
  // Names the report a signal would write, with the run's stamp `stamp`
  // (RunReport.h, SetSignalReportTarget).
  void NameSignalReport(const std::string& stamp);

  IMainView& view_;
  bool FCanCLose = true;
  SplitMode FMode = SplitMode::kUnknown;
  unsigned FErrorLevel = 0;
  std::vector<std::string> FListBases;
  // Held from before the run first touches the dossier until the thread has
  // ended (destroyed after FSplitThread).
  std::unique_ptr<RunLocks> FRunLocks;
  std::unique_ptr<TSplitThread> FSplitThread;
  std::string scriptFile_;  // the run's script file, removed at the end
  std::string base_;
  std::string sender_;
  int exitCode_ = 0;
  bool checkOnly_ = false;  // "--check": the preflight alone
  std::chrono::steady_clock::time_point runStart_ = std::chrono::steady_clock::now();
  std::time_t startedAt_;
  bool parsed_ = false;                      // the command line had its three parameters
  bool threadStarted_ = false;               // the split thread was started
  std::vector<std::string> dossierSenders_;  // every store of the base catalogue
  std::string stamp_;                        // the run's stamp when no thread gives one
  std::string preparationError_;             // the last "[ERREUR]" status line before the thread started
};

}  // namespace kova
