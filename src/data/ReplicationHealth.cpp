/*
 * Reads the replication state of one database from the SYM_ tables and the RDB$ catalogue, and
 * runs the stored procedures that deal with gaps. Each operation opens its own connection from the
 * path it is given, so nothing is shared between two calls. The operations that work through KOVA_
 * procedures do not test for them: a caller whose database may lack them asks IsGAPDefined or
 * IsPushMissingODRIMDefined first. DoGAP and DoPushMissingODRIM both go through
 * RunSelectableProcedure, which keeps the work of a procedure in a single transaction, while the
 * other operations just select.
 */
#include "data/ReplicationHealth.h"

#include <initializer_list>

#include "data/DataModErrorLog.h"
#include "data/DataModSql.h"

namespace kova {

namespace {

// Whether a one-line select returns a row.
bool Exists(TFDQuery& query, const char* sql) {
  // The answer is taken while the result is open, and the query is closed before returning so that
  // IsGAPDefined can run its next select on the same object.
  SetLines(query, {sql});
  query.Open();
  const bool found = !query.IsEmpty();
  query.Close();
  return found;
}

// Runs a selectable procedure to its last row inside one transaction, so that
// its work is committed whole or not at all.
void RunSelectableProcedure(TDataMod& aDataMod, const std::string& ABaseDonnees, const char* sql) {
  if (ABaseDonnees.empty()) return;
  auto connection = aDataMod.getNewConnexion(SysdbaRef(ABaseDonnees));
  // The declaration order matters: locals are destroyed in reverse, so the query goes first, then
  // the transaction, then the connection both depend on.
  TFDTransaction transaction(*connection);
  transaction.StartTransaction();
  auto query = aDataMod.getNewQuery(*connection, &transaction);
  query->SQL.Add(sql);
  query->Open();  // fetches every row: the procedure works as its rows are read
  // The commit has to follow Open, since work done for rows fetched after it would fall outside
  // the transaction.
  transaction.Commit();
  query->Close();
  // On an error the transaction's owner rolls it back before the connection
  // detaches.
}

}  // namespace

// Runs two selects in turn on one query, so the fields of the first are copied into the result
// before its SQL is replaced. SYNC_MOD is worked out even for a node that the first select does
// not find.
TEtatNoeud EtatNoeud(TDataMod& aDataMod, const std::string& ABaseDonnees, const std::string& aNode) {
  TEtatNoeud result;
  result.NODE_ID = aNode;
  // Stays -1 when the first select gives no row, which sets an unregistered node apart from a
  // disabled one (0). The inner join needs a row in both SYM_NODE_SECURITY and SYM_NODE, so a node
  // present in one of them alone also ends with -1. The left join keeps a node that has no host
  // row.
  result.SYNC_ENABLED = -1;
  auto connection = aDataMod.getNewConnexion(SysdbaRef(ABaseDonnees));
  auto query = aDataMod.getNewQuery(*connection);
  SetLines(*query,
           {" SELECT A.NODE_ID,                ", "      C.sync_enabled,             ",
            "      C.sync_url,                 ", "      B.HEARTBEAT_TIME            ",
            "    FROM SYM_NODE_SECURITY A      ", "   JOIN SYM_NODE C ON (C.NODE_ID=A.NODE_ID)  ",
            " LEFT JOIN SYM_NODE_HOST B ON ( B.NODE_ID=A.NODE_ID) ", "   WHERE A.NODE_ID=:NODE          "});
  query->ParamByName("NODE").SetAsString(aNode);
  query->Open();
  if (!query->IsEmpty()) {
    result.SYNC_ENABLED = query->FieldByName("SYNC_ENABLED").AsInteger();
    result.SYNC_URL = query->FieldByName("SYNC_URL").AsString();
    result.HEARTBEAT_TIME = query->FieldByName("HEARTBEAT_TIME").AsString();
  }
  // 1 stands when the parameter row is missing or holds any other text; the comparison below is
  // exact, so "TRUE" gives 1 as well.
  result.SYNC_MOD = 1;
  SetLines(*query,
           {" SELECT *                    ", "    FROM SYM_PARAMETER P     ", "   WHERE EXTERNAL_ID=:NODE   ",
            "   AND NODE_GROUP_ID=:GROUP ", "   AND PARAM_KEY=:KEY        "});
  query->ParamByName("NODE").SetAsString(aNode);
  query->ParamByName("GROUP").SetAsString("mags");
  query->ParamByName("KEY").SetAsString("node.offline");
  query->Open();
  if (!query->IsEmpty()) {
    const std::string value = query->FieldByName("PARAM_VALUE").AsString();
    if (value == "true") result.SYNC_MOD = 2;
  }
  query->Close();
  return result;
}

std::string GetLastHeartBeat(TDataMod& aDataMod, const std::string& ABaseDonnees, const std::string& NODEID) {
  if (ABaseDonnees.empty() || NODEID.empty()) return "";
  auto connection = aDataMod.getNewConnexion(SysdbaRef(ABaseDonnees));
  auto query = aDataMod.getNewQuery(*connection);
  SetLines(*query, {"SELECT * FROM SYM_NODE_HOST WHERE NODE_ID=:NODEID"});
  query->ParamByName("NODEID").SetAsString(NODEID);
  query->Open();
  // Emptiness is tested first because without a row there is no field value to read.
  return query->IsEmpty() ? std::string() : query->FieldByName("HEARTBEAT_TIME").AsString();
}

int32_t NbTriggersSymDS(TDataMod& aDataMod, const std::string& ABaseDonnees) {
  if (ABaseDonnees.empty()) return 0;
  auto connection = aDataMod.getNewConnexion(SysdbaRef(ABaseDonnees));
  auto query = aDataMod.getNewQuery(*connection);
  SetLines(*query,
           {"SELECT COUNT(*) FROM RDB$TRIGGERS            ", "WHERE RDB$SYSTEM_FLAG=0                      ",
            "    AND RDB$RELATION_NAME NOT LIKE 'SYM_%' ", "    AND RDB$TRIGGER_NAME LIKE 'SYM_%'      "});
  query->Open();
  // COUNT(*) without grouping returns one row even when nothing matches, so no IsEmpty test is
  // needed.
  return query->Fields(0).AsInteger();
}

// The result counts flags, not tables: two entries with flags 1, 1, 1 and 1, 0, 1 give 5.
int32_t NbTableTriggersSymDS(TDataMod& aDataMod, const std::string& ABaseDonnees) {
  int32_t result = 0;
  if (ABaseDonnees.empty()) return result;
  // The connection is made inside the try, so a database that cannot be opened also ends as 0 with
  // a logged warning. A caller cannot tell that 0 from a table whose flags are all off.
  try {
    auto connection = aDataMod.getNewConnexion(SysdbaRef(ABaseDonnees));
    auto query = aDataMod.getNewQuery(*connection);
    SetLines(*query, {"SELECT SUM(SYNC_ON_UPDATE+SYNC_ON_INSERT+SYNC_ON_DELETE) FROM SYM_TRIGGER"});
    query->Open();
    if (!query->IsEmpty()) result = query->Fields(0).AsInteger();  // NULL reads as 0
  } catch (const std::exception& error) {
    // A database without the replication tables has no replication trigger.
    LogDataModError("NbTableTriggersSymDS", ABaseDonnees, error, logWarning);
  }
  return result;
}

bool IsGAPDefined(TDataMod& aDataMod, const std::string& ABaseDonnees) {
  auto connection = aDataMod.getNewConnexion(SysdbaRef(ABaseDonnees));
  auto query = aDataMod.getNewQuery(*connection);
  for (const char* sql :
       {"SELECT * FROM RDB$FUNCTIONS WHERE RDB$FUNCTION_NAME='F_SUBSTR4' ",
        "SELECT * FROM RDB$FUNCTIONS WHERE RDB$FUNCTION_NAME='F_LEFT4' ",
        "select rdb$procedure_name from rdb$procedures where rdb$procedure_name ='KOVA_DO_GAP' ",
        "select rdb$procedure_name from rdb$procedures where rdb$procedure_name ='KOVA_MVT_LAME2MAGS' ",
        "select rdb$procedure_name from rdb$procedures where rdb$procedure_name ='KOVA_DETECT_GAP' "}) {
    if (!Exists(*query, sql)) return false;
  }
  return true;
}

bool IsPushMissingODRIMDefined(TDataMod& aDataMod, const std::string& ABaseDonnees) {
  auto connection = aDataMod.getNewConnexion(SysdbaRef(ABaseDonnees));
  auto query = aDataMod.getNewQuery(*connection);
  return Exists(
      *query,
      "select rdb$procedure_name from rdb$procedures where rdb$procedure_name ='KOVA_PUSH_MISSING_ODRIM' ");
}

// Columns are matched by position, not by name, so the fields of the caller's row set must follow
// the output order of KOVA_DETECT_GAP.
void DetectGAP(TDataMod& aDataMod, const std::string& ABaseDonnees, RowSet& aDataSet) {
  if (ABaseDonnees.empty()) return;
  auto connection = aDataMod.getNewConnexion(SysdbaRef(ABaseDonnees));
  auto query = aDataMod.getNewQuery(*connection);
  // Closed before the select and opened again after it succeeds: if the select raises, the caller
  // is left with a closed row set rather than the rows of an earlier call.
  aDataSet.Close();
  SetLines(*query, {"SELECT * FROM KOVA_DETECT_GAP"});
  query->Open();
  aDataSet.Open();
  for (; !query->Eof(); query->Next()) {
    // A fresh vector per row, because AppendRecord is handed the previous one by move.
    std::vector<TFDValue> values;
    values.reserve(query->FieldCount());
    for (int i = 0; i < query->FieldCount(); ++i) values.push_back(query->Fields(i).Value());
    aDataSet.AppendRecord(std::move(values));
  }
  // With no gap found the row set stays open and empty, and there is no first row to go to.
  if (!aDataSet.IsEmpty()) aDataSet.First();
  query->Close();
}

void DoGAP(TDataMod& aDataMod, const std::string& ABaseDonnees) {
  RunSelectableProcedure(aDataMod, ABaseDonnees, "SELECT * FROM KOVA_DO_GAP(1);");
}

void DoPushMissingODRIM(TDataMod& aDataMod, const std::string& ABaseDonnees) {
  RunSelectableProcedure(aDataMod, ABaseDonnees, "SELECT * FROM KOVA_PUSH_MISSING_ODRIM(1);");
}

}  // namespace kova
