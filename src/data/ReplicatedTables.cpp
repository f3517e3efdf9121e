/*
 * Decides which tables of a dossier database take part in replication, and registers them in the
 * SYM_ tables. Candidates come from joining Firebird's catalogue with KTB, and a width check then
 * splits them: tables that fit go into the generated script, the others into the exclusion list.
 * The Get functions instead report what is registered at the moment, through one shared helper
 * that opens its own connection and copies two columns into the caller's row set. The width check,
 * the exclusion list and the direct registration log database errors and return a failure value;
 * the script and the Get functions let them through.
 */
#include "data/ReplicatedTables.h"

#include <initializer_list>

#include "data/DataModErrorLog.h"
#include "data/DataModSql.h"
#include "platform/TextTrim.h"

namespace kova {

namespace {

// The candidate tables and their key column, by name.
constexpr std::initializer_list<const char*> kCandidateSelect = {
    "SELECT RDB$RELATION_NAME,                                     ",
    "    CASE                                                      ",
    "        WHEN F_LEFT(KTB_DATA, F_SUBSTR(',',KTB_DATA))=''  ",
    "            THEN KTB_DATA                                     ",
    "            ELSE F_LEFT(KTB_DATA, F_SUBSTR(',',KTB_DATA))   ",
    "    END                                                       ",
    " FROM RDB$RELATIONS                                           ",
    "            JOIN KTB ON KTB_NAME=RDB$RELATION_NAME         ",
    "            WHERE ((RDB$SYSTEM_FLAG = 0) OR                ",
    "            (RDB$SYSTEM_FLAG IS NULL)) AND                 ",
    "            (RDB$VIEW_SOURCE IS NULL)  AND                 ",
    "            (RDB$RELATION_NAME!='INVIMGSTK') AND         ",
    "            (RDB$RELATION_NAME NOT IN ('K2','KFLD','KTB')) ",
    "            ORDER BY RDB$RELATION_NAME                     "};

// `text` as the body of an SQL text literal: each quote written twice.
std::string LiteralBody(const std::string& text) {
  // Needed because the generated script is plain text without parameters: a name such as O'X must
  // appear in it as O''X.
  std::string result;
  for (char c : text) {
    result += c;
    if (c == '\'') result += '\'';
  }
  return result;
}

void FillTwoColumns(TDataMod& aDataMod, const std::string& ABaseDonnees, RowSet& aDataSet,
                    std::initializer_list<const char*> select) {
  // With no database name the row set is left untouched, not even closed, so rows from an earlier
  // call stay in it.
  if (ABaseDonnees.empty()) return;
  auto connection = aDataMod.getNewConnexion(SysdbaRef(ABaseDonnees));
  auto query = aDataMod.getNewQuery(*connection);
  // The row set is closed before the query and opened after it succeeds: if the query throws, the
  // caller is left with a closed set instead of old rows.
  aDataSet.Close();
  SetLines(*query, select);
  query->Open();
  aDataSet.Open();
  // Columns are read by position and stored as text, so a select passed here must return at least
  // two, in the order the caller expects.
  for (; !query->Eof(); query->Next())
    aDataSet.AppendRecord({TextValue(query->Fields(0).AsString()), TextValue(query->Fields(1).AsString())});
  // Appending leaves the cursor at the end; going back to the first row lets the caller loop at
  // once. An empty set has no row to go to.
  if (!aDataSet.IsEmpty()) aDataSet.First();
}

}  // namespace

// Estimates the width of a row as text, adding one allowance per field. Fields of type 8, of type
// 37 with length 40, and of type 35 add up to 14 + 43 + 25 = 82. A type not listed counts 5000,
// which weighs heavily against the limit.
bool Controle_Longueur_Champs_Table(TDataMod& aDataMod, TFDConnection& aCnx, const std::string& aTABLE) {
  try {
    auto query = aDataMod.getNewQuery(aCnx);
    SetLines(
        *query,
        {"SELECT r.RDB$RELATION_NAME,   ", "    SUM(                      ", "        CASE f.RDB$FIELD_TYPE ",
         "          WHEN 27 THEN 27     ", "          WHEN 10 THEN 27     ", "          WHEN 8 THEN 14      ",
         "          WHEN 12 THEN 15     ", "          WHEN 16 THEN 22     ", "          WHEN 13 THEN 15     ",
         "          WHEN 35 THEN 25     ", "          WHEN 37 THEN f.RDB$FIELD_LENGTH+3 ",
         "          ELSE 5000           ", "        END) AS NBCHAR        ", "   FROM RDB$RELATION_FIELDS r ",
         "   LEFT JOIN RDB$FIELDS f ON r.RDB$FIELD_SOURCE = f.RDB$FIELD_NAME",
         "WHERE r.RDB$RELATION_NAME=:ATABLE", "GROUP BY r.RDB$RELATION_NAME "});
    query->ParamByName("ATABLE").SetAsString(aTABLE);
    query->Open();
    // The limit itself is still accepted. A table unknown to the catalogue yields no group, hence
    // no row, and is refused.
    return !query->IsEmpty() && query->FieldByName("NBCHAR").AsLargeInt() <= kMaxReplicatedRowWidth;
  } catch (const std::exception& error) {
    LogDataModError("Controle_Longueur_Champs_Table", aTABLE, error);
    // An error counts as "too wide": both callers then treat the table as excluded, so a failing
    // check never puts a table into replication.
    return false;
  }
}

std::string Liste_Tables_Exclues(TDataMod& aDataMod, TFDConnection& aCnx) {
  try {
    std::string result;
    auto query = aDataMod.getNewQuery(aCnx);
    SetLines(*query, kCandidateSelect);
    query->Open();
    for (; !query->Eof(); query->Next()) {
      // Firebird pads catalogue names with blanks; untrimmed, they would spoil the space-separated
      // list.
      const std::string table = Trim(query->Fields(0).AsString(), kLineBreakBlanks);
      // True means the table fits, so it is skipped: the list keeps those that do not.
      if (Controle_Longueur_Champs_Table(aDataMod, aCnx, table)) continue;
      if (!result.empty()) result += ' ';
      result += table;
    }
    return result;
  } catch (const std::exception& error) {
    LogDataModError("Liste_Tables_Exclues", aCnx.ConnectionDefName(), error);
    // This marker takes the place of the list, so callers must test for it before splitting the
    // text on spaces. An empty string means that no table is excluded.
    return "!!!ERREUR!!!";
  }
}

std::vector<std::string> ScriptTriggersManquants(TDataMod& aDataMod, const std::string& ABaseDonnees) {
  std::vector<std::string> script;
  // An empty list, without even the fixed statements at the end, is the answer when no database is
  // named.
  if (ABaseDonnees.empty()) return script;
  auto connection = aDataMod.getNewConnexion(SysdbaRef(ABaseDonnees));
  auto query = aDataMod.getNewQuery(*connection);
  SetLines(*query, kCandidateSelect);
  query->Open();
  for (; !query->Eof(); query->Next()) {
    const std::string table = Trim(query->Fields(0).AsString(), kLineBreakBlanks);
    // The key is the part of KTB_DATA cut at its comma, or the whole of KTB_DATA when that part is
    // empty.
    const std::string key = Trim(query->Fields(1).AsString(), kLineBreakBlanks);
    // The same test as in Liste_Tables_Exclues with the opposite outcome, so the script and that
    // list share out the candidates. SYM_TRIGGER is not consulted: tables already registered get
    // their statements as well.
    if (!Controle_Longueur_Champs_Table(aDataMod, *connection, table)) continue;
    const std::string name = LiteralBody(table);
    // The table's name serves as TRIGGER_ID too, which is how the router rows and the updates
    // further down find this row.
    script.push_back(
        "INSERT INTO SYM_TRIGGER(TRIGGER_ID, SOURCE_TABLE_NAME, CHANNEL_ID, SYNC_KEY_NAMES, "
        "LAST_UPDATE_TIME, "
        "CREATE_TIME, SYNC_ON_INCOMING_BATCH) VALUES('" +
        name + "', '" + name + "','default','" + LiteralBody(key) +
        "', CURRENT_TIMESTAMP, CURRENT_TIMESTAMP, 1);");
    // One row per direction, placed after the trigger row because both refer to its TRIGGER_ID. A
    // table therefore adds three entries.
    for (const char* router : {"lame_vers_mags", "mags_vers_lame"}) {
      script.push_back(
          "INSERT INTO SYM_TRIGGER_ROUTER(TRIGGER_ID, ROUTER_ID, ENABLED, INITIAL_LOAD_ORDER, CREATE_TIME, "
          "LAST_UPDATE_BY, LAST_UPDATE_TIME) VALUES ('" +
          name + "','" + router + "', 1, 100, CURRENT_TIMESTAMP, 'TALVERO', CURRENT_TIMESTAMP);");
    }
  }
  // These adjust rows inserted above, so they must come last; an update whose table was left out
  // simply matches nothing. For K, inserts are captured when K_ID is positive, and rows loaded
  // from "mags" into "lame" take a new K_VERSION from GENERAL_ID. Ping back is enabled so that the
  // changed row also returns to the node that sent it.
  for (const char* line :
       {"UPDATE SYM_TRIGGER SET USE_CAPTURE_OLD_DATA=0 WHERE TRIGGER_ID IN "
        "('RECBRL','NEGBLL','CSHTICKETL','CONSODIV','COMRETOURL','NEGFACTUREL','TRANSFERTIML');",
        "UPDATE SYM_TRIGGER SET SYNC_ON_INSERT_CONDITION='$(curTriggerValue).K_ID>0' WHERE TRIGGER_ID='K';",
        "INSERT INTO SYM_TRANSFORM_TABLE (TRANSFORM_ID, SOURCE_NODE_GROUP_ID, TARGET_NODE_GROUP_ID, "
        "TRANSFORM_POINT, SOURCE_CATALOG_NAME, SOURCE_SCHEMA_NAME, SOURCE_TABLE_NAME,",
        "  TARGET_CATALOG_NAME, TARGET_SCHEMA_NAME, TARGET_TABLE_NAME, UPDATE_FIRST, UPDATE_ACTION, "
        "DELETE_ACTION, TRANSFORM_ORDER, COLUMN_POLICY, CREATE_TIME, LAST_UPDATE_BY, LAST_UPDATE_TIME)",
        "  VALUES ('K_PUSH', 'mags', 'lame', 'LOAD', NULL, NULL, 'K', NULL, NULL, 'K', 0, 'UPDATE_COL', "
        "'DEL_ROW', 1, 'IMPLIED', current_timestamp, null, current_timestamp);",
        "INSERT INTO SYM_TRANSFORM_COLUMN (TRANSFORM_ID, INCLUDE_ON, TARGET_COLUMN_NAME, SOURCE_COLUMN_NAME, "
        "PK, "
        "TRANSFORM_TYPE, TRANSFORM_EXPRESSION, TRANSFORM_ORDER, CREATE_TIME, LAST_UPDATE_BY, "
        "LAST_UPDATE_TIME) ",
        "  VALUES ('K_PUSH', '*', 'K_VERSION', 'K_VERSION', 0, 'lookup', 'SELECT GEN_ID(GENERAL_ID,1) FROM "
        "RDB$DATABASE', 1, current_timestamp, NULL, current_timestamp);",
        "UPDATE SYM_TRIGGER_ROUTER SET PING_BACK_ENABLED=1, LAST_UPDATE_TIME=current_timestamp WHERE "
        "TRIGGER_ID='K' AND ROUTER_ID='lame_vers_mags';"}) {
    // An entry is a line, not a statement: the insert into SYM_TRANSFORM_TABLE spans three
    // entries. Callers must keep the order and write a line break after each. Ten accepted tables
    // give 10 × 3 + 8 = 38 entries.
    script.push_back(line);
  }
  return script;
}

// The left join with "TRIGGER_ID IS NULL" keeps the KTB tables that have no trigger row; width
// plays no part, unlike in Liste_Tables_Exclues. The key is cut just after "_ID": with the
// position counted from zero, "ART_ID,ART_NOM" gives 3 + 3 = 6 characters, "ART_ID".
void GetTablesExclues(TDataMod& aDataMod, const std::string& ABaseDonnees, RowSet& aDataSet) {
  FillTwoColumns(
      aDataMod, ABaseDonnees, aDataSet,
      {"SELECT RDB$RELATION_NAME AS TABLE_NAME, F_LEFT(KTB_DATA, F_SUBSTR('_ID',KTB_DATA)+3) AS PRIMARY_KEY",
       " FROM RDB$RELATIONS                                          ",
       "LEFT JOIN sym_trigger ON SOURCE_TABLE_NAME=RDB$RELATION_NAME ",
       "JOIN KTB ON KTB_NAME=RDB$RELATION_NAME                       ",
       " WHERE ((RDB$SYSTEM_FLAG = 0) OR                             ",
       "  (RDB$SYSTEM_FLAG IS NULL)) AND                             ",
       "  (RDB$VIEW_SOURCE IS NULL)                                  ",
       "AND TRIGGER_ID IS NULL                                       ",
       "ORDER BY RDB$RELATION_NAME                                   "});
}

// The counterpart of GetTablesExclues: the inner join keeps tables that have a trigger row, and a
// table with two trigger rows appears twice.
void GetTablesReplicantes(TDataMod& aDataMod, const std::string& ABaseDonnees, RowSet& aDataSet) {
  FillTwoColumns(
      aDataMod, ABaseDonnees, aDataSet,
      {"SELECT RDB$RELATION_NAME AS TABLE_NAME, F_LEFT(KTB_DATA, F_SUBSTR('_ID',KTB_DATA)+3) AS PRIMARY_KEY",
       " FROM RDB$RELATIONS                                       ",
       " JOIN sym_trigger ON SOURCE_TABLE_NAME=RDB$RELATION_NAME  ",
       " JOIN KTB ON KTB_NAME=RDB$RELATION_NAME                   ",
       " WHERE ((RDB$SYSTEM_FLAG = 0) OR                          ",
       "  (RDB$SYSTEM_FLAG IS NULL)) AND                          ",
       "(RDB$VIEW_SOURCE IS NULL)                                 ",
       " /* AND TRIGGER_ID IS NULL */                             ",
       " ORDER BY RDB$RELATION_NAME                               "});
}

// Lists the tables that KTB does not know, which the other selects here cannot return. The second
// column is the relation's type, not a key, so the result must not be read like that of the two
// functions above.
void GetAllTablesExclues(TDataMod& aDataMod, const std::string& ABaseDonnees, RowSet& aDataSet) {
  FillTwoColumns(aDataMod, ABaseDonnees, aDataSet,
                 {"SELECT RDB$RELATION_NAME  AS TABLE_NAME, RDB$RELATION_TYPE AS TYPE_TABLE",
                  "FROM RDB$RELATIONS                                          ",
                  "LEFT JOIN KTB ON KTB_NAME=RDB$RELATION_NAME                 ",
                  " WHERE ((RDB$SYSTEM_FLAG = 0) OR                            ",
                  "  (RDB$SYSTEM_FLAG IS NULL)) AND                            ",
                  "  (RDB$VIEW_SOURCE IS NULL)                                 ",
                  " AND KTB_NAME IS NULL                                       ",
                  "ORDER BY RDB$RELATION_NAME                                  "});
}

// Registers one table directly, with the same three rows as the generated script, taking the table
// and key as given without a width test.
bool MAJ_Ajoute_TABLE_REPLIC(TDataMod& aDataMod, const std::string& AIBFile, const std::string& aTABLENAME,
                             const std::string& aKEYFIELD) {
  try {
    auto connection = aDataMod.getNewConnexion(SysdbaRef(AIBFile));
    auto query = aDataMod.getNewQuery(*connection);
    SetLines(*query, {"INSERT INTO SYM_TRIGGER(TRIGGER_ID, SOURCE_TABLE_NAME, CHANNEL_ID, SYNC_KEY_NAMES, "
                      "LAST_UPDATE_TIME, CREATE_TIME, SYNC_ON_INCOMING_BATCH) VALUES(:TABLENAME1, "
                      ":TABLENAME2,'default',:KEYFIELD, CURRENT_TIMESTAMP, CURRENT_TIMESTAMP, 1);"});
    // The name is needed twice in the statement, and each place has its own parameter.
    query->ParamByName("TABLENAME1").SetAsString(aTABLENAME);
    query->ParamByName("TABLENAME2").SetAsString(aTABLENAME);
    query->ParamByName("KEYFIELD").SetAsString(aKEYFIELD);
    query->ExecSQL();
    for (const char* router : {"lame_vers_mags", "mags_vers_lame"}) {
      // The query object is reused, so the previous text must go before the next insert is added.
      // The router name comes from the fixed list and can be spliced in; the table name stays a
      // parameter.
      query->SQL.Clear();
      query->SQL.Add(
          std::string("INSERT INTO SYM_TRIGGER_ROUTER(TRIGGER_ID, ROUTER_ID, ENABLED, INITIAL_LOAD_ORDER, "
                      "CREATE_TIME, LAST_UPDATE_BY, LAST_UPDATE_TIME) VALUES (:TABLENAME,'") +
          router + "', 1, 100, CURRENT_TIMESTAMP, 'TALVERO', CURRENT_TIMESTAMP);");
      query->ParamByName("TABLENAME").SetAsString(aTABLENAME);
      query->ExecSQL();
    }
    return true;
  } catch (const std::exception& error) {
    // A table already registered ends up here too, since its TRIGGER_ID is taken: the error is
    // logged and the caller gets false.
    LogDataModError("MAJ_Ajoute_TABLE_REPLIC", AIBFile + " " + aTABLENAME, error);
    return false;
  }
}

}  // namespace kova
