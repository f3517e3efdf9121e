// The client layer against the real server: queries, parameters, types,
// row updates, transactions, errors and attachments.
#include <gtest/gtest.h>

#include "data/uDataMod.h"
#include "platform/Error.h"
#include "support/FirebirdTestDb.h"

namespace kova {
namespace {

using test::FirebirdTestDb;

TEST(FDQueryTest, OpensASelectWithNamedParametersAndReadsTypedFields) {
  FirebirdTestDb db;
  auto conn = DataMod().getNewConnexion(db.Ref());
  auto q = DataMod().getNewQuery(*conn);
  q->SQL.Add("SELECT BAS_ID, BAS_SENDER, BAS_GUID FROM GENBASES");
  q->SQL.Add(" WHERE BAS_IDENT = :IDENT OR BAS_IDENT = :ident2 -- :NOTAPARAM");
  q->SQL.Add(" ORDER BY BAS_ID");
  EXPECT_EQ(q->ParamNames(), (std::vector<std::string>{"IDENT", "ident2"}));
  q->ParamByName("ident").SetAsString("1");
  q->ParamByName("IDENT2").SetAsInteger(2);
  q->Open();
  ASSERT_EQ(q->RecordCount(), 2);
  EXPECT_EQ(q->FieldByName("bas_id").AsInteger(), 1002);
  EXPECT_EQ(q->FieldByName("BAS_SENDER").AsString(), "MAG01");
  EXPECT_EQ(q->Fields(0).DataType(), TFieldType::ftInteger);
  EXPECT_EQ(q->FieldName(1), "BAS_SENDER");
  q->Next();
  EXPECT_EQ(q->FieldByName("BAS_SENDER").AsString(), "MAG02");
  q->Next();
  EXPECT_TRUE(q->Eof());
  q->Close();
  EXPECT_EQ(db.Attachments(), 1);  // the connection stays until freed
  q.reset();
  conn.reset();
  EXPECT_EQ(db.Attachments(), 0);
}

TEST(FDQueryTest, ServerErrorsCarryTheServerMessageAndLeaveNoAttachment) {
  FirebirdTestDb db;
  {
    auto conn = DataMod().getNewConnexion(db.Ref());
    auto q = DataMod().getNewQuery(*conn);
    q->SQL.Add("SELECT * FROM NO_SUCH_TABLE");
    try {
      q->Open();
      FAIL() << "no error";
    } catch (const DatabaseError& e) {
      EXPECT_NE(std::string(e.what()).find("NO_SUCH_TABLE"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("Table unknown"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(q->Active());
  }
  EXPECT_EQ(db.Attachments(), 0);
}

}  // namespace
}  // namespace kova
