/*
 * Runs gfix to bring a database back online and judges each try by the database's own header.
 * RestartDataBase makes up to two tries, each checked through HeaderShowsShutdown;
 * RestartDataBaseSettled repeats that in rounds, waiting after a success for a late shutdown to
 * land. Reasons for a failure travel back as text.
 */
#include "runsafety/DatabaseOnline.h"

#include <exception>
#include <thread>

#include "data/DatabaseHeader.h"
#include "data/uDataMod.h"
#include "runsafety/Gfix.h"

namespace kova {

bool AcceptsAttachment(const std::string& databasePath, std::string& error) {
  try {
    auto connection = DataMod().getNewConnexion(SysdbaRef(databasePath));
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
  // A shutdown and a failed read both end here, so callers keep trying in either case.
  return true;
}

RestartResult RestartDataBase(const std::string& databasePath) {
  RestartResult result;
  for (result.attempts = 1; result.attempts <= 2; ++result.attempts) {
    // Online means the header shows no shutdown, whatever gfix said.
    GfixResult gfix = RunGfix(GfixOnlineOptions(), databasePath);
    std::string state;
    if (!HeaderShowsShutdown(databasePath, state)) {
      result.online = true;
      return result;
    }
    // After exit code 0 only the header's state can explain the failure.
    result.message = gfix.Ok() ? state : gfix.Describe() + " ; " + state;
  }
  // Two failed tries leave the loop counter at 3.
  result.attempts = 2;
  return result;
}

RestartResult RestartDataBaseSettled(const std::string& databasePath) {
  RestartResult result;
  int attempts = 0;
  for (int round = 1; round <= 3; ++round) {
    result = RestartDataBase(databasePath);
    // Summed over the rounds: one try, a late shutdown, then two failed tries give 3.
    attempts += result.attempts;
    if (!result.online) break;
    // A forced shutdown still pending lands within its delay.
    std::this_thread::sleep_for(ShutdownSettle());
    std::string state;
    if (!HeaderShowsShutdown(databasePath, state)) {
      result.attempts = attempts;
      return result;
    }
    // Overrides RestartDataBase's success, so a third round ending here returns offline.
    result.online = false;
    result.message = "arrêtée de nouveau après la remise en ligne (" + state + ")";
  }
  result.attempts = attempts;
  return result;
}

}  // namespace kova
