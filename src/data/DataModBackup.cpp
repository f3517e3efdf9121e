// TDataMod: the physical backup lock of a database (ALTER DATABASE
// BEGIN/END BACKUP) and its state.
#include "data/uDataMod.h"

namespace kova {
namespace {

void RunAlterDatabase(TDataMod& dm, const std::string& database, const char* statement) {
  auto conn = dm.getNewConnexion(SysdbaRef(database));
  conn->ExecSQL(statement);
}

}  // namespace

void TDataMod::BeginBackup(const std::string& ABaseDonnees) {
  RunAlterDatabase(*this, ABaseDonnees, "ALTER DATABASE BEGIN BACKUP");
}

void TDataMod::EndBackup(const std::string& ABaseDonnees) {
  RunAlterDatabase(*this, ABaseDonnees, "ALTER DATABASE END BACKUP");
}

int TDataMod::BackupState(const std::string& ABaseDonnees) {
  auto conn = getNewConnexion(SysdbaRef(ABaseDonnees));
  auto q = getNewQuery(*conn);
  q->SQL.Add("SELECT MON$BACKUP_STATE FROM MON$DATABASE");
  q->Open();
  return q->Fields(0).AsInteger();
}

}  // namespace kova
