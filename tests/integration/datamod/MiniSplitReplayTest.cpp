// Replaying the extract files of a mini split on a store database.
#include <gtest/gtest.h>

#include <filesystem>

#include "DatamodTestDb.h"
#include "data/ScriptExecution.h"
#include "platform/CodePage.h"
#include "split/MiniSplitCsv.h"

namespace kova {
namespace {

using test::FirebirdTestDb;
using test::TempDir;

// Writes an extract file as the mini split does: the ANSI code page.
std::string WriteExtract(const TempDir& dir, const std::string& relativePath, const std::string& utf8) {
  const std::string path = dir / relativePath;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  test::WriteFile(path, Utf8ToAnsi(utf8));
  return path;
}

// Column values of one row, "|" between them, NULL as "<null>", read through
// the data module (UTF-8).
std::string Row(const FirebirdTestDb& db, const std::string& select) {
  auto connection = DataMod().getNewConnexion(db.Ref());
  auto query = DataMod().getNewQuery(*connection);
  query->SQL.Add(select);
  query->Open();
  if (query->IsEmpty()) return "no row";
  std::string row;
  for (int i = 0; i < query->FieldCount(); ++i) {
    if (i) row += '|';
    row += query->Fields(i).IsNull() ? "<null>" : query->Fields(i).AsString();
  }
  return row;
}

TEST(MiniSplitReplayTest, ReplaysBothExtractFilesIntoAStoreDatabase) {
  FirebirdTestDb store(FirebirdTestDb::Content::kSchema);
  TempDir dir;
  // Column order of the tables; a quote written twice, a time stamp, NULLs
  // written as '' (text columns keep ''), a character of the code page.
  const std::string genparam = WriteExtract(dir, "GENPARAM.csv",
                                            "'7001','80','1','','45356.588298611','http://srv/"
                                            "l''article','0','URL de synchronisation – été','0'\r\n");
  const std::string k = WriteExtract(dir, "K.csv", "'7001','2','3','1','2024-03-05 14:07:09',''\r\n");
  ASSERT_TRUE(Joue_MiniSplit(DataMod(), genparam, store.Path()));
  ASSERT_TRUE(Joue_MiniSplit(DataMod(), k, store.Path()));
  EXPECT_EQ(Row(store, "SELECT * FROM GENPARAM WHERE PRM_ID = 7001"),
            "7001|80|1|<null>|45356.588298611|http://srv/l'article|0|URL de synchronisation – été|0");
  EXPECT_EQ(Row(store, "SELECT * FROM K WHERE K_ID = 7001"), "7001|2|3|1|05/03/2024 14:07:09|<null>");
  // Replaying again hits the primary key: nothing more, and false.
  EXPECT_FALSE(Joue_MiniSplit(DataMod(), k, store.Path()));
  EXPECT_EQ(store.QueryValue("SELECT COUNT(*) FROM K"), "1");
  EXPECT_EQ(store.Attachments(), 0);
}

// The mini split's own writer on a central database, then the replay on a
// store database: the rows come back equal, NULLs of number and time stamp
// columns included.
TEST(MiniSplitReplayTest, RoundTripFromTheMiniSplitWriter) {
  FirebirdTestDb central(FirebirdTestDb::Content::kSchemaAndData,
                         "UPDATE GENPARAM SET PRM_INTEGER = NULL, PRM_FLOAT = 45356.588298611, "
                         "PRM_INFO = 'l''URL – été' WHERE PRM_ID = 1103;\n"
                         "UPDATE K SET K_UPDATED = NULL WHERE K_ID = 1103;\n");
  FirebirdTestDb store(FirebirdTestDb::Content::kSchema);
  TempDir dir;
  const std::pair<const char*, const char*> extracts[] = {
      {"GENPARAM.csv", "SELECT * FROM GENPARAM WHERE PRM_TYPE=80 AND PRM_CODE=1"},
      {"K.csv", "SELECT K.* FROM GENPARAM JOIN K ON K_ID=PRM_ID WHERE PRM_TYPE=80 AND PRM_CODE=1"}};
  for (const auto& [file, select] : extracts) {
    auto connection = DataMod().getNewConnexion(central.Ref());
    auto query = DataMod().getNewQuery(*connection);
    query->SQL.Add(select);
    query->Open();
    ASSERT_FALSE(query->IsEmpty());
    EXPECT_TRUE(Joue_MiniSplit(DataMod(), WriteExtract(dir, file, FormatMiniSplitLine(*query) + "\r\n"),
                               store.Path()))
        << file;
  }
  for (const char* select :
       {"SELECT * FROM GENPARAM WHERE PRM_ID = 1103", "SELECT * FROM K WHERE K_ID = 1103"}) {
    EXPECT_EQ(Row(store, select), Row(central, select));
  }
  EXPECT_EQ(Row(store, "SELECT PRM_INTEGER, PRM_INFO FROM GENPARAM"), "<null>|l'URL – été");
}

TEST(MiniSplitReplayTest, ReadsADayFirstDateAndSkipsComputedColumns) {
  FirebirdTestDb store(FirebirdTestDb::Content::kSchema,
                       "ALTER TABLE K ADD K_JOUR DATE;\n"
                       "ALTER TABLE K ADD K_NEXT COMPUTED BY (K_ID + 1);\n");
  TempDir dir;
  const std::string k =
      WriteExtract(dir, "K.csv", "'7002','2','3','1','','2024-03-05 14:07:09','05/03/2024','7003'\r\n");
  ASSERT_TRUE(Joue_MiniSplit(DataMod(), k, store.Path()));
  EXPECT_EQ(Row(store, "SELECT K_INSERTED, K_JOUR, K_NEXT FROM K WHERE K_ID = 7002"),
            "<null>|05/03/2024|7003");
  EXPECT_EQ(store.QueryValue("SELECT EXTRACT(MONTH FROM K_JOUR) FROM K"), "3");
}

TEST(MiniSplitReplayTest, InsertsNothingForOtherNamesAndBadFiles) {
  FirebirdTestDb store(FirebirdTestDb::Content::kSchema);
  TempDir dir;
  const std::string good = "'7001','2','3','1','2024-03-05 14:07:09','2024-03-05 14:07:09'\r\n";
  struct Case {
    const char* path;
    std::string contents;
  };
  const Case cases[] = {
      {"lower/k.csv", good},                      // letter case counts
      {"other/KK.csv", good},                     // another name
      {"empty/K.csv", ""},                        // no line
      {"blank/K.csv", "\r\n"},                    // an empty line
      {"short/K.csv", "'7001','2','3','1'\r\n"},  // fewer values than columns
      {"long/K.csv", "'7001','2','3','1','','',''\r\n"},
      {"unquoted/K.csv", "7001,'2','3','1','',''\r\n"},
      {"type/K.csv", "'x','2','3','1','',''\r\n"},  // not a number
      {"genparam/GENPARAM.CSV", good},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(Joue_MiniSplit(DataMod(), WriteExtract(dir, c.path, c.contents), store.Path())) << c.path;
  }
  EXPECT_FALSE(Joue_MiniSplit(DataMod(), dir / "absent/K.csv", store.Path()));
  EXPECT_FALSE(Joue_MiniSplit(DataMod(), WriteExtract(dir, "good/K.csv", good), store.Path() + ".missing"));
  EXPECT_EQ(store.QueryValue("SELECT COUNT(*) FROM K"), "0");
  EXPECT_EQ(store.Attachments(), 0);
}

}  // namespace
}  // namespace kova
