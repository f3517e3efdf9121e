// The lines of the run report.
#include <gtest/gtest.h>

#include "split/RunReport.h"

namespace kova {
namespace {

// Four stores are begun and MAG05 comes only from the list of stores not reached, so the total
// counts 5; just MAG01 sets the shipped flag, hence 1 sent. Times print with one decimal and a
// comma: 4.25 and 83.25 are exact halves in binary and go to the even digit, giving 4,2 and 83,2.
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
  // With no archive name set, the line holds the result alone, without size or compression time.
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

// The final flag adds the "toujours arrêtée" note. 0.05 prints as 0,1 because its nearest double
// lies slightly above the half.
TEST(RunReportTest, EmptyRunAndCentralStillOffline) {
  EXPECT_EQ(
      RunReportLines({}, {}, 0.05, 7, true),
      (std::vector<std::string>{"Rapport - total : 0 magasin(s), 0 expédié(s), durée 0,1 s, base centrale "
                                "hors ligne 7,0 s (toujours arrêtée)"}));
}

// The bytes the run wrote, when the kernel tells them, in MiB before the
// central database's offline time.
TEST(RunReportTest, TotalLineGivesTheBytesWritten) {
  // 1572864 / 1048576 = 1.5, printed as 1,5 Mio.
  EXPECT_EQ(RunReportLines({}, {}, 2, 0, false, "", 1572864).back(),
            "Rapport - total : 0 magasin(s), 0 expédié(s), durée 2,0 s, 1,5 Mio écrits, base centrale hors "
            "ligne 0,0 s");
  // Zero is a known count and still prints; the calls above that leave this argument out get no
  // "écrits" part at all.
  EXPECT_EQ(RunReportLines({}, {}, 2, 0, false, "", 0).back(),
            "Rapport - total : 0 magasin(s), 0 expédié(s), durée 2,0 s, 0,0 Mio écrits, base centrale hors "
            "ligne 0,0 s");
}

// A status line cut in its step and message, as the JSON report holds them.
TEST(RunReportTest, ErrorStatusSplitInStepAndMessage) {
  struct Case {
    const char* text;
    const char* step;
    const char* message;
  };
  const Case cases[] = {
      {"Récupération des ID : [ERREUR] 2 : pas de paramètre IDGENERATEUR", "Récupération des ID",
       "2 : pas de paramètre IDGENERATEUR"},
      {"Compression fichier 2/4 : [ERREUR] Disque plein", "Compression fichier 2/4", "Disque plein"},
      {"Connexion refusée", "Traitement", "Connexion refusée"},
      {"", "Traitement", ""},
  };
  for (const Case& c : cases) {
    // The second argument is the step used when the text has no "[ERREUR]" marker; the whole text
    // is then the message, even when empty. With a marker, a later " : " stays in the message, as
    // in "2 : pas de paramètre IDGENERATEUR".
    const StepFailure failure = SplitErrorStatus(c.text, "Traitement");
    EXPECT_EQ(failure.step, c.step) << c.text;
    EXPECT_EQ(failure.message, c.message) << c.text;
  }
}

TEST(RunReportTest, StoresNotReachedGiveWhatStoppedTheRun) {
  EXPECT_EQ(
      RunReportLines({}, {"MAG01"}, 1, 0, false, "Contrôle de l'espace disque : Espace disque insuffisant")
          .front(),
      "Rapport - MAG01 : non traité (Contrôle de l'espace disque : Espace disque insuffisant)");
  RunReport report;
  report.BeginStore("MAG01").result = "dépôt [OK]";
  report.Facts().stoppedBy = {"Splittage Base", "plus de place"};
  // MAG01 was already begun, so it is not added twice: the list grows from 1 to 2, and MAG02 takes
  // its failed step and message from stoppedBy, which must be set first.
  report.AddNotReached({"MAG01", "MAG02"});
  ASSERT_EQ(report.Stores().size(), 2u);
  EXPECT_EQ(report.Stores()[1].sender, "MAG02");
  EXPECT_EQ(report.Stores()[1].failedStep, "Splittage Base");
  EXPECT_EQ(report.Stores()[1].failure, "plus de place");
}

}  // namespace
}  // namespace kova
