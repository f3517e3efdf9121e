// One run per dossier: a second run started on a dossier while a first one
// works on it, or on another dossier of the same folder with the same sender
// (the same working copy), is refused before it touches anything: no node
// registered, no gfix, exit code 9. The first run is not disturbed.
#include <algorithm>
#include <chrono>
#include <functional>
#include <sstream>
#include <thread>

#include "support/FaultRunFixture.h"

namespace kova::test {
namespace {

using RunLockTest = FaultRunFixture;

// Lines of the wrappers' record that start with `tool` and hold `part`.
int CallsOf(const std::string& calls, const std::string& tool, const std::string& part = "") {
  std::istringstream in(calls);
  std::string line;
  int count = 0;
  while (std::getline(in, line))
    if (line.rfind(tool + "\t", 0) == 0 && line.find(part) != std::string::npos) ++count;
  return count;
}

struct Outcome {
  int code = -1;
  std::string output;
};

// Two runs, the second started `delay` after the first.
std::pair<Outcome, Outcome> RunTwo(const std::string& first, const std::string& second,
                                   std::chrono::milliseconds delay,
                                   const std::function<int(const std::string&, std::string&)>& run) {
  Outcome a, b;
  std::thread one([&] { a.code = run(first, a.output); });
  std::this_thread::sleep_for(delay);
  std::thread two([&] { b.code = run(second, b.output); });
  one.join();
  two.join();
  return {a, b};
}

class TwoRunsOnOneDossierTest : public FaultRunFixture, public ::testing::WithParamInterface<int> {};

TEST_P(TwoRunsOnOneDossierTest, TheSecondTouchesNothing) {
  WrapSymadmin();
  WrapGfix();
  auto [a, b] = RunTwo(Central(), Central(), std::chrono::milliseconds(GetParam()),
                       [this](const std::string& database, std::string& output) {
                         return RunOn(database, "ALL", "complet", output);
                       });
  const Outcome& winner = a.code == 0 ? a : b;
  const Outcome& loser = a.code == 0 ? b : a;
  ASSERT_EQ(winner.code, 0) << a.output << "\n----\n" << b.output;
  EXPECT_EQ(loser.code, 9) << loser.output;
  EXPECT_NE(
      loser.output.find("Préparation : [ERREUR] Une autre exécution travaille sur la base " + Central()),
      std::string::npos)
      << loser.output;
  // The nodes were registered and the database shut down by one run alone.
  const std::string calls = Calls();
  EXPECT_EQ(CallsOf(calls, "symadmin"), static_cast<int>(kAllStores.size())) << calls;
  EXPECT_EQ(CallsOf(calls, "gfix", "-shut"), 1) << calls;
  EXPECT_EQ(loser.output.find("Remise en ligne"), std::string::npos) << loser.output;
  EXPECT_EQ(FtpFiles().size(), kAllStores.size());
  ExpectCleanCentral(true);
}

INSTANTIATE_TEST_SUITE_P(Delays, TwoRunsOnOneDossierTest, ::testing::Values(0, 50, 1000),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "StartedApart" + std::to_string(info.param) + "ms";
                         });

// Two dossiers of one folder run with sender ALL share the working copy
// "<folder>/ALL.ib.sav.tmp": the second waits for none of it and is refused.
TEST_F(RunLockTest, TwoDossiersOfOneFolderDoNotShareAWorkingCopy) {
  const std::string other = AddDossier("AUTRE.IB", "Autre");
  const std::string nodes = "SELECT COUNT(*) FROM SYM_NODE WHERE NODE_GROUP_ID = 'mags'";
  const std::string otherNodesBefore = Query(other, nodes);
  WrapSymadmin();
  WrapGfix();
  auto [a, b] = RunTwo(Central(), other, std::chrono::milliseconds(1000),
                       [this](const std::string& database, std::string& output) {
                         return RunOn(database, "ALL", "complet", output);
                       });
  ASSERT_EQ(a.code, 0) << a.output;
  EXPECT_EQ(b.code, 9) << b.output;
  EXPECT_NE(b.output.find("Préparation : [ERREUR] Une autre exécution utilise la copie de travail " +
                          CentralFolder() + "/ALL.ib.sav.tmp"),
            std::string::npos)
      << b.output;
  EXPECT_EQ(Query(other, nodes), otherNodesBefore);
  const std::string calls = Calls();
  EXPECT_EQ(CallsOf(calls, "symadmin", "kova_autre"), 0) << calls;
  EXPECT_EQ(CallsOf(calls, "gfix", "AUTRE.IB"), 0) << calls;
  EXPECT_TRUE(Online(other));
  EXPECT_EQ(FtpFiles().size(), kAllStores.size());
  ExpectCleanCentral(true);

  // Once the first has ended, the second dossier runs.
  std::string output;
  EXPECT_EQ(RunOn(other, "ALL", "complet", output), 0) << output;
  EXPECT_EQ(FtpFiles().size(), 2 * kAllStores.size());
}

}  // namespace
}  // namespace kova::test
