// TDataMod: the migration state of a database (GENPARAM 80/2) and the
// replication synchronisation URL (GENPARAM 80/1).
#include "data/DataModSql.h"
#include "data/uDataMod.h"

namespace kova {

TInfosOdrimKOVA TDataMod::Get_Infos_Passage_ODRIM2KOVA(const std::string& ABaseDonnees) {
  TInfosOdrimKOVA infos;
  infos.Init();
  if (ABaseDonnees.empty()) return infos;
  auto conn = getNewConnexion(SysdbaRef(ABaseDonnees));
  auto q = getNewQuery(*conn);
  SetLines(*q, {"SELECT * FROM GENBASES ",
                " JOIN GENPARAMBASE  ON (PAR_STRING = BAS_IDENT AND PAR_NOM = 'IDGENERATEUR') "});
  q->Open();
  // Exactly one row, or the database's own site is unknown.
  if (q->RecordCount() != 1) return infos;
  infos.BAS_ID = q->FieldByName("BAS_ID").AsInteger();
  infos.GUID = q->FieldByName("BAS_GUID").AsString();
  infos.SENDER = q->FieldByName("BAS_SENDER").AsString();
  infos.BAS_MAGID = q->FieldByName("BAS_MAGID").AsInteger();
  infos.Dossier = q->FieldByName("BAS_NOMPOURNOUS").AsString();
  q->Close();
  SetLines(*q, {"SELECT * FROM GENPARAM                 ", " JOIN K ON K_ID=PRM_ID AND K_ENABLED=1 ",
                " WHERE PRM_TYPE=80 AND PRM_CODE=2 AND PRM_POS=:BASID  "});
  q->ParamByName("BASID").SetAsInteger(infos.BAS_ID);
  q->Open();
  if (q->RecordCount() == 1) {
    infos.DatePassage = q->FieldByName("PRM_FLOAT").AsFloat();
    infos.Etat = q->FieldByName("PRM_INTEGER").AsInteger();
  }
  q->Close();
  return infos;
}

// Sets one column of the GENPARAM row `id` (an edit of that row alone).
template <typename SetValue>
static void UpdateGenParam(TDataMod& dm, TFDConnection& conn, int32_t id, const char* column,
                           SetValue&& set) {
  auto q = dm.getNewQuery(conn);
  SetLines(*q, {"SELECT * FROM GENPARAM WHERE PRM_ID=:ID"});
  q->ParamByName("ID").SetAsInteger(id);
  q->Open();
  q->Edit();  // raises when the row has gone since it was found
  set(q->FieldByName(column));
  q->Post();  // committed at once
  q->Close();
}

// PRM_ID of the one live parameter the select finds; 0 for none or several.
static int32_t SingleParamId(TFDQuery& q) {
  q.Open();
  const int32_t id = q.RecordCount() == 1 ? q.FieldByName("PRM_ID").AsInteger() : 0;
  q.Close();
  return id;
}

bool TDataMod::MAJ_GENPARAM_Monitor(const std::string& aIBFile, int32_t avalue) {
  const int32_t basId = Get_Infos_Passage_ODRIM2KOVA(aIBFile).BAS_ID;
  auto conn = getNewConnexion(SysdbaRef(aIBFile));
  int32_t id = 0;
  {
    auto q = getNewQuery(*conn);
    SetLines(*q, {"SELECT * FROM GENPARAM JOIN K ON K_ID=PRM_ID AND K_ENABLED=1 ",
                  " WHERE PRM_TYPE=80 AND PRM_CODE=2 AND PRM_POS=:BASID       "});
    q->ParamByName("BASID").SetAsInteger(basId);
    id = SingleParamId(*q);
  }
  if (id == 0) return false;
  UpdateGenParam(*this, *conn, id, "PRM_INTEGER", [&](TFDField field) { field.SetAsInteger(avalue); });
  return true;
}

bool TDataMod::SetGenParamURL(const std::string& aIBFile, const std::string& aURL) {
  auto conn = getNewConnexion(SysdbaRef(aIBFile));
  int32_t id = 0;
  {
    auto q = getNewQuery(*conn);
    SetLines(*q, {"EXECUTE PROCEDURE SM_CREER_PARAM(80,1,'URL de synchronisation KOVA','http://',0,0,0,0);"});
    q->ExecSQL();
    q->Close();
    SetLines(*q, {"SELECT * FROM GENPARAM JOIN K ON K_ID=PRM_ID AND K_ENABLED=1 ",
                  " WHERE PRM_TYPE=80 AND PRM_CODE=1                            "});
    id = SingleParamId(*q);
  }
  if (id == 0) return false;
  UpdateGenParam(*this, *conn, id, "PRM_STRING", [&](TFDField field) { field.SetAsString(aURL); });
  return true;
}

}  // namespace kova
