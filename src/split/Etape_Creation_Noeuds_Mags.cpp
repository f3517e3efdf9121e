// Store node registration step: for every store of the list, its old node is
// removed from the central database's replication tables, the replication
// server's administration tool opens the registration of a node in the group
// "mags", and that node is enabled. Node identifiers are bound as statement
// parameters, and reach the tool as single arguments.
//
// Before anything is changed, the central engine's load settings are read: a
// store's registration must not send its copy, stale by then, over the
// central database (auto.reload.reverse), and an operator is told when it
// will make the central send every store a full load again (auto.reload).
#include <memory>

#include "data/ReplicationSeeding.h"
#include "data/uDataMod.h"
#include "env/SymmetricDS.Commun.h"
#include "log/uLog.h"
#include "platform/Error.h"
#include "platform/FileTrust.h"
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

const char* const kLoadCheck = "Contrôle des chargements à l'inscription : ";

}  // namespace

bool TSplitThread::LoadSettingsAllowRegistration(TFDQuery& query, const SymTables& tables) {
  LoadSettings settings;
  try {
    const std::string engineFile = FindEngineFile(FSYMDSInfos.Directory, FEngine);
    if (engineFile.empty())
      GLog.Log("Splittage", "Chargements",
               "Fichier du moteur " + FEngine + " introuvable dans " + FSYMDSInfos.Directory +
                   "/engines : seuls les paramètres de SYM_PARAMETER sont lus",
               logWarning, true, 0, ltLocal);
    EngineIdentity identity;
    settings = ReadLoadSettings(query, tables, engineFile, identity);
  } catch (const std::exception& e) {
    const std::string status = std::string(kLoadCheck) + "[ERREUR] " + e.what();
    GLog.Log("Splittage", "Chargements", status, logError, true, 0, ltLocal);
    PostStatus(status);
    ++FnbError;
    return false;
  }
  if (settings.autoReloadReverse.value) {
    const std::string status = std::string(kLoadCheck) + "[ERREUR] " + settings.autoReloadReverse.Describe() +
                               " : l'inscription d'un magasin enverrait sa base, déjà ancienne, sur la base "
                               "centrale";
    GLog.Log("Splittage", "Chargements", status, logError, true, 0, ltLocal);
    PostStatus(status);
    ++FnbError;
    return false;
  }
  if (settings.autoReload.value) {
    std::string status = std::string(kLoadCheck) + "[ATTENTION] " + settings.autoReload.Describe() +
                         " : chaque magasin recevra de nouveau un chargement complet à son inscription";
    if (settings.deleteFirst.value)
      status += ", ses tables vidées d'abord (" + settings.deleteFirst.Describe() + ")";
    GLog.Log("Splittage", "Chargements", status, logWarning, true, 0, ltLocal);
    PostStatus(status);
  }
  return true;
}

void TSplitThread::Etape_Creation_Noeuds_Mags() {
  std::unique_ptr<TFDConnection> connection;
  std::unique_ptr<TFDQuery> query;
  try {
    connection = DataMod().getNewConnexion(SysdbaRef(FORIGINE_IB));
    query = DataMod().getNewQuery(*connection);
    connection->Open();
    // The tables of this server version, looked up once.
    const SymTables tables = SymTables::Read(*query);
    if (!LoadSettingsAllowRegistration(*query, tables)) return;  // the query goes before the connection
    FNodesRegistered = true;

    if (FForceRecreate) {
      PostStatus("Suppression des Noeuds : [...]");
      // As the replication server removes a node: every row that would make
      // the central skip the new node's first batches (incoming batches of
      // the same numbers), disable it (an old host row) or reload it.
      for (const std::string& sender : FListBases)
        RemoveReplicationNode(*connection, tables, SenderToNodeId(sender));
      PostStatus("Suppression des Noeuds : [...]");
    }

    PostStatus("Création des Noeuds Base Magasins");
    const std::string symadmin = FSYMDSInfos.Directory + "/bin/symadmin";
    // The tool runs with our rights: never one that every account may change.
    // It reads its database account from its own engine file; the program
    // gives it none (and no other secret: proc/uCommun.h).
    RefuseUntrustedFile(symadmin);
    const ExecOptions options;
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

void TSplitThread::LogStoreNodesState() noexcept {
  if (!FNodesRegistered || FNodesStateLogged) return;
  FNodesStateLogged = true;
  try {
    auto connection = DataMod().getNewConnexion(SysdbaRef(FORIGINE_IB));
    auto query = DataMod().getNewQuery(*connection);
    const SymTables tables = SymTables::Read(*query);
    for (const std::string& sender : FListBases) {
      const std::string node = SenderToNodeId(sender);
      const StoreNodeState state = ReadStoreNodeState(*query, tables, node);
      GLog.Log("Splittage", "Noeuds", "Noeud " + node + " à la base centrale : " + state.Describe(),
               state.ReadyForItsFirstSynchronisation() ? logInfo : logWarning, true, 0, ltLocal);
    }
  } catch (const std::exception& e) {
    GLog.Log("Splittage", "Noeuds", std::string("État des noeuds à la base centrale illisible : ") + e.what(),
             logWarning, true, 0, ltLocal);
  } catch (...) {
    GLog.Log("Splittage", "Noeuds", "État des noeuds à la base centrale illisible", logWarning, true, 0,
             ltLocal);
  }
}

}  // namespace kova
