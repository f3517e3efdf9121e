// Copy cleaning step: the working copy and the central database are brought
// back online, then the replication state of the central node is emptied out
// of the copy, one statement of the cleaning script at a time.
//
// Every failure here counts one error: a store database must never be cut
// from a copy that still carries the central node's replication identity, nor
// from one that is still shut down.
#include <cstdio>

#include "data/ReplicationSeeding.h"
#include "data/uDataMod.h"
#include "log/uLog.h"
#include "platform/CodePage.h"
#include "platform/Error.h"
#include "platform/FileUtil.h"
#include "runsafety/DatabaseOnline.h"
#include "split/CleaningScript.h"
#include "split/uSplit.h"

namespace kova {
namespace {

std::string LineErrorStatus(int line) {
  char text[64];
  std::snprintf(text, sizeof text, "Ligne N°%d : [ERREUR]", line);
  return text;
}

}  // namespace

void TSplitThread::Etape_Script() {
  // Restart: the central database first, since its users wait for it, then
  // the copy, which is restarted whatever became of the central one. A
  // central database copied under a backup lock was never shut down.
  try {
    PostStatus("Restart de la copie : [En Cours]");
    RestartResult central;
    central.online = true;
    if (FCopyMode == DatabaseCopyMode::kShutdown) {
      central = RestartDataBase(FORIGINE_IB);
      FCentralShutDown = false;  // a restart has run; its outcome is reported here
      if (central.online) CentralBackOnline();
    }
    RestartResult copy = RestartDataBase(FCOPY_IB);
    if (!central.online) {
      const std::string message = StillShutDownMessage(FORIGINE_IB, central);
      GLog.Log("Splittage", "Base centrale", "Restart : [ERREUR] " + message, logCritical, true, 0, ltLocal);
      throw Error(message);
    }
    if (!copy.online) throw Error(copy.message);
    PostStatus("Restart de la copie : [OK]");
  } catch (const std::exception& e) {
    PostStatus(std::string("Restart de la copie : [ERREUR] ") + e.what());
    ++FnbError;
    return;
  }

  // Cleaning.
  PostStatus("Nettoyage de la Copie : [En Cours]");
  const std::string ref = SysdbaRef(FCOPY_IB);
  try {
    auto connection = DataMod().getNewConnexion(ref);
    auto query = DataMod().getNewQuery(*connection);
    auto script = DataMod().getNewScript(*connection);
    connection->Open();
    std::string text;
    if (!ReadWholeFile(FScriptFile, text)) throw SystemError("Cannot read", FScriptFile, errno);
    // A text file of the ANSI code page (or with a byte-order mark).
    text = DecodeTextFile(text);
    bool failed = false;
    for (const CleaningStatement& statement : ParseCleaningScript(text)) {
      if (statement.isSelect) {
        // The rows are read to the end: a selectable procedure does its work
        // as its rows are fetched.
        query->SQL.SetText(statement.text);
        query->Prepare();
        query->Open();
        query->Close();
        continue;
      }
      if (statement.trimmed.empty()) continue;
      try {
        script->ValidateStatement(statement.trimmed);
        script->ExecuteStatement(statement.trimmed);
      } catch (const std::exception& e) {
        GLog.Log("Splittage", "Nettoyage de la Copie",
                 LineErrorStatus(statement.separatorLine) + " " + e.what(), logError, true, 0, ltLocal);
        PostStatus(LineErrorStatus(statement.separatorLine));
        ++FnbError;
        failed = true;
        break;
      }
    }
    if (!failed) {
      // What the script leaves of the nodes' load and error state, in the
      // tables this server version has.
      EmptyLoadStateTables(*query, SymTables::Read(*query));
      PostStatus("Nettoyage de la Copie : [OK]");
    }
  } catch (const std::exception& e) {
    PostStatus(std::string("Nettoyage de la Copie : [ERREUR] ") + e.what());
    ++FnbError;
  }
  // The connection and its query are gone; the copy is about to be copied
  // and deleted, so its definition goes too.
  DataMod().FreeInfFDManager(ref);
}

}  // namespace kova
