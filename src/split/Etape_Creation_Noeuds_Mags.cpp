// Store node registration step: for every store of the list, its old node is
// removed from the central database's replication tables, the replication
// server's administration tool opens the registration of a node in the group
// "mags", and that node is enabled. Node identifiers are bound as statement
// parameters, and reach the tool as single arguments.
#include <memory>

#include "data/uDataMod.h"
#include "env/SymmetricDS.Commun.h"
#include "log/uLog.h"
#include "platform/Error.h"
#include "platform/Settings.h"
#include "proc/uCommun.h"
#include "split/uSplit.h"

namespace kova {
namespace {

void ExecuteForNode(TFDQuery& query, const std::string& sql, const std::string& node) {
  query.SQL.Clear();
  query.SQL.Add(sql);
  query.ParamByName("NODE_ID").SetAsString(node);
  query.ExecSQL();
}

}  // namespace

void TSplitThread::Etape_Creation_Noeuds_Mags() {
  std::unique_ptr<TFDConnection> connection;
  std::unique_ptr<TFDQuery> query;
  try {
    connection = DataMod().getNewConnexion("SYSDBA@" + FORIGINE_IB);
    query = DataMod().getNewQuery(*connection);
    connection->Open();

    if (FForceRecreate) {
      PostStatus("Suppression des Noeuds : [...]");
      for (const std::string& sender : FListBases) {
        const std::string node = SenderToNodeId(sender);
        ExecuteForNode(*query, "DELETE FROM SYM_NODE_SECURITY WHERE NODE_ID=:NODE_ID", node);
        ExecuteForNode(*query, "DELETE FROM SYM_NODE WHERE NODE_ID=:NODE_ID", node);
        ExecuteForNode(*query, "DELETE FROM SYM_OUTGOING_BATCH WHERE NODE_ID=:NODE_ID", node);
      }
      PostStatus("Suppression des Noeuds : [...]");
    }

    PostStatus("Création des Noeuds Base Magasins");
    const std::string symadmin = FSYMDSInfos.Directory + "/bin/symadmin";
    // The tool reaches the database as the administrator; the password goes
    // through its environment, never its command line.
    TExecOptions options;
    options.Environment = {"ISC_USER=SYSDBA", "ISC_PASSWORD=" + SysdbaPassword()};
    for (const std::string& sender : FListBases) {
      // The tool's outcome shows in the activation below: a node it did not
      // create cannot be enabled.
      std::string message;
      std::string output;
      const std::string node = SenderToNodeId(sender);
      if (ExecAndWait(symadmin, {"--engine", FEngine, "open-registration", "mags", node}, false, "", false,
                      100, message, options, &output) != 0) {
        GLog.Log("Splittage", "symadmin", "open-registration " + node + " : " + message + " " + output,
                 logWarning, true, 0, ltLocal);
      }
    }
    PostStatus("Création des Noeuds Base Magasins : [OK]");

    PostStatus("Activation des Noeuds Base Magasins : En cours...");
    for (const std::string& sender : FListBases) {
      ExecuteForNode(*query, "UPDATE SYM_NODE SET SYNC_ENABLED=1 WHERE SYNC_ENABLED=0 AND NODE_ID=:NODE_ID",
                     SenderToNodeId(sender));
      if (query->RowsAffected() != 1) throw Error("Noeud déjà actif !");
    }
    PostStatus("Activation des Noeuds Base Magasins : [OK]");
  } catch (const std::exception& e) {
    PostStatus(std::string("Création des Noeuds Base Magasins : [ERREUR] ") + e.what());
    ++FnbError;
  }
  query.reset();
  connection.reset();
}

}  // namespace kova
