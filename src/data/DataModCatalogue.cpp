// TDataMod: the base catalogue (GENBASES), the ERP version, the replication
// settings of the ERP and the replication server's node table.
#include "data/DataModSql.h"
#include "data/uDataMod.h"
#include "platform/Regex.h"
#include "platform/TextCase.h"

namespace kova {

// Runs on a query the caller has prepared, and closes it after the last row. The cast makes the
// order numeric, so 2 comes before 10, where text order would put 10 first. Rows without an
// enabled K record are left out by the join.
TBases ReadStoreCatalogue(TFDQuery& q) {
  SetLines(q, {"SELECT BAS_SENDER, CAST(BAS_IDENT AS INTEGER) AS BAS_IDENT, BAS_GUID ", "  FROM   GENBASES ",
               "  JOIN K ON (K_ID = BAS_ID AND K_ENABLED = 1) ", " WHERE  BAS_GUID != '' ORDER BY 2 ASC ; "});
  q.Open();
  TBases bases;
  for (; !q.Eof(); q.Next()) {
    TBase base;
    base.BAS_SENDER = q.FieldByName("BAS_SENDER").AsString();
    // The node id is not a column: it is worked out from the sender, so it follows any change of
    // BAS_SENDER.
    base.SYM_NODE = SenderToNodeId(base.BAS_SENDER);
    base.BAS_IDENT = q.FieldByName("BAS_IDENT").AsInteger();
    base.BAS_GUID = q.FieldByName("BAS_GUID").AsString();
    bases.push_back(std::move(base));
  }
  q.Close();
  return bases;
}

// The connection is declared before the query, so it is destroyed after it; the query works on
// that connection.
TBases TDataMod::ListeBases(const std::string& ABaseDonnees) {
  auto conn = getNewConnexion(SysdbaRef(ABaseDonnees));
  auto q = getNewQuery(*conn);
  return ReadStoreCatalogue(*q);
}

// Reads the name from the enabled row whose BAS_IDENT is '0' and returns it in lower case, or an
// empty string when there is no such row. SetNomPourNous stores upper case: "Shop1" is kept as
// "SHOP1" and comes back as "shop1".
std::string TDataMod::GetNomPourNous(const std::string& ABaseDonnees) {
  auto conn = getNewConnexion(SysdbaRef(ABaseDonnees));
  auto q = getNewQuery(*conn);
  SetLines(*q, {"SELECT BAS_NOM , BAS_IDENT, BAS_NOMPOURNOUS ", " FROM   GENBASES       ",
                "  JOIN K ON (K_ID = BAS_ID AND K_ENABLED = 1)", "  WHERE BAS_IDENT='0' "});
  q->Open();
  std::string result;
  if (!q->Eof()) result = AsciiLower(q->FieldByName("BAS_NOMPOURNOUS").AsString());
  q->Close();
  return result;
}

// Gives every enabled row, except the one with BAS_ID 0, the same name but a GUID of its own.
// Calling it again with the same name still replaces all those GUIDs. As each row is committed
// separately, a failure halfway leaves the earlier rows changed and the later ones as they were.
void TDataMod::SetNomPourNous(const std::string& ABaseDonnees, const std::string& aNomPourNous) {
  auto conn = getNewConnexion(SysdbaRef(ABaseDonnees));
  auto q = getNewQuery(*conn);
  SetLines(*q,
           {"SELECT * ", " FROM GENBASES ", "  JOIN K ON (K_ID = BAS_ID AND K_ENABLED = 1) WHERE BAS_ID<>0"});
  q->Open();
  const std::string name = AsciiUpper(aNomPourNous);
  for (; !q->Eof(); q->Next()) {
    q->Edit();
    q->FieldByName("BAS_NOMPOURNOUS").SetAsString(name);
    q->FieldByName("BAS_GUID").SetAsString(NewGuidString());
    q->Post();  // committed at once
  }
  q->Close();
}

// Shared by the lookups that need a single text value. Each row overwrites the one before, so the
// last row wins and no rows give an empty string.
std::string TDataMod::LastRowFirstColumn(const std::string& ABaseDonnees,
                                         std::initializer_list<const char*> lines) {
  // An empty database name returns at once, before a connection is tried.
  if (ABaseDonnees.empty()) return {};
  auto conn = getNewConnexion(SysdbaRef(ABaseDonnees));
  auto q = getNewQuery(*conn);
  SetLines(*q, lines);
  q->Open();
  std::string result;
  for (; !q->Eof(); q->Next()) result = q->Fields(0).AsString();
  q->Close();
  return result;
}

// The newest version comes first and ROWS 1 keeps only that row, so taking the last row of the
// result is the same as taking the newest.
std::string TDataMod::GetTalveroVersion(const std::string& ABaseDonnees) {
  return LastRowFirstColumn(ABaseDonnees,
                            {"SELECT VER_VERSION FROM GENVERSION ORDER BY VER_DATE DESC ROWS 1"});
}

std::string TDataMod::GetCheminBaseGENREPLICATION(const std::string& ABaseDonnees) {
  return LastRowFirstColumn(
      ABaseDonnees, {"SELECT REP_PLACEBASE    ", "FROM GENBASES           ",
                     "JOIN GENPARAMBASE     ON (PAR_STRING = BAS_IDENT AND PAR_NOM = 'IDGENERATEUR' ) ",
                     "JOIN GENLAUNCH        ON (LAU_BASID = BAS_ID)                                     ",
                     "JOIN K KLAU           ON (KLAU.K_ID = LAU_ID AND KLAU.K_ENABLED = 1)              ",
                     "JOIN GENREPLICATION   ON (REP_LAUID = LAU_ID AND REP_ORDRE > 0)                   ",
                     "JOIN K KREP           ON (KREP.K_ID = LAU_ID AND KREP.K_ENABLED = 1)              "});
}

// SELECT * makes the value depend on the table's column order: the result is whichever column
// comes first.
std::string TDataMod::GetLocalNode(const std::string& ABaseDonnees) {
  return LastRowFirstColumn(ABaseDonnees, {"SELECT * FROM SYM_NODE_SECURITY "});
}

TInfosReplication TDataMod::InfosReplication(const std::string& ABaseDonnees) {
  auto conn = getNewConnexion(SysdbaRef(ABaseDonnees));
  auto q = getNewQuery(*conn);
  SetLines(
      *q, {" SELECT DISTINCT BAS_NOM, REP_URLDISTANT      ", " FROM   GENBASES                              ",
           " JOIN GENPARAMBASE     ON (PAR_STRING = BAS_IDENT AND PAR_NOM = 'IDGENERATEUR') ",
           " JOIN GENLAUNCH        ON (LAU_BASID = BAS_ID)                        ",
           " JOIN K KLAU           ON (KLAU.K_ID = LAU_ID AND KLAU.K_ENABLED = 1) ",
           " JOIN GENREPLICATION   ON (REP_LAUID = LAU_ID AND REP_ORDRE > 0)      ",
           " JOIN K KREP           ON (KREP.K_ID = LAU_ID AND KREP.K_ENABLED = 1);"});
  q->Open();
  TInfosReplication infos;
  if (!q->IsEmpty()) {
    infos.NomBase = q->FieldByName("BAS_NOM").AsString();
    infos.ServeurReplication = q->FieldByName("REP_URLDISTANT").AsString();
    // The host that follows "http://"; the whole URL when there is none.
    if (auto match = RegexSearch("http://([^:|/]+)*", infos.ServeurReplication))
      infos.ServeurReplication = (*match)[1];
  }
  q->Close();
  return infos;
}

}  // namespace kova
