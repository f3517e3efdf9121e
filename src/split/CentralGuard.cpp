#include "split/CentralGuard.h"

#include <exception>
#include <thread>

#include "data/DatabaseHeader.h"

#include "data/uDataMod.h"
#include "log/uLog.h"
#include "split/Gfix.h"
#include "split/uSplit.h"

namespace kova {
bool AcceptsAttachment(const std::string& databasePath, std::string& error) {
  try {
    auto connection = DataMod().getNewConnexion("SYSDBA@" + databasePath);
    connection->Open();
    return true;
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
}

std::string StillShutDownMessage(const std::string& databasePath, const RestartResult& restart) {
  return "La base centrale " + databasePath + " est toujours arrêtée après " +
         std::to_string(restart.attempts) + " tentatives de remise en ligne : " + restart.message;
}

bool HeaderShowsShutdown(const std::string& databasePath, std::string& error) {
  try {
    const DatabaseHeader header = ReadDatabaseHeader(databasePath);
    if (!header.ShutDown()) return false;
    error = "en-tête : " + DescribeShutdown(header.shutdown);
  } catch (const std::exception& e) {
    error = e.what();
  }
  return true;
}

RestartResult BringDatabaseOnline(const std::string& databasePath) {
  RestartResult result;
  for (result.attempts = 1; result.attempts <= 2; ++result.attempts) {
    // Online means the header shows no shutdown, whatever gfix said.
    GfixResult gfix = RunGfix(GfixOnlineOptions(), databasePath);
    std::string state;
    if (!HeaderShowsShutdown(databasePath, state)) {
      result.online = true;
      return result;
    }
    result.message = gfix.Ok() ? state : gfix.Describe() + " ; " + state;
  }
  result.attempts = 2;
  return result;
}

RestartResult BringDatabaseOnlineSettled(const std::string& databasePath) {
  RestartResult result;
  int attempts = 0;
  for (int round = 1; round <= 3; ++round) {
    result = BringDatabaseOnline(databasePath);
    attempts += result.attempts;
    if (!result.online) break;
    // A forced shutdown still pending lands within its delay.
    std::this_thread::sleep_for(ShutdownSettle());
    std::string state;
    if (!HeaderShowsShutdown(databasePath, state)) {
      result.attempts = attempts;
      return result;
    }
    result.online = false;
    result.message = "arrêtée de nouveau après la remise en ligne (" + state + ")";
  }
  result.attempts = attempts;
  return result;
}

void TSplitThread::CentralWentOffline() { FOfflineSince = std::chrono::steady_clock::now(); }

void TSplitThread::CentralBackOnline() {
  if (!FOfflineSince) return;
  FOffline += std::chrono::steady_clock::now() - *FOfflineSince;
  FOfflineSince.reset();
}

double TSplitThread::OfflineSeconds() const {
  auto offline = FOffline;
  if (FOfflineSince) offline += std::chrono::steady_clock::now() - *FOfflineSince;
  return std::chrono::duration<double>(offline).count();
}

void TSplitThread::EnsureCentralOnline() noexcept {
  if (FCentralLocked) {
    try {
      EndCentralBackupLock();
    } catch (...) {
      // A failing status callback must not stop the end of the run.
    }
  }
  if (!FCentralShutDown) return;
  try {
    PostStatus("Remise en ligne de la base centrale : [En Cours]");
    RestartResult restart = BringDatabaseOnline(FORIGINE_IB);
    FCentralShutDown = !restart.online;
    if (restart.online) CentralBackOnline();
    // The run ended before its restart step: say so in the log as well.
    if (restart.online) {
      GLog.Log("Splittage", "Base centrale", "Remise en ligne : [OK] " + FORIGINE_IB, logWarning, true, 0,
               ltLocal);
      PostStatus("Remise en ligne de la base centrale : [OK]");
    } else {
      const std::string message = StillShutDownMessage(FORIGINE_IB, restart);
      GLog.Log("Splittage", "Base centrale", "Remise en ligne : [ERREUR] " + message, logCritical, true, 0,
               ltLocal);
      PostStatus("Remise en ligne de la base centrale : [ERREUR] " + message);
    }
  } catch (...) {
    // A failing status callback must not stop the end of the run.
  }
}

}  // namespace kova
