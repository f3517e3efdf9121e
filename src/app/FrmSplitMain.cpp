#include "app/FrmSplitMain.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <optional>

#include "data/uDataMod.h"
#include "env/SymmetricDS.Commun.h"
#include "env/UWMI.h"
#include "log/uLog.h"
#include "platform/AtomicFile.h"
#include "platform/DelphiDateTime.h"
#include "platform/Error.h"
#include "platform/FilePath.h"
#include "platform/FileUtil.h"
#include "platform/IniFile.h"
#include "platform/Resources.h"
#include "platform/Settings.h"
#include "platform/TextCase.h"
#include "runsafety/RunJournal.h"
#include "runsafety/RunRecovery.h"
#include "runsafety/RunTemporaries.h"
#include "runsafety/StoreNames.h"
#include "split/ArchiveRetention.h"

namespace kova {
namespace {

// Only the letters A to Z are folded.
bool FileExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

void LogAction(const std::string& value, TLogLevel level = logInfo) {
  GLog.Log("KovaSplit", "", "", "Action", value, level, true, 0, ltServer);
}

// The working files of the run on `ib` stamped `stamp` that are still there:
// the working copy and its blocks, the journal, store databases and
// information files beside the central database. The run's own folder
// (RunWorkFolder.h) goes with the split thread, after this; archives are kept
// on purpose and not listed.
std::vector<std::string> RunFilesLeftBehind(const std::string& ib, const std::string& workingCopy,
                                            const std::string& stamp) {
  std::vector<std::string> left;
  for (const std::string& path : {workingCopy, workingCopy + ".blocks", RunJournalPath(ib)})
    if (FileExists(path)) left.push_back(path);
  std::error_code ec;
  const std::string suffix = "_" + stamp;
  for (const auto& entry : std::filesystem::directory_iterator(FileDirOf(ib), ec)) {
    const std::string name = entry.path().filename().string();
    const std::string extension = entry.path().extension().string();
    if (extension != ".ib" && extension != ".inf") continue;
    if (name.find(suffix + ".") != std::string::npos) left.push_back(entry.path().string());
  }
  std::sort(left.begin(), left.end());
  return left;
}

}  // namespace

TFrmSplitMain::TFrmSplitMain(IMainView& view) : view_(view), startedAt_(std::time(nullptr)) {
  view_.SetCloseHandlers([this] { return FormCloseQuery(); }, [this] { FormClose(); });
}

TFrmSplitMain::~TFrmSplitMain() {
  // The thread's end-of-run event has run by now, or the thread never started.
  if (FSplitThread) FSplitThread->WaitFor();
  // The run is over on every path: its script file goes, then (members) the
  // thread with its private folder, then the run locks.
  if (!scriptFile_.empty()) RemoveRunTemporary(scriptFile_);
}

void TFrmSplitMain::FormCreate(const std::vector<std::string>& parameters) {
  try {
    GLog.SetApp("KovaSplit");
    GLog.SetInst("");
    GLog.SetFileLogFormat(LogElementBit(elDate) | LogElementBit(elMdl) | LogElementBit(elKey) |
                          LogElementBit(elValue) | LogElementBit(elLevel) | LogElementBit(elNb));
    GLog.SetSendOnClose(true);
    {
      // An installed program keeps its storage file in /var/lib/kovasplit/,
      // which the package makes (a program installed by hand has none).
      std::error_code ignored;
      std::filesystem::create_directories(std::filesystem::path(GLog.StorageFileName()).parent_path(),
                                          ignored);
    }
    GLog.Open();
    GLog.SetSendLogLevel(logTrace);
    // The log's first line says where the settings come from.
    GLog.Log("KovaSplit", "Reglages", SettingsFileDescription(), logInfo, true, 0, ltLocal);

    FErrorLevel = 0;
    FCanCLose = true;
    FListBases.clear();
    std::vector<std::string> given = parameters;
    if (given.size() == 4 && given[0] == "--check") {
      checkOnly_ = true;
      given.erase(given.begin());
    }
    if (given.size() != 3) {
      FErrorLevel = ToInt(ExitCode::kParameterCount);
      return;
    }
    FMode = SplitMode::kUnknown;
    parsed_ = true;
    stamp_ = FormatDateTime("yyyymmdd_hhnnss", Now());
    std::string modeText;
    for (const std::string& parameter : given) {
      size_t eq = parameter.find('=');
      std::string key = eq == std::string::npos ? std::string() : parameter.substr(0, eq);
      std::string value = eq == std::string::npos ? std::string() : parameter.substr(eq + 1);
      key = AsciiLower(key);
      if (key == "ib") base_ = value;
      if (key == "sender") sender_ = value;
      if (key == "mode") {
        modeText = value;
        std::string mode = AsciiLower(value);
        if (mode == "mini") FMode = SplitMode::kMini;
        if (mode == "complet") FMode = SplitMode::kComplet;
      }
    }
    base_ = AbsoluteFromCurrentFolder(base_);
    NameSignalReport(stamp_);
    view_.ShowParameters(base_, sender_, FMode);
    if (!FileExists(base_)) {
      FErrorLevel = ToInt(ExitCode::kNoDatabaseFile);
      ShowStatus("Préparation : [ERREUR] Base introuvable : " + base_);
    }
    if (FMode == SplitMode::kUnknown) {
      FErrorLevel = ToInt(ExitCode::kBadMode);
      ShowStatus("Préparation : [ERREUR] Mode inconnu : \"" + modeText + "\" (mini ou complet)");
      return;
    }
    LogAction(checkOnly_ ? "Contrôle" : "Lancement");
    if (FErrorLevel == 0) StartSplit(base_, sender_);
  } catch (const std::exception& e) {
    FErrorLevel = ToInt(ExitCode::kPreparationError);
    FCanCLose = true;
    view_.SetCloseEnabled(true);
    ShowStatus(std::string("Préparation : [ERREUR] ") + e.what());
  }
}

void TFrmSplitMain::ShowStatus(const std::string& text) {
  // The log keeps every error and warning, also when nobody reads the
  // standard output.
  if (text.find("[ERREUR]") != std::string::npos) {
    GLog.Log("KovaSplit", "Statut", text, logError, true, 0, ltLocal);
    if (!threadStarted_) preparationError_ = text;
  } else if (text.find("[ATTENTION]") != std::string::npos)
    GLog.Log("KovaSplit", "Statut", text, logWarning, true, 0, ltLocal);
  view_.SetStatus(text);
}

void TFrmSplitMain::FormShow() {
  if (FErrorLevel != 0) {
    exitCode_ = static_cast<int>(FErrorLevel);
    view_.Close();
  }
}

void TFrmSplitMain::FormClose() {
  WriteRunReport();
  GLog.SetApp("KovaSplit");
  // The monitoring server's last entry of the run says how it ended.
  if (exitCode_ == ToInt(ExitCode::kSuccess))
    LogAction("Arrêt");
  else
    LogAction("Arrêt (code " + std::to_string(exitCode_) + ")", logError);
  GLog.Close();
}

void TFrmSplitMain::WriteRunReport() {
  // A command line that was not understood is no run.
  if (!parsed_) return;
  // From here on this report is written, not a signal's.
  SetSignalReportTarget("", {});
  RunReport empty;
  RunReport& report = FSplitThread ? FSplitThread->Report() : empty;
  RunFacts& facts = report.Facts();
  if (facts.database.empty()) facts.database = base_;
  if (facts.mode.empty())
    facts.mode = FMode == SplitMode::kComplet ? "complet" : FMode == SplitMode::kMini ? "mini" : "";
  facts.startedAt = IsoLocalTime(startedAt_);
  facts.endedAt = IsoLocalTime(std::time(nullptr));
  facts.exitCode = exitCode_;
  std::string stamp = stamp_;
  if (FSplitThread && threadStarted_) {
    stamp = FormatDateTime("yyyymmdd_hhnnss", FSplitThread->CreateTime());
    facts.leftBehind = RunFilesLeftBehind(base_, FSplitThread->sCOPY_IB(), stamp);
    facts.leftBehindKnown = true;
  }
  if (report.Stores().empty() && facts.stoppedBy.message.empty() && !preparationError_.empty())
    facts.stoppedBy = SplitErrorStatus(preparationError_, "Préparation");
  try {
    const std::string path = RunReportFileName(RunReportFolder(), base_, stamp);
    WriteRunReportFile(path, report);
    GLog.Log("KovaSplit", "Rapport", "Rapport de l'exécution : " + path, logInfo, true, 0, ltLocal);
    view_.SetStatus("Rapport de l'exécution : " + path);
  } catch (const std::exception& e) {
    ShowStatus(std::string("Rapport de l'exécution : [ERREUR] ") + e.what());
  }
}

void TFrmSplitMain::StatusCallBack(const std::string& s) { ShowStatus(s); }

void TFrmSplitMain::ProgressCallBack(int value) { view_.SetProgress(value); }

void TFrmSplitMain::StartSplit(const std::string& ib, const std::string& sender) {
  // Default values in place of an operator's settings would reach every peer.
  if (SettingsFileUnreadable()) throw Error("Fichier de réglages illisible : " + ProgramIniFileName());
  // The replication service that serves this database.
  ListSymDSServices();
  ListDossiers();
  bool found = false;
  TSYMDSInfos service;
  for (const TDossierInfos& dossier : DossierInfosList) {
    if (!SameTextAscii(dossier.DatabaseFile, ib)) continue;
    for (const TSYMDSInfos& candidate : SYMDSInfosList) {
      if (candidate.ServiceName == dossier.ServiceName) {
        service = candidate;
        found = true;
      }
    }
  }
  if (!found) {
    FErrorLevel = ToInt(ExitCode::kNoService);
    ShowStatus("Préparation : [ERREUR] Aucun service de réplication installé ne sert la base " + ib);
    return;
  }

  // The sender typed on the command line names the working copy: a name
  // that cannot name a file in the database's folder goes no further.
  if (sender != "ALL" && !IsUsableStoreName(sender)) {
    if (sender.empty()) {
      FErrorLevel = ToInt(ExitCode::kUnknownSender);  // no store has an empty name
      ShowStatus("Préparation : [ERREUR] Magasin absent : sender est vide");
      return;
    }
    throw Error("Nom de magasin inutilisable : " + QuotedStoreName(sender));
  }
  DatabaseCopyMode copyMode = DatabaseCopyMode::kShutdown;
  if (FMode == SplitMode::kComplet && !ParseCopyMode(CopyModeSetting(), copyMode))
    throw Error("Réglage Database/CopyMode inconnu : \"" + CopyModeSetting() + "\" (shutdown ou backuplock)");
  // Every mode packs archives: a password 7-Zip would not get as it was
  // typed stops the run before anything is touched.
  const ArchivePasswordCheck archivePassword = CheckArchivePassword();
  if (!archivePassword.refusal.empty()) throw Error(archivePassword.refusal);
  if (!archivePassword.warning.empty())
    GLog.Log("KovaSplit", "Reglages", archivePassword.warning, logWarning, true, 0, ltLocal);
  // One run per dossier and per working copy, from here to the end of the
  // run; another run's is refused before anything is touched. A mini run
  // makes no working copy and locks none.
  const std::string workingCopy = FolderOf(ib) + sender + ".ib.sav.tmp";
  const std::string lockedCopy = FMode == SplitMode::kComplet ? workingCopy : "";
  FRunLocks = std::make_unique<RunLocks>(ib, lockedCopy);

  // A run killed on this database may have left it shut down (a check
  // leaves that to the next run).
  if (!checkOnly_) RecoverInterruptedRun(ib, lockedCopy, [this](const std::string& s) { ShowStatus(s); });

  // The stores to split.
  TBases bases = DataMod().ListeBases(ib);
  for (const TBase& base : bases) dossierSenders_.push_back(base.BAS_SENDER);
  if (sender != "ALL") {
    for (const TBase& base : bases)
      if (SameTextAscii(base.BAS_SENDER, sender)) FListBases.push_back(sender);
    if (FListBases.empty()) {
      FErrorLevel = ToInt(ExitCode::kUnknownSender);
      ShowStatus("Préparation : [ERREUR] Magasin inconnu du catalogue : " + QuotedStoreName(sender));
      return;
    }
  } else {
    for (const TBase& base : bases)
      if (base.BAS_IDENT != 0 && base.BAS_SENDER.find(' ') == std::string::npos)
        FListBases.push_back(base.BAS_SENDER);
  }

  FCanCLose = false;
  view_.SetCloseEnabled(false);

  const std::string scriptFile = GetUniqueFileName(GetTempDir(), "", ".tmp");
  scriptFile_ = scriptFile;
  AddRunTemporary(scriptFile);
  FSplitThread = std::make_unique<TSplitThread>(
      true, [this](const std::string& s) { StatusCallBack(s); }, [this](int p) { ProgressCallBack(p); },
      [this](TSplitThread& thread) { SplitCallBack(thread); }, view_);
  TSplitThread& thread = *FSplitThread;
  thread.set_sORIGINE_IB(ib);
  // Under the locks: what an earlier run left in the run's folder goes now,
  // before the disk check.
  thread.RunWorkFolder();
  thread.set_sCOPY_IB(workingCopy);
  thread.set_sScriptFile(scriptFile);
  std::string storeList;
  for (const std::string& store : FListBases) storeList += store + "\n";
  thread.set_sBases(storeList);
  thread.set_SYMDSInfos(service);
  thread.set_bForceRecreate(true);
  thread.set_bTriggerDiff(false);
  std::string nomPourNous = AsciiLower(DataMod().GetNomPourNous(ib));
  thread.set_NOMPOURNOUS(nomPourNous);
  thread.set_Engine("kova_" + nomPourNous);
  thread.set_Mode(FMode);
  thread.set_CopyMode(copyMode);
  thread.set_RunStart(runStart_);
  thread.set_CheckOnly(checkOnly_);

  auto script = FindResource("CLEANMASTER2MAGS");
  if (!script) throw Error("Ressource CLEANMASTER2MAGS introuvable");
  WriteFileAtomically(scriptFile, std::string(*script));

  if (FMode == SplitMode::kMini && !checkOnly_) {
    LabelLogWithMigrationState(ib);
    GLog.Log("InstallKovaLame", GLog.Ref(), GLog.Doss(), "InstallOk", "Mini split en cours...", logNotice,
             true, 0, ltServer);
  }
  // A signal from now on reports under the run's stamp, that of its archives.
  NameSignalReport(FormatDateTime("yyyymmdd_hhnnss", thread.CreateTime()));
  thread.Start();
  threadStarted_ = true;
}

void TFrmSplitMain::NameSignalReport(const std::string& stamp) {
  RunFacts facts;
  facts.database = base_;
  facts.mode = FMode == SplitMode::kComplet ? "complet" : FMode == SplitMode::kMini ? "mini" : "";
  facts.startedAt = IsoLocalTime(startedAt_);
  try {
    SetSignalReportTarget(RunReportFileName(RunReportFolder(), base_, stamp), facts);
  } catch (const std::exception&) {
    // The report's folder setting is read again, and its error shown, at the end.
  }
}

void TFrmSplitMain::LabelLogWithMigrationState(const std::string& ib) {
  LabelLogWithMigrationState(DataMod().Get_Infos_Passage_ODRIM2KOVA(ib));
}

void TFrmSplitMain::LabelLogWithMigrationState(const TInfosOdrimKOVA& infos) {
  GLog.SetApp("Odrim2Kova");
  GLog.SetDoss(infos.Dossier);
  GLog.SetRef(infos.GUID);
}

void TFrmSplitMain::SplitCallBack(TSplitThread& sender) {
  view_.HideProgress();
  view_.ShowReport(sender.ReportLines());
  try {
    // Read already when the run could (a complete split, while its last
    // archives were sent).
    if (const std::optional<TInfosOdrimKOVA>& read = sender.MigrationState())
      LabelLogWithMigrationState(*read);
    else
      LabelLogWithMigrationState(sender.sORIGINE_IB());
  } catch (const std::exception& e) {
    // The run is over either way; the window must still close.
    GLog.Log("KovaSplit", "", "", "Erreur", std::string("Lecture de l'état de migration : ") + e.what(),
             logError, true, 0, ltLocal);
  }
  if (sender.NbError() > 0) {
    exitCode_ = ToInt(ExitCode::kStepErrors);
    if (sender.Mode() == SplitMode::kMini && !checkOnly_)
      GLog.Log("InstallKovaLame", GLog.Ref(), GLog.Doss(), "InstallOk", "Fin Mini split", logError, true, 0,
               ltServer);
  } else {
    view_.SetStatus(checkOnly_ ? "Contrôle terminé : [OK]" : "Traitement Terminé avec Succès");
    if (sender.Mode() == SplitMode::kMini && !checkOnly_) {
      bool updated = false;
      try {
        updated = DataMod().MAJ_GENPARAM_Monitor(sender.sORIGINE_IB(), 2500);
      } catch (const std::exception& e) {
        GLog.Log("KovaSplit", "", "", "Erreur",
                 std::string("Mise à jour de l'état de migration : ") + e.what(), logError, true, 0, ltLocal);
      }
      GLog.Log("InstallKovaLame", GLog.Ref(), GLog.Doss(), "InstallOk", "Fin Mini split",
               updated ? logInfo : logError, true, 0, ltServer);
    }
    exitCode_ = ToInt(ExitCode::kSuccess);
    if (sender.Mode() == SplitMode::kComplet)
      DeleteOlderRunsArchives(FolderOf(sender.sORIGINE_IB()), dossierSenders_, KeepRunsSetting());
  }
  FCanCLose = true;
  view_.Close();
  view_.SetCloseEnabled(true);
}

}  // namespace kova
