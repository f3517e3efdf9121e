// A database as the replication set-up sees it (Ouverture_IBFile), the
// application account's grants on the replication tables, and the central
// backup scheduler's entry.
#include <sys/stat.h>

#include "data/DataModSql.h"
#include "data/ReplicatedTables.h"
#include "data/SymDSSetup.h"
#include "data/SymDSSetupHost.h"
#include "data/SymDSSetupText.h"
#include "platform/DelphiDateTime.h"
#include "platform/Error.h"
#include "platform/IniFile.h"
#include "platform/TextCase.h"
#include "platform/TextTrim.h"

namespace kova {
namespace {

// Delphi's FormatFloat(",0", value): no decimals, groups of three digits
// separated by the French thousands separator (a no-break space).
std::string FormatThousands(int64_t value) {
  // The sign is removed in unsigned arithmetic because negating the smallest int64_t as a signed
  // value would overflow.
  const std::string digits =
      std::to_string(value < 0 ? -static_cast<uint64_t>(value) : static_cast<uint64_t>(value));
  std::string text;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A separator goes in wherever the digits left to write are a multiple of three: 1234567 gets
    // one at i=1 (six left) and one at i=4 (three left). The i > 0 test keeps 123456 from starting
    // with a separator.
    if (i > 0 && (digits.size() - i) % 3 == 0) text += "\xC2\xA0";
    text += digits[i];
  }
  return value < 0 ? "-" + text : text;
}

// StrToInt: a number in the Delphi forms, else an error.
int StrToInt(const std::string& text) {
  auto value = ParseIniInteger(text);
  if (!value) throw Error("'" + text + "' n'est pas un nombre entier valide");
  return *value;
}

// Fills d step by step through one query object, closed before each new SQL text. A missing row
// leaves its field as the caller passed it. An exception leaves the fields read so far in place,
// and Ouverture_IBFile then marks the dossier as not usable.
void ReadDossier(TDataMod& dataMod, TDossierInfos& d) {
  auto conn = dataMod.getNewConnexion(SysdbaRef(d.DatabaseFile));
  auto q = dataMod.getNewQuery(*conn);
  SetLines(*q, {"SELECT * FROM GENVERSION ORDER BY VER_DATE DESC ROWS 1"});
  q->Open();
  if (!q->Eof()) d.Version = q->FieldByName("VER_VERSION").AsString();
  q->Close();

  SetLines(*q, {"SELECT * FROM GENPARAM JOIN K ON K_ID=PRM_ID AND K_ENABLED=1 ",
                " WHERE PRM_TYPE=80 AND PRM_CODE=1                            "});
  q->Open();
  if (!q->Eof()) d.RegistrationUrl = q->FieldByName("PRM_STRING").AsString();
  q->Close();

  SetLines(*q, {"SELECT * FROM GENPARAMBASE WHERE PAR_NOM=:NOM"});
  q->ParamByName("NOM").SetAsString("IDGENERATEUR");
  q->Open();
  // Text that is not an integer raises here and ends the whole read. The value must be known
  // before the GENBASES lookup below, which uses it as its key.
  if (!q->Eof()) d.BAS_IDENT = StrToInt(q->FieldByName("PAR_STRING").AsString());
  q->Close();

  // A step of 0 returns the generator's current value without advancing it, and RDB$DATABASE
  // supplies the single row to select from.
  SetLines(*q, {"SELECT GEN_ID(GENERAL_ID,0) FROM RDB$DATABASE "});
  q->Open();
  if (q->RecordCount() == 1) d.GENERAL_ID = FormatThousands(q->Fields(0).AsLargeInt());
  q->Close();

  SetLines(*q, {"SELECT BAS_GUID, BAS_SENDER, BAS_PLAGE ", " FROM   GENBASES       ",
                "  JOIN K ON (K_ID = BAS_ID AND K_ENABLED = 1)", "  WHERE BAS_IDENT=:BASIDENT "});
  q->ParamByName("BASIDENT").SetAsString(std::to_string(d.BAS_IDENT));
  q->Open();
  if (!q->Eof()) {
    d.BAS_GUID = q->Fields(0).AsString();
    d.BAS_SENDER = q->Fields(1).AsString();
    d.BAS_PLAGE = q->Fields(2).AsString();
  }
  q->Close();

  SetLines(*q, {"SELECT BAS_SENDER , BAS_IDENT, BAS_NOMPOURNOUS, BAS_CENTRALE, BAS_GUID ",
                " FROM   GENBASES       ", "  JOIN K ON (K_ID = BAS_ID AND K_ENABLED = 1)",
                "  WHERE BAS_IDENT<>'' "});
  for (q->Open(); !q->Eof(); q->Next()) {
    const std::string ident = q->FieldByName("BAS_IDENT").AsString();
    // The row with ident "0" names the dossier and sets Isok instead of joining ListBases. Without
    // such a row, Isok keeps the value it came in with. The continue still runs q->Next() in the
    // loop header.
    if (ident == "0") {
      d.Nom = AsciiLower(q->FieldByName("BAS_NOMPOURNOUS").AsString());
      d.Isok = true;
      continue;
    }
    TBase base;
    base.BAS_SENDER = q->FieldByName("BAS_SENDER").AsString();
    base.SYM_NODE = SenderToNodeId(base.BAS_SENDER);
    // An ident that is not a number becomes -1, so one odd row does not stop the list, unlike the
    // StrToInt call above.
    base.BAS_IDENT = ParseIniInteger(ident).value_or(-1);
    base.BAS_GUID = q->FieldByName("BAS_GUID").AsString();
    base.BAS_CENTRALE = q->FieldByName("BAS_CENTRALE").AsString();
    d.ListBases.push_back(std::move(base));
  }
  q->Close();

  d.TablesExclues = Liste_Tables_Exclues(dataMod, *conn);
}

}  // namespace

void Ouverture_IBFile(TDataMod& aDataMod, TDossierInfos& ADossierInfos) {
  try {
    ReadDossier(aDataMod, ADossierInfos);
  } catch (const std::exception& e) {
    // Isok may already be true when a later step fails, such as reading the excluded tables, so it
    // is reset here. The error is logged and not passed on, which makes Isok the caller's only
    // sign of failure.
    ADossierInfos.Isok = false;
    LogSetup("Ouverture", ADossierInfos.DatabaseFile + " : " + e.what());
  }
}

// Collects the table names first, then reuses the same query for one GRANT per table. Finding no
// matching table also returns true.
bool Grant_SYMTABLE_TO_TALVERO(TDataMod& aDataMod, const std::string& ABaseDonnees) {
  try {
    auto conn = aDataMod.getNewConnexion(SysdbaRef(ABaseDonnees));
    conn->Open();
    auto q = aDataMod.getNewQuery(*conn);
    SetLines(*q, {"SELECT DISTINCT RDB$RELATION_NAME AS TABLENAME", " FROM RDB$RELATION_FIELDS",
                  "WHERE RDB$SYSTEM_FLAG=0 AND RDB$RELATION_NAME LIKE 'SYM_%' "});
    std::vector<std::string> tables;
    for (q->Open(); !q->Eof(); q->Next()) {
      // Inside a quoted identifier trailing spaces would count as part of the name, so the padding
      // must go before quoting.
      tables.push_back(
          TrimRight(q->FieldByName("TABLENAME").AsString(), kSpaces));  // CHAR columns come padded
    }
    q->Close();
    // Names read from the catalogue go in as quoted identifiers.
    for (const auto& table : tables) {
      std::string quoted = "\"";
      // A double quote within a name is doubled, so a"b is sent as "a""b" and stays one
      // identifier.
      for (char c : table) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
      q->SQL.Clear();
      q->SQL.Add("GRANT ALL ON " + quoted + "\" TO TALVERO;");
      q->ExecSQL();  // committed on its own
    }
    return true;
  } catch (const std::exception& e) {
    // Grants made before the failure remain: if the third table fails, the first two keep theirs
    // although the result is false.
    LogSetup("Droits", ABaseDonnees + " : " + e.what());
    return false;
  }
}

bool AjouteDossierBackupLame(TDataMod&, const TDossierInfos& aDB) {
  const std::string& path = HostVGSE.KOVA_BackupLame_Ini;
  struct stat st {};
  // The entry is written only into an existing regular file; an empty path, a missing file or a
  // directory gives false and nothing is written.
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  IniFile ini(path);
  const std::string section = BackupSectionName(aDB.ServiceName);
  const char* format = "dd/mm/yyyy hh:nn:ss";
  ini.WriteString(section, "KOVASERVICE", aDB.ServiceName);
  ini.WriteString(section, "IBFILE", aDB.DatabaseFile);
  ini.WriteString(section, "INSTALL", FormatDateTime(format, Now()));
  // LAST and LASTOK start at the registration time and LASTRESULT at 0, although no backup is run
  // here. Calling again for the same service name writes these keys anew.
  ini.WriteString(section, "LAST", FormatDateTime(format, Now()));
  ini.WriteString(section, "LASTOK", FormatDateTime(format, Now()));
  ini.WriteInteger(section, "TIME", 1800);
  ini.WriteInteger(section, "LASTRESULT", 0);
  return true;
}

}  // namespace kova
