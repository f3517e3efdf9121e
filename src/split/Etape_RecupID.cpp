// Identifier recovery of a store database: every user generator is set past
// the highest identifier the store has used, by the rules of the range file
// "recupbase.ini" downloaded from the maintenance server (setting
// RecupBaseURL) into the run's private folder (RunTempFolder).
//
// Result: 0 done; 1 the range file could not be downloaded (the database was
// not opened); 2 no "IDGENERATEUR" parameter row; 3 no enabled GENBASES row
// for the store number; 4 an error stopped the step (generators already set
// keep their new values). The step never counts an error in the thread; the
// reason of a failure is kept for the caller's status (RecupIDFailure).
//
// The range file's scans, whose conditions come from the file, run in one
// read-only transaction: a condition that tries to change data is refused by
// the server. Only the program's own generator statements write. Generators
// stand outside transactions, so a condition could still move one (GEN_ID,
// NEXT VALUE FOR, or a function that calls them) after it was set: every
// generator is read again at the end, and one that no longer holds the value
// the step set or left is a failure (4), so that the store is not shipped
// with identifiers that may reach into another store's range.

#include <chrono>
#include <map>
#include <optional>

#include "data/FDQuery.h"
#include "data/uDataMod.h"
#include "env/SymmetricDS.Commun.h"
#include "log/uLog.h"
#include "net/uDownloadHTTP.h"
#include "platform/FilePath.h"
#include "platform/IniFile.h"
#include "platform/Settings.h"
#include "platform/TextTrim.h"
#include "split/RecupScanQuery.h"
#include "split/SharedScans.h"
#include "split/TraiteGenerateur.h"
#include "split/uSplit.h"

namespace kova {
namespace {

const char* const kStatus = "Récupération des ID : ";

// The step's outcome in the local log, the store database by its name: the
// server's messages name its path (in the run's folder) once or twice, and
// the local log cuts a longer text.
void LogOutcome(const std::string& aFile, const std::string& text) {
  GLog.Log("Split", "RecupID", FileNameOf(aFile) + " : " + text, logWarning, true, 0, ltLocal);
}

void LogShared(const std::string& text, TLogLevel level) {
  GLog.Log("Split", "RecupID", std::string(kStatus) + text, level, true, 0, ltLocal);
}

std::string DescribeFailure(int code, const std::string& text) {
  return text + " (" + std::to_string(code) + ")";
}

// Opens `sql` on `query`; true when it returned a row.
bool OpenRows(TFDQuery& query, const std::string& sql) {
  query.Close();
  query.SQL.Clear();
  query.SQL.Add(sql);
  query.Open();
  return !query.IsEmpty();
}

void Exec(TFDQuery& query, const std::string& sql) {
  query.SQL.Clear();
  query.SQL.Add(sql);
  query.ExecSQL();
}

// A generator's name as SQL: as it stands when the catalogue holds it in its
// unquoted form (upper case), else quoted.
std::string GeneratorSqlName(const std::string& name) {
  bool plain = IsPlainIdentifier(name);
  for (char c : name)
    if (c >= 'a' && c <= 'z') plain = false;
  if (plain) return name;
  std::string quoted = "\"";
  for (char c : name) {
    quoted += c;
    if (c == '"') quoted += '"';
  }
  return quoted + "\"";
}

// The current value of generator `name`, as text.
std::string GeneratorValue(TFDQuery& query, const std::string& name) {
  OpenRows(query, "select gen_id(" + GeneratorSqlName(name) + ", 0) as val from rdb$database");
  std::string value = query.FieldByName("val").AsString();
  query.Close();
  return value;
}

}  // namespace

void TSplitThread::ShareScans(TFDQuery& listQuery, RecupScanQuery& database,
                              const std::vector<std::string>& names, const IniFile& ini) {
  const auto started = std::chrono::steady_clock::now();
  std::vector<SharedScans::Store> stores;
  for (const std::string& sender : FListBases) {
    try {
      listQuery.Close();
      listQuery.SQL.Clear();
      listQuery.SQL.Add(
          "select cast(g.bas_ident as integer) as nummagasin, g.bas_plage from genbases g join k on k_id = "
          "g.bas_id and k_enabled = 1 where g.bas_sender = :SENDER");
      listQuery.ParamByName("SENDER").SetAsString(sender);
      listQuery.Open();
      if (!listQuery.IsEmpty())
        stores.push_back(
            {listQuery.FieldByName("nummagasin").AsInteger(), listQuery.FieldByName("bas_plage").AsString()});
      listQuery.Close();
    } catch (const std::exception&) {
      // A store whose number is not a number: its own recovery says so.
    }
  }
  const auto combined = [&database](const std::string& sql) { return database.RowValues(sql); };
  const SharedScans::Outcome outcome = FSharedScans->Prepare(database, combined, stores, names, ini);
  const long long ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
          .count();
  if (!outcome.notShared.empty()) {
    LogShared("balayages non partagés : " + outcome.notShared, logNotice);
    return;
  }
  for (const std::string& refused : outcome.refused)
    LogShared("balayage commun refusé, chaque magasin fait le sien : " + refused, logNotice);
  for (const std::string& leftOut : outcome.leftOut)
    LogShared("balayage commun sans certains magasins, qui font le leur : " + leftOut, logNotice);
  LogShared(
      "balayages communs : " + std::to_string(outcome.statements) + " réponse(s) pour " +
          std::to_string(stores.size()) + " magasin(s) en " + std::to_string(outcome.scans) + " requête(s)" +
          (outcome.probes > 0 ? " et " + std::to_string(outcome.probes) + " sondage(s)" : std::string()) +
          ", " + std::to_string(ms) + " ms",
      logInfo);
}

int TSplitThread::Etape_RecupID(const std::string& aFile) {
  PostStatus(std::string(kStatus) + "...");
  FRecupIDFailure.clear();
  auto fail = [&](int code, const std::string& text) {
    LogOutcome(aFile, DescribeFailure(code, text));
    FRecupIDFailure = text;
    return code;
  };

  // The run's own folder: another account cannot put a file of its making
  // (or a link) in the range file's place, as it could in the shared
  // temporary folder.
  std::string localFile;
  try {
    localFile = RunTempFolder() + "recupbase.ini";
  } catch (const std::exception& e) {
    return fail(1, e.what());
  }
  std::string downloadError;
  if (!TryDownloadHTTP(RecupBaseURL(), localFile, &downloadError))
    return fail(1, "fichier des plages non téléchargé : " + downloadError);

  try {
    // Freed in reverse order: queries, transaction, connection, range file.
    const IniFile ini(localFile);
    if (!ini.Loaded()) return fail(1, "fichier des plages illisible : " + localFile);
    std::unique_ptr<TFDConnection> connection = DataMod().getNewConnexion(SysdbaRef(aFile));
    connection->Open();
    TFDTransaction scans(*connection, true);
    scans.StartTransaction();
    std::unique_ptr<TFDQuery> listQuery = DataMod().getNewQuery(*connection);
    std::unique_ptr<TFDQuery> ruleQuery = DataMod().getNewQuery(*connection, &scans);
    std::unique_ptr<TFDQuery> setQuery = DataMod().getNewQuery(*connection);

    if (!OpenRows(*listQuery,
                  "select cast(par_string as integer) as nummagasin from genparambase where par_nom = "
                  "'IDGENERATEUR';"))
      return fail(2, "pas de paramètre IDGENERATEUR");
    const int32_t storeNumber = listQuery->FieldByName("nummagasin").AsInteger();
    listQuery->Close();

    if (!OpenRows(*listQuery,
                  "select cast(bas_ident as integer) as nummagasin, bas_plage from genbases join k on k_id = "
                  "bas_id and k_enabled = 1 where bas_ident = '" +
                      std::to_string(storeNumber) + "';"))
      return fail(3, "pas de base active numéro " + std::to_string(storeNumber));
    const std::string storeRange = listQuery->FieldByName("bas_plage").AsString();
    listQuery->Close();

    // Every generator is listed before the first one is handled.
    OpenRows(*listQuery,
             "select rdb$generator_name as name from rdb$generators where rdb$system_flag is null or "
             "rdb$system_flag = 0");
    std::vector<std::string> names;
    for (listQuery->First(); !listQuery->Eof(); listQuery->Next())
      names.push_back(TrimRight(listQuery->FieldByName("name").AsString(), kSpaces));

    // What each generator must hold at the end: its value now, or the value set.
    std::map<std::string, std::string> expected;
    for (const std::string& name : names) expected[name] = GeneratorValue(*listQuery, name);

    RecupScanQuery own(*ruleQuery);
    if (FSharedScans && !FSharedScans->Prepared()) ShareScans(*listQuery, own, names, ini);
    SharedScans none;
    SharedScanQuery scan(own, FSharedScans ? *FSharedScans : none);
    for (const std::string& name : names) {
      PostStatus(kStatus + name);
      const int32_t value = TraiteGenerateur(scan, storeNumber, storeRange, name, ini);
      std::string status = kStatus + name;
      if (value == kGenNotHandled) {
        status += " : Non pris en charge";
      } else if (value == kGenLeaveUnchanged) {
        status += " : Ne pas changer";
      } else {
        status += " : " + std::to_string(value);
        Exec(*setQuery, "SET GENERATOR " + GeneratorSqlName(name) + " to " + std::to_string(value) + ";");
        expected[name] = std::to_string(value);
      }
      PostStatus(status);
    }

    Exec(*setQuery, bTriggerDiff() ? "SET GENERATOR GENTRIGGER TO 1;" : "SET GENERATOR GENTRIGGER TO 0;");
    if (expected.count("GENTRIGGER")) expected["GENTRIGGER"] = bTriggerDiff() ? "1" : "0";
    for (const std::string& name : names) {
      const std::string now = GeneratorValue(*listQuery, name);
      if (now != expected[name])
        return fail(4, "générateur " + name + " déplacé par une condition du fichier des plages (" +
                           expected[name] + " attendu, " + now + " lu)");
    }
    return 0;
  } catch (const std::exception& e) {
    return fail(4, e.what());
  }
}

}  // namespace kova
