// Script execution against the real server.
#include "data/ScriptExecution.h"

#include <gtest/gtest.h>

#include "DatamodTestDb.h"
#include "platform/Error.h"
#include "platform/Settings.h"

namespace kova {
namespace {

using test::FirebirdTestDb;
using Lines = std::vector<std::string>;

std::string T1Values(const FirebirdTestDb& db) {
  return db.QueryValue("SELECT CAST(LIST(A, ',') AS VARCHAR(100)) FROM (SELECT A FROM T1 ORDER BY A)");
}

TEST(ScriptExecutionTest, RunsEachCaretBlockAndGoesOnAfterAFailingOne) {
  FirebirdTestDb db(FirebirdTestDb::Content::kSchema);
  const Lines script{
      "CREATE TABLE T1 (A INTEGER);", "^",
      // A procedure definition: its body's ";" do not cut it.
      "CREATE PROCEDURE P1 AS", "DECLARE VARIABLE V INTEGER = 1;", "BEGIN", "  INSERT INTO T1 VALUES (:V);",
      "END;", "^", "EXECUTE PROCEDURE P1;", "^",
      // Fails at its second statement: the first stays, the third never runs.
      "INSERT INTO T1 VALUES (2);", "INSERT INTO NO_SUCH_TABLE VALUES (3);", "INSERT INTO T1 VALUES (4);",
      "^",
      "INSERT INTO T1 VALUES (50) ^",  // "^" not first: the line is dropped
      "INSERT INTO T1 VALUES (5);", "COMMIT;", "^",
      // A text never closed: nothing of the block runs.
      "INSERT INTO T1 VALUES (6);", "INSERT INTO T1 VALUES ('7);", "^",
      "INSERT INTO T1 VALUES (8);",  // no closing "^": never runs
  };
  EXPECT_FALSE(ExecuteScript(DataMod(), db.Path(), script));
  EXPECT_EQ(T1Values(db), "1,2,5");
  EXPECT_EQ(db.Attachments(), 0);
}

TEST(ScriptExecutionTest, SucceedsWhenEveryClosedBlockRuns) {
  FirebirdTestDb db(FirebirdTestDb::Content::kSchemaAndData);
  const Lines script{"CREATE TABLE T1 (A INTEGER);",
                     "^",
                     "  execute procedure SM_CREER_PARAM 80, 9, 'Essai', 'l''essai', 3, 2.5, 0, 0;  ",
                     "^",
                     "INSERT INTO T1 SELECT PRM_INTEGER FROM GENPARAM WHERE PRM_TYPE = 80 AND PRM_CODE = 9;",
                     "^",
                     "this is not SQL and is never run"};
  EXPECT_TRUE(ExecuteScript(DataMod(), db.Path(), script));
  EXPECT_EQ(T1Values(db), "3");
  EXPECT_EQ(db.QueryValue("SELECT PRM_STRING FROM GENPARAM WHERE PRM_TYPE = 80 AND PRM_CODE = 9"), "l'essai");
  EXPECT_TRUE(ExecuteScript(DataMod(), "", {"garbage", "^"}));
  EXPECT_TRUE(ExecuteScript(DataMod(), db.Path(), {}));
  // Unreachable database: each block fails.
  EXPECT_FALSE(ExecuteScript(DataMod(), db.Path() + ".missing", {"SELECT 1 FROM RDB$DATABASE;", "^"}));
  EXPECT_EQ(db.Attachments(), 0);
}

}  // namespace
}  // namespace kova
