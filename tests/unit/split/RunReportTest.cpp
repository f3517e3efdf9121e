// The lines of the run report.
#include <gtest/gtest.h>

#include "split/RunReport.h"

namespace kova {
namespace {

TEST(RunReportTest, OneLinePerStoreThenTheTotal) {
  RunReport report;
  StoreReport& shipped = report.BeginStore("MAG01");
  shipped.archive = "MAG01_20240102_030405.split";
  shipped.size = 52428800;
  shipped.packSeconds = 4.25;
  shipped.result = "dépôt [OK]";
  shipped.shipped = true;
  StoreReport& refused = report.BeginStore("MAG02");
  refused.archive = "MAG02_20240102_030405.split";
  refused.size = 1000;
  refused.packSeconds = 0.04;
  refused.result = "dépôt [ERREUR] Upload of x incomplete";
  report.BeginStore("MAG03").result = "non expédié (Récupération des ID : [ERREUR] 3)";
  report.BeginStore("MAG04");  // begun, then the run ended
  ASSERT_EQ(report.Current()->sender, "MAG04");

  EXPECT_EQ(
      RunReportLines(report.Stores(), {"MAG05"}, 83.25, 12.44, false),
      (std::vector<std::string>{
          "Rapport - MAG01 : MAG01_20240102_030405.split, 52428800 octets, compression 4,2 s, dépôt [OK]",
          "Rapport - MAG02 : MAG02_20240102_030405.split, 1000 octets, compression 0,0 s, dépôt [ERREUR] "
          "Upload of x incomplete",
          "Rapport - MAG03 : non expédié (Récupération des ID : [ERREUR] 3)",
          "Rapport - MAG04 : non traité",
          "Rapport - MAG05 : non traité",
          "Rapport - total : 5 magasin(s), 1 expédié(s), durée 83,2 s, base centrale hors ligne 12,4 s",
      }));
}

TEST(RunReportTest, EmptyRunAndCentralStillOffline) {
  EXPECT_EQ(
      RunReportLines({}, {}, 0.05, 7, true),
      (std::vector<std::string>{"Rapport - total : 0 magasin(s), 0 expédié(s), durée 0,1 s, base centrale "
                                "hors ligne 7,0 s (toujours arrêtée)"}));
}

}  // namespace
}  // namespace kova
