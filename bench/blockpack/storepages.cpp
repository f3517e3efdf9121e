// Makes, with the program's own steps, what a complete split makes before it
// packs: the working copy of a central database (shutdown, copy, restart,
// cleaning), optionally swept, and per store the store database (copy,
// identity, identifier recovery, check), which it keeps, so that split-bench.sh
// can compare each store database with the working copy page by page.
//   storepages CENTRAL FOLDER SWEEP(0|1) SENDER...
// The range file and the passwords come from the settings (KOVASPLIT_*).
// Prints the status lines; exits 0 when no step reported an error.
#include <cstdio>
#include <exception>
#include <string>

#include "data/ReplicationSeeding.h"
#include "data/uDataMod.h"
#include "platform/AtomicFile.h"
#include "platform/FileCopy.h"
#include "platform/FileUtil.h"
#include "platform/Resources.h"
#include "platform/UiBridge.h"
#include "runsafety/Gfix.h"
#include "runsafety/RunJournal.h"
#include "split/uSplit.h"

namespace {

// The statements of the complete split that make a copy the store's own;
// returns the store's identity.
std::string MarkStore(const std::string& database, const std::string& sender) {
  auto connection = kova::DataMod().getNewConnexion("SYSDBA@" + database);
  auto query = kova::DataMod().getNewQuery(*connection);
  query->SQL.Add("SELECT VER_VERSION FROM GENVERSION ORDER BY VER_DATE DESC ROWS 1");
  query->Open();
  query->Close();
  query->SQL.Clear();
  query->SQL.Add("SELECT BAS_IDENT FROM GENBASES WHERE BAS_SENDER=:BASSENDER");
  query->ParamByName("BASSENDER").SetAsString(sender);
  query->Open();
  std::string ident = query->IsEmpty() ? std::string() : query->FieldByName("BAS_IDENT").AsString();
  query->Close();
  query->SQL.Clear();
  query->SQL.Add("UPDATE GENPARAMBASE SET PAR_STRING=:IDENT WHERE PAR_NOM='IDGENERATEUR'");
  query->ParamByName("IDENT").SetAsString(ident);
  query->ExecSQL();
  return ident;
}

// The complete split's check of a store database (its reads count too).
void CheckStore(const std::string& database, const std::string& sender, const std::string& ident) {
  auto connection = kova::DataMod().getNewConnexion("SYSDBA@" + database);
  auto query = kova::DataMod().getNewQuery(*connection);
  for (const auto& fault : kova::StoreDatabaseFaults(*query, kova::SymTables::Read(*query), ident))
    std::printf("%s: %s\n", sender.c_str(), fault.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s CENTRAL FOLDER SWEEP(0|1) SENDER...\n", argv[0]);
    return 2;
  }
  const std::string central = argv[1], folder = argv[2];
  const bool sweep = std::string(argv[3]) == "1";
  kova::DirectUiBridge bridge;
  kova::TSplitThread thread(
      true, [](const std::string& s) { std::printf("%s\n", s.c_str()); }, nullptr, nullptr, bridge);
  try {
    const std::string copy = folder + "/ALL.ib.sav.tmp";
    const std::string script = folder + "/clean.sql";
    auto resource = kova::FindResource("CLEANMASTER2MAGS");
    kova::WriteFileAtomically(script, std::string(*resource));
    std::string senders;
    for (int i = 4; i < argc; ++i) senders += std::string(argv[i]) + "\n";
    thread.set_sORIGINE_IB(central);
    thread.set_sCOPY_IB(copy);
    thread.set_sScriptFile(script);
    thread.set_sBases(senders);
    thread.Etape_ShutDown_Copy();
    if (thread.NbError() == 0) thread.Etape_Script();
    kova::RemoveRunJournal(central);
    if (thread.NbError() != 0) return 1;
    if (sweep) {
      kova::GfixResult result = kova::RunGfix(kova::GfixSweepOptions(), copy, std::chrono::hours(1));
      std::printf("gfix -sweep: %s\n", result.Ok() ? "OK" : result.Describe().c_str());
    }
    for (int i = 4; i < argc; ++i) {
      const std::string database = folder + "/" + argv[i] + ".ib";
      kova::KernelCopyFile(copy, database);
      const std::string ident = MarkStore(database, argv[i]);
      const int recup = thread.Etape_RecupID(database);
      CheckStore(database, argv[i], ident);
      kova::DataMod().FreeInfFDManager("SYSDBA@" + database);
      std::printf("%s: identifier recovery %d\n", argv[i], recup);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    kova::RemoveRunJournal(central);
    return 1;
  }
  return thread.NbError() == 0 ? 0 : 1;
}
