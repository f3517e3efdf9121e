// Replication health queries against the real server.
#include "data/ReplicationHealth.h"

#include <gtest/gtest.h>

#include "DatamodTestDb.h"
#include "platform/Error.h"

namespace kova {
namespace {

using test::FirebirdTestDb;
using test::NewDatamodDb;

// One seeded database serves every case, so each expectation prints the node's name to tell which
// case failed. An unknown node is an ordinary answer here, not an error: "nobody" gets -1, empty
// texts and SYNC_MOD 1.
TEST(ReplicationHealthTest, EtatNoeudReadsNodeHeartbeatAndOfflineFlag) {
  auto db = NewDatamodDb();
  struct Case {
    const char* node;
    int syncEnabled;
    const char* url;
    const char* heartbeat;
    int syncMod;
  };
  // SYNC_ENABLED is -1 when no security row gives a value, which keeps it apart from 0, a node
  // that is switched off. SYNC_MOD follows the offline parameter alone: mag99 has no node yet gets
  // 2, while mag02 has one and stays at 1 because the comparison is case-sensitive.
  const Case cases[] = {
      {"mag01", 1, "http://mag01:31415/sync/kova_parisnord", "", 1},  // "false"; "true" of group lame ignored
      {"mag02", 0, "http://mag02:31415/sync/kova_parisnord", "05/03/2024 14:06:07",
       1},  // "TRUE" is not "true"
      {"mag09", 1, "http://mag09:31415/sync/kova_parisnord", "", 2},
      {"mag10", -1, "", "", 1},  // a node row without its security row
      {"mag99", -1, "", "", 2},  // no node, but its offline parameter
      {"nobody", -1, "", "", 1},
  };
  for (const Case& c : cases) {
    const TEtatNoeud etat = EtatNoeud(DataMod(), db->Path(), c.node);
    // The requested name comes back even when nothing was found for it, as with "nobody".
    EXPECT_EQ(etat.NODE_ID, c.node);
    EXPECT_EQ(etat.SYNC_ENABLED, c.syncEnabled) << c.node;
    EXPECT_EQ(etat.SYNC_URL, c.url) << c.node;
    EXPECT_EQ(etat.HEARTBEAT_TIME, c.heartbeat) << c.node;
    EXPECT_EQ(etat.SYNC_MOD, c.syncMod) << c.node;
  }
  EXPECT_EQ(GetLastHeartBeat(DataMod(), db->Path(), "mag02"), "05/03/2024 14:06:07");
  // A node without a heartbeat, an empty node name and an empty path all give an empty text
  // instead of an exception.
  EXPECT_EQ(GetLastHeartBeat(DataMod(), db->Path(), "mag09"), "");
  EXPECT_EQ(GetLastHeartBeat(DataMod(), db->Path(), ""), "");
  EXPECT_EQ(GetLastHeartBeat(DataMod(), "", "mag02"), "");
  EXPECT_EQ(db->Attachments(), 0);
}

TEST(ReplicationHealthTest, TriggerCounts) {
  auto db = NewDatamodDb();
  // Six capture triggers on K, GENPARAM and ARTARTICLE; none of those on SYM_
  // tables, nor TRG_SYM_DATA_DATA_ID.
  EXPECT_EQ(NbTriggersSymDS(DataMod(), db->Path()), 6);
  EXPECT_EQ(NbTableTriggersSymDS(DataMod(), db->Path()), 9);  // three entries, three flags each
  // Clearing a single flag of one entry takes the sum from 9 to 8, which shows that flags are
  // added up, not entries counted.
  db->RunSql("UPDATE SYM_TRIGGER SET SYNC_ON_DELETE = 0 WHERE TRIGGER_ID = 'K';");
  EXPECT_EQ(NbTableTriggersSymDS(DataMod(), db->Path()), 8);
  // The router links go first because they refer to the SYM_TRIGGER rows.
  db->RunSql("DELETE FROM SYM_TRIGGER_ROUTER; DELETE FROM SYM_TRIGGER;");
  EXPECT_EQ(NbTableTriggersSymDS(DataMod(), db->Path()), 0);  // SUM of no row is NULL
  EXPECT_EQ(NbTriggersSymDS(DataMod(), ""), 0);
  EXPECT_EQ(NbTableTriggersSymDS(DataMod(), ""), 0);
  EXPECT_EQ(db->Attachments(), 0);
}

// Without the replication tables the functions split in two: counts and definition checks answer 0
// or false, while the node reads and DoGAP throw DatabaseError. A caller therefore cannot tell
// from a 0 whether triggers or tables are absent.
TEST(ReplicationHealthTest, DatabaseWithoutReplicationTables) {
  FirebirdTestDb bare(FirebirdTestDb::Content::kEmpty);
  EXPECT_EQ(NbTableTriggersSymDS(DataMod(), bare.Path()), 0);  // the error is swallowed
  EXPECT_EQ(NbTriggersSymDS(DataMod(), bare.Path()), 0);
  EXPECT_THROW(EtatNoeud(DataMod(), bare.Path(), "mag01"), DatabaseError);
  EXPECT_THROW(GetLastHeartBeat(DataMod(), bare.Path(), "mag01"), DatabaseError);
  EXPECT_FALSE(IsGAPDefined(DataMod(), bare.Path()));
  EXPECT_FALSE(IsPushMissingODRIMDefined(DataMod(), bare.Path()));
  EXPECT_THROW(DoGAP(DataMod(), bare.Path()), DatabaseError);
  // The calls that threw must have let go of their connections too.
  EXPECT_EQ(bare.Attachments(), 0);
  // A database that cannot be reached: the counting that swallows errors
  // still answers 0.
  EXPECT_EQ(NbTableTriggersSymDS(DataMod(), bare.Path() + ".missing"), 0);
}

TEST(ReplicationHealthTest, GapCheckNeedsAllFiveObjects) {
  // The intact database is the control: both checks must hold here for a later false to be put
  // down to the dropped object.
  auto full = NewDatamodDb();
  EXPECT_TRUE(IsGAPDefined(DataMod(), full->Path()));
  EXPECT_TRUE(IsPushMissingODRIMDefined(DataMod(), full->Path()));
  // Each object missing in turn (KOVA_DO_GAP reads KOVA_DETECT_GAP, so it
  // is changed first to let that one go).
  const char* const kMissing[] = {
      "DROP FUNCTION F_SUBSTR4;",
      "DROP FUNCTION F_LEFT4;",
      "DROP PROCEDURE KOVA_DO_GAP;",
      "DROP PROCEDURE KOVA_MVT_LAME2MAGS;",
      "SET TERM ^ ;\nALTER PROCEDURE KOVA_DO_GAP (ADO INTEGER) RETURNS (START_ID BIGINT, END_ID BIGINT) AS "
      "BEGIN END^\nSET TERM ; ^\nCOMMIT;\nDROP PROCEDURE KOVA_DETECT_GAP;",
  };
  for (const char* drop : kMissing) {
    // Each pass builds a new database so that exactly one object is missing; with a shared one, an
    // earlier drop would hide a check that overlooks a later object.
    auto db = NewDatamodDb(drop);
    EXPECT_FALSE(IsGAPDefined(DataMod(), db->Path())) << drop;
    EXPECT_TRUE(IsPushMissingODRIMDefined(DataMod(), db->Path()));
  }
  // The reverse case: losing the push procedure must leave the gap check true, so neither check
  // depends on the other's objects.
  auto noPush = NewDatamodDb("DROP PROCEDURE KOVA_PUSH_MISSING_ODRIM;");
  EXPECT_FALSE(IsPushMissingODRIMDefined(DataMod(), noPush->Path()));
  EXPECT_TRUE(IsGAPDefined(DataMod(), noPush->Path()));
}

TEST(ReplicationHealthTest, DetectGapFillsTheCallersRowSetByPosition) {
  auto db = NewDatamodDb();
  // The names differ from START_ID and END_ID on purpose, so only the position can match values to
  // columns; the third column has no counterpart and must end up null.
  RowSet gaps({"DEBUT", "FIN", "SPARE"});
  gaps.Open();
  // This leftover row must vanish: if DetectGAP appended to the set, the count below would be 2.
  gaps.AppendRecord({TextValue("old row")});
  DetectGAP(DataMod(), db->Path(), gaps);  // SYM_DATA holds 1, 2 and 5
  ASSERT_TRUE(gaps.Active());
  ASSERT_EQ(gaps.RecordCount(), 1);
  EXPECT_EQ(gaps.RecNo(), 1);
  // The column held text before the call, so its type has to come from the new result.
  EXPECT_EQ(gaps.Fields(0).Type, TFieldType::ftLargeint);
  EXPECT_EQ(gaps.Fields(0).Int, 3);
  EXPECT_EQ(gaps.Fields(1).Int, 4);
  EXPECT_TRUE(gaps.Fields(2).Null);

  // Adding 3 and 4 makes the identifiers run from 1 to 5 without a hole. The second call reuses
  // the filled set, which must come back open but empty, not with the old 3-4 row.
  db->RunSql(
      "INSERT INTO SYM_DATA (DATA_ID, TABLE_NAME, EVENT_TYPE, TRIGGER_HIST_ID, CHANNEL_ID) "
      "VALUES (3, 'K', 'I', 1, 'default');"
      "INSERT INTO SYM_DATA (DATA_ID, TABLE_NAME, EVENT_TYPE, TRIGGER_HIST_ID, CHANNEL_ID) "
      "VALUES (4, 'K', 'I', 1, 'default');");
  DetectGAP(DataMod(), db->Path(), gaps);
  EXPECT_TRUE(gaps.Active());
  EXPECT_TRUE(gaps.IsEmpty());

  RowSet tooNarrow({"DEBUT"});
  // With 3 gone again, 1, 2, 4 and 5 remain, so there is a gap from 3 to 3 to return, and its two
  // values do not fit a one-column set.
  db->RunSql("DELETE FROM SYM_DATA WHERE DATA_ID = 3;");
  EXPECT_THROW(DetectGAP(DataMod(), db->Path(), tooNarrow), Error);
  RowSet untouched({"A"});
  // An empty path returns before the set is even opened.
  DetectGAP(DataMod(), "", untouched);
  EXPECT_FALSE(untouched.Active());
  EXPECT_EQ(db->Attachments(), 0);
}

TEST(ReplicationHealthTest, DoGapAndPushCommitTheirWork) {
  auto db = NewDatamodDb();
  DoGAP(DataMod(), db->Path());
  // The gap between 2 and 5 must still be recorded after DoGAP has returned, so its work has to be
  // committed by then.
  EXPECT_EQ(db->QueryValue("SELECT START_ID || '-' || END_ID || ' ' || STATUS FROM SYM_DATA_GAP"), "3-4 GP");
  DoPushMissingODRIM(DataMod(), db->Path());
  // The K rows of GENPARAM (1101 to 1103) went from version 1 to 2.
  EXPECT_EQ(
      db->QueryValue(
          "SELECT CAST(LIST(K_ID || ':' || K_VERSION) AS VARCHAR(100)) FROM (SELECT K_ID, K_VERSION FROM K "
          "WHERE K_ID BETWEEN 1101 AND 1103 ORDER BY K_ID)"),
      "1101:2,1102:2,1103:2");
  // An empty path makes both calls do nothing, without an exception.
  DoGAP(DataMod(), "");
  DoPushMissingODRIM(DataMod(), "");
  EXPECT_EQ(db->Attachments(), 0);
}

TEST(ReplicationHealthTest, AnErrorAfterSomeRowsRollsBackTheWholeRun) {
  // The procedure writes and returns one row, then fails on the next fetch:
  // the row written before the failure must not stay.
  auto db = NewDatamodDb(
      "CREATE EXCEPTION KOVA_TEST_FAILURE 'gap repair failed';\n"
      "SET TERM ^ ;\n"
      "ALTER PROCEDURE KOVA_DO_GAP (ADO INTEGER) RETURNS (START_ID BIGINT, END_ID BIGINT) AS\n"
      "BEGIN\n"
      "  INSERT INTO SYM_DATA_GAP (START_ID, END_ID, STATUS, CREATE_TIME, LAST_UPDATE_HOSTNAME, "
      "LAST_UPDATE_TIME)\n"
      "    VALUES (100, 101, 'GP', CURRENT_TIMESTAMP, 'kova', CURRENT_TIMESTAMP);\n"
      "  START_ID = 100; END_ID = 101; SUSPEND;\n"
      "  EXCEPTION KOVA_TEST_FAILURE;\n"
      "END^\n"
      "SET TERM ; ^\n");
  try {
    DoGAP(DataMod(), db->Path());
    FAIL() << "no error";
  } catch (const DatabaseError& e) {
    // The server's own exception text has to survive in what(), which a bare check of the
    // exception type would not show.
    EXPECT_NE(std::string(e.what()).find("gap repair failed"), std::string::npos) << e.what();
  }
  // A commit after the first fetched row would leave the 100-101 entry behind and give 1 here.
  EXPECT_EQ(db->QueryValue("SELECT COUNT(*) FROM SYM_DATA_GAP"), "0");
  EXPECT_EQ(db->Attachments(), 0);
}

}  // namespace
}  // namespace kova
