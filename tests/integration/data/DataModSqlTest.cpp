// SetLines on a query that is still open: the rows and the prepared statement
// of the old text go, so neither is read under the new text and the tables
// of the old one are free to be dropped.
#include "data/DataModSql.h"

#include <gtest/gtest.h>

#include "data/uDataMod.h"
#include "support/FirebirdTestDb.h"

namespace kova {
namespace {

using test::FirebirdTestDb;

TEST(DataModSqlTest, SetLinesClosesAnOpenQueryFirst) {
  FirebirdTestDb db;
  auto conn = DataMod().getNewConnexion(db.Ref());
  auto ddl = DataMod().getNewQuery(*conn);
  SetSql(*ddl, "CREATE TABLE KOVA_SETLINES (ID INTEGER)");
  ddl->ExecSQL();
  SetSql(*ddl, "INSERT INTO KOVA_SETLINES (ID) VALUES (7)");
  ddl->ExecSQL();

  auto q = DataMod().getNewQuery(*conn);
  SetLines(*q, {"SELECT ID FROM KOVA_SETLINES"});
  q->Open();
  ASSERT_TRUE(q->Active());
  ASSERT_EQ(q->RecordCount(), 1);

  SetLines(*q, {"SELECT 1 FROM RDB$DATABASE"});
  EXPECT_FALSE(q->Active());
  EXPECT_TRUE(q->Eof());
  EXPECT_EQ(q->FieldCount(), 0);

  SetSql(*ddl, "DROP TABLE KOVA_SETLINES");
  EXPECT_NO_THROW(ddl->ExecSQL());

  q->Open();
  ASSERT_EQ(q->RecordCount(), 1);
  EXPECT_EQ(q->Fields(0).AsInteger(), 1);
}

}  // namespace
}  // namespace kova
