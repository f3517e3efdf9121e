// The client layer against the real server: queries, parameters, types,
// row updates, transactions, errors and attachments.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "data/FDConnection.h"
#include "data/uDataMod.h"
#include "platform/Error.h"
#include "platform/UiBridge.h"
#include "split/uSplit.h"
#include "support/FirebirdTestDb.h"

namespace kova {
namespace {

using test::FirebirdTestDb;

// Checks connections, queries, transactions and the script executor obtained from DataMod()
// against real Firebird databases. A test creates a FirebirdTestDb, opens a connection on its
// Ref(), then binds a query to that connection and optionally to an explicit transaction. Results
// are read back through the query's fields, or through db.QueryValue, which works outside the
// tested connection and so sees committed data. Attachments are counted twice, by the server in
// db.Attachments() and by this process in OpenAttachments(). An attachment lasts until its
// connection object is freed, so several tests free objects by scope or reset() before counting.
TEST(FDQueryTest, OpensASelectWithNamedParametersAndReadsTypedFields) {
  FirebirdTestDb db;
  auto conn = DataMod().getNewConnexion(db.Ref());
  auto q = DataMod().getNewQuery(*conn);
  q->SQL.Add("SELECT BAS_ID, BAS_SENDER, BAS_GUID FROM GENBASES");
  // The parameter scan has to skip SQL comments, otherwise NOTAPARAM would join the expected
  // names. The lines must also be joined with a line break: the comment runs to the end of its
  // line and would swallow the ORDER BY added next.
  q->SQL.Add(" WHERE BAS_IDENT = :IDENT OR BAS_IDENT = :ident2 -- :NOTAPARAM");
  q->SQL.Add(" ORDER BY BAS_ID");
  EXPECT_EQ(q->ParamNames(), (std::vector<std::string>{"IDENT", "ident2"}));
  // Names keep the spelling of the SQL text in ParamNames(), but lookups ignore case: "ident"
  // finds IDENT and "IDENT2" finds ident2.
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
  EXPECT_EQ(db.Attachments(), 1);   // the connection stays until freed
  EXPECT_EQ(OpenAttachments(), 1);  // as this process counts it
  q.reset();
  conn.reset();
  EXPECT_EQ(db.Attachments(), 0);
  EXPECT_EQ(OpenAttachments(), 0);
}

TEST(FDQueryTest, ServerErrorsCarryTheServerMessageAndLeaveNoAttachment) {
  FirebirdTestDb db;
  {
    // The connection and query live in an inner block so that both are destroyed before the
    // attachment count that follows it.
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
    // A failed Open leaves the query inactive, not half open.
    EXPECT_FALSE(q->Active());
  }
  EXPECT_EQ(db.Attachments(), 0);
}

TEST(FDQueryTest, PostWritesOnlyTheChangedColumnsOfTheRowByItsKey) {
  FirebirdTestDb db;
  // Taken before the edit so that the untouched column can be compared as text afterwards. A Post
  // that rewrote the whole row could alter this floating-point value.
  const std::string floatBefore = db.QueryValue("SELECT PRM_FLOAT FROM GENPARAM WHERE PRM_ID = 1101");
  {
    auto conn = DataMod().getNewConnexion(db.Ref());
    auto q = DataMod().getNewQuery(*conn);
    // The join puts columns of both GENPARAM and K in the result, so Post has to work out which
    // table the edited columns belong to and address the row by that table's key.
    q->SQL.Add("SELECT * FROM GENPARAM JOIN K ON K_ID = PRM_ID WHERE PRM_TYPE = 80 ORDER BY PRM_ID");
    q->Open();
    ASSERT_EQ(q->RecordCount(), 3);
    // Setting a field requires a preceding Edit(). Without one the setter throws and the row keeps
    // its value.
    EXPECT_THROW(q->FieldByName("PRM_INTEGER").SetAsInteger(1), Error);  // not in edit mode
    q->Edit();
    q->FieldByName("PRM_INTEGER").SetAsInteger(2500);
    q->FieldByName("PRM_STRING").Clear();
    EXPECT_EQ(q->FieldByName("PRM_INTEGER").AsInteger(), 2500);  // the edited value reads back
    q->Post();
    EXPECT_FALSE(q->Editing());
    EXPECT_EQ(q->FieldByName("PRM_INTEGER").AsInteger(), 2500);
    // Moves on to row 1102, whose edit is then cancelled. The stored value 2000 checked at the end
    // shows that the 7 never reached the table.
    q->Next();
    q->Edit();
    q->FieldByName("PRM_INTEGER").SetAsInteger(7);
    q->Cancel();  // nothing written
  }
  EXPECT_EQ(db.QueryValue("SELECT PRM_INTEGER FROM GENPARAM WHERE PRM_ID = 1101"), "2500");
  // Clear() followed by Post stores a real NULL, which QueryValue shows as "<null>", not an empty
  // string.
  EXPECT_EQ(db.QueryValue("SELECT PRM_STRING FROM GENPARAM WHERE PRM_ID = 1101"), "<null>");
  EXPECT_EQ(db.QueryValue("SELECT PRM_FLOAT FROM GENPARAM WHERE PRM_ID = 1101"), floatBefore);
  EXPECT_EQ(db.QueryValue("SELECT PRM_INTEGER FROM GENPARAM WHERE PRM_ID = 1102"), "2000");
  EXPECT_EQ(db.Attachments(), 0);
}

TEST(FDQueryTest, PostFailsWhenTheRowIsGone) {
  FirebirdTestDb db;
  auto conn = DataMod().getNewConnexion(db.Ref());
  auto q = DataMod().getNewQuery(*conn);
  q->SQL.Add("SELECT * FROM GENPARAM WHERE PRM_ID = :ID");
  q->ParamByName("ID").SetAsInteger(1102);
  q->Open();
  // The row disappears after it was fetched. The query still holds its copy, so Edit and the
  // setter work, and the loss surfaces at Post, whose update finds no row to change.
  db.RunSql("DELETE FROM GENPARAM WHERE PRM_ID = 1102;");
  q->Edit();
  q->FieldByName("PRM_INTEGER").SetAsInteger(1);
  EXPECT_THROW(q->Post(), DatabaseError);
}

// Tables without a primary key: the row is written through its RDB$DB_KEY,
// found again by a unique index or, without one, by its exact values.
struct NoKeyCase {
  const char* name;
  const char* table;       // CREATE TABLE, index and rows
  const char* select;      // the query edited (its first row)
  const char* between;     // run by another attachment between Open and Post
  bool written;            // Post succeeds
  const char* afterwards;  // SELECT LIST(...) of the table afterwards
};

// The fixture has no state of its own. Each NoKeyCase supplies the table, the query and the
// expected outcome for the single test body below.
class PostWithoutPrimaryKey : public ::testing::TestWithParam<NoKeyCase> {};

// Builds the table of the case, opens the query on its first row, lets another attachment
// interfere if the case asks for it, then edits B and posts. The table contents are compared
// afterwards in both outcomes, so a refused Post must also leave the other rows as they were.
TEST_P(PostWithoutPrimaryKey, WritesExactlyTheRowReadOrNothing) {
  const NoKeyCase& c = GetParam();
  FirebirdTestDb db(FirebirdTestDb::Content::kEmpty, c.table);
  {
    auto conn = DataMod().getNewConnexion(db.Ref());
    auto q = DataMod().getNewQuery(*conn);
    q->SQL.Add(c.select);
    q->Open();
    ASSERT_FALSE(q->Eof());
    // An empty string means no interference, so the script is run only when its first character is
    // not the terminator.
    if (*c.between) db.RunSql(c.between);
    q->Edit();
    q->FieldByName("B").SetAsString("new");
    if (c.written) {
      q->Post();
      // Exactly one row must be reported. Updating two look-alike rows would be as wrong as
      // updating none.
      EXPECT_EQ(q->RowsAffected(), 1);
    } else {
      EXPECT_THROW(q->Post(), Error);
    }
  }
  // Folds the table into one text that does not depend on physical row order. Rows (NULL,'x'),
  // (1,'x') and (1,'new') give "-:x 1:new 1:x": the null A becomes "-" and sorts first, then B
  // orders equal values of A. LIST returns a blob, hence the cast.
  EXPECT_EQ(db.QueryValue("SELECT CAST(LIST(COALESCE(A, '-') || ':' || B, ' ') AS VARCHAR(200)) FROM "
                          "(SELECT A, B FROM T ORDER BY A NULLS FIRST, B)"),
            c.afterwards);
  EXPECT_EQ(db.Attachments(), 0);
}

// With a unique index the row is found by A alone, so changing C from 0 to 5 meanwhile does not
// stop the Post. Without an index the values read must match exactly one row: two rows (1,'x') are
// ambiguous, and a row whose A went from 1 to 2 no longer matches, so both are refused. In the
// last case B is the sole value known, and 'y' is enough because the other row holds 'x'.
INSTANTIATE_TEST_SUITE_P(
    Tables, PostWithoutPrimaryKey,
    ::testing::Values(
        NoKeyCase{"unique index",
                  "CREATE TABLE T (A INTEGER, B VARCHAR(10), F DOUBLE PRECISION);\n"
                  "CREATE UNIQUE INDEX T_A ON T (A);\nCOMMIT;\n"
                  "INSERT INTO T VALUES (1, 'x', 0.1);\nINSERT INTO T VALUES (2, 'x', 0.1);\n",
                  "SELECT * FROM T WHERE A = 2", "", true, "1:x 2:new"},
        NoKeyCase{"unique index, other columns changed meanwhile",
                  "CREATE TABLE T (A INTEGER, B VARCHAR(10), C INTEGER);\n"
                  "CREATE UNIQUE INDEX T_A ON T (A);\nCOMMIT;\nINSERT INTO T VALUES (1, 'x', 0);\n",
                  "SELECT * FROM T", "UPDATE T SET C = 5;", true, "1:new"},
        NoKeyCase{
            "no key, rows told apart by their values",
            "CREATE TABLE T (A INTEGER, B VARCHAR(10), D DATE);\nCOMMIT;\n"
            "INSERT INTO T VALUES (1, 'x', '2024-03-05');\nINSERT INTO T VALUES (1, 'x', '2024-03-06');\n"
            "INSERT INTO T VALUES (NULL, 'x', NULL);\n",
            "SELECT * FROM T WHERE D = '2024-03-06'", "", true, "-:x 1:new 1:x"},
        NoKeyCase{"no key, a null located",
                  "CREATE TABLE T (A INTEGER, B VARCHAR(10));\nCOMMIT;\n"
                  "INSERT INTO T VALUES (NULL, 'x');\nINSERT INTO T VALUES (1, 'x');\n",
                  "SELECT * FROM T WHERE A IS NULL", "", true, "-:new 1:x"},
        NoKeyCase{"no key, two identical rows",
                  "CREATE TABLE T (A INTEGER, B VARCHAR(10));\nCOMMIT;\n"
                  "INSERT INTO T VALUES (1, 'x');\nINSERT INTO T VALUES (1, 'x');\n",
                  "SELECT * FROM T", "", false, "1:x 1:x"},
        NoKeyCase{"no key, row changed since read",
                  "CREATE TABLE T (A INTEGER, B VARCHAR(10));\nCOMMIT;\n"
                  "INSERT INTO T VALUES (1, 'x');\n",
                  "SELECT * FROM T", "UPDATE T SET A = 2;", false, "2:x"},
        NoKeyCase{"no key, row deleted since read",
                  "CREATE TABLE T (A INTEGER, B VARCHAR(10));\nCOMMIT;\n"
                  "INSERT INTO T VALUES (1, 'x');\nINSERT INTO T VALUES (2, 'y');\n",
                  "SELECT * FROM T WHERE A = 1", "DELETE FROM T WHERE A = 1;", false, "2:y"},
        NoKeyCase{"no key, only the changed column in the result",
                  "CREATE TABLE T (A INTEGER, B VARCHAR(10));\nCOMMIT;\n"
                  "INSERT INTO T VALUES (1, 'x');\nINSERT INTO T VALUES (2, 'y');\n",
                  "SELECT B FROM T WHERE A = 2", "", true, "1:x 2:new"}),
    [](const auto& info) {
      // GoogleTest accepts only letters, digits and underscores in parameter names, so everything
      // else is replaced: "no key, a null located" becomes "no_key__a_null_located". The results
      // must stay distinct between cases.
      std::string name = info.param.name;
      for (char& ch : name)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

TEST(FDQueryTest, PostWithoutKeyRunsInsideTheExplicitTransaction) {
  FirebirdTestDb db(FirebirdTestDb::Content::kEmpty,
                    "CREATE TABLE T (A INTEGER, B VARCHAR(10));\nCOMMIT;\nINSERT INTO T VALUES (1, 'x');\n");
  {
    auto conn = DataMod().getNewConnexion(db.Ref());
    TFDTransaction tra(*conn);
    tra.StartTransaction();
    // The query is bound to the explicit transaction, so both locating the row and updating it
    // must run inside it. If Post used and committed a transaction of its own, the rollback could
    // not undo it and the final check would read "y" instead of "x".
    auto q = DataMod().getNewQuery(*conn, &tra);
    q->SQL.Add("SELECT * FROM T");
    q->Open();
    q->Edit();
    q->FieldByName("B").SetAsString("y");
    q->Post();
    tra.Rollback();
  }
  EXPECT_EQ(db.QueryValue("SELECT B FROM T"), "x");
}

TEST(FDQueryTest, AnExplicitTransactionCommitsOrRollsBackTogether) {
  FirebirdTestDb db;
  auto conn = DataMod().getNewConnexion(db.Ref());
  {
    TFDTransaction tra(*conn);
    auto q = DataMod().getNewQuery(*conn, &tra);
    q->SQL.Add("UPDATE GENBASES SET BAS_NOM = 'X' WHERE BAS_ID = :ID");
    // A query given an explicit transaction does not start it itself. Executing before
    // StartTransaction() throws.
    EXPECT_THROW(q->ExecSQL(), Error);  // not started
    tra.StartTransaction();
    q->ParamByName("ID").SetAsInteger(1002);
    q->ExecSQL();
    q->ParamByName("ID").SetAsInteger(1003);
    q->ExecSQL();
    // Undoes the updates of 1002 and 1003 together. The same transaction object is then started
    // again for 1004, so the final count of rows named 'X' is 1, not 3.
    tra.Rollback();
    tra.StartTransaction();
    q->ParamByName("ID").SetAsInteger(1004);
    q->ExecSQL();
    tra.Commit();
    EXPECT_FALSE(tra.Active());
  }
  EXPECT_EQ(db.QueryValue("SELECT COUNT(*) FROM GENBASES WHERE BAS_NOM = 'X'"), "1");
  EXPECT_EQ(db.QueryValue("SELECT BAS_NOM FROM GENBASES WHERE BAS_ID = 1004"), "X");
  {
    // An active transaction is rolled back when the connection is freed.
    TFDTransaction tra(*conn);
    auto q = DataMod().getNewQuery(*conn, &tra);
    tra.StartTransaction();
    q->SQL.Add("DELETE FROM SYM_DATA");
    q->ExecSQL();
    // The query goes first, then the connection, while the transaction object is still in scope.
    // Freeing the connection must roll back the delete and mark the transaction inactive, because
    // its own destructor runs later, when the connection no longer exists.
    q.reset();
    conn.reset();
    EXPECT_FALSE(tra.Active());
  }
  EXPECT_EQ(db.QueryValue("SELECT COUNT(*) FROM SYM_DATA"), "3");
  EXPECT_EQ(db.Attachments(), 0);
}

TEST(FDQueryTest, TheScriptExecutorRunsAProcedureDefinitionWholeAndItsDropAfterUse) {
  FirebirdTestDb db;
  auto conn = DataMod().getNewConnexion(db.Ref());
  auto q = DataMod().getNewQuery(*conn);
  auto script = DataMod().getNewScript(*conn);
  // The body contains several semicolons and a colon variable, :X. The executor must send the text
  // whole, without splitting at the inner semicolons or treating :X as a query parameter. The
  // leading line break and the final semicolon are part of what it has to accept.
  const std::string definition =
      "\r\nCREATE PROCEDURE COUNT_SITES (MINIDENT INTEGER)\r\nRETURNS (N INTEGER)\r\nAS\r\n"
      "DECLARE VARIABLE X VARCHAR(10);\r\nBEGIN\r\n  N = 0;\r\n"
      "  FOR SELECT BAS_IDENT FROM GENBASES WHERE BAS_IDENT <> '' INTO :X DO\r\n"
      "    IF (CAST(X AS INTEGER) >= MINIDENT) THEN N = N + 1;\r\n  SUSPEND;\r\nEND;\r\n";
  script->ValidateStatement(definition);
  script->ExecuteStatement(definition);
  q->SQL.Add("SELECT * FROM COUNT_SITES(2);");
  q->Prepare();
  q->Open();
  EXPECT_EQ(q->FieldByName("N").AsInteger(), 6);  // sites 2, 3, 4, 5, 9 and 10
  // Closed before the drop, since Firebird refuses to drop an object that is still in use.
  q->Close();
  script->ExecuteStatement("DROP PROCEDURE COUNT_SITES;");
  EXPECT_EQ(db.QueryValue("SELECT COUNT(*) FROM RDB$PROCEDURES WHERE RDB$PROCEDURE_NAME = 'COUNT_SITES'"),
            "0");

  script->ExecuteStatement("DELETE FROM SYM_DATA_EVENT;");
  try {
    // Fails after the delete above has succeeded. Each statement is committed on its own, so the
    // error does not bring back the rows of SYM_DATA_EVENT.
    script->ExecuteStatement("DELETE FROM SYM_NO_SUCH_TABLE;");
    FAIL() << "no error";
  } catch (const DatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("SYM_NO_SUCH_TABLE"), std::string::npos) << e.what();
  }
  EXPECT_EQ(db.QueryValue("SELECT COUNT(*) FROM SYM_DATA_EVENT"), "0");  // committed before the failure
  script->ExecuteStatement("SET GENERATOR GEN_SYM_DATA_DATA_ID TO 0;");
  // GEN_ID with a step of 0 reads the generator without advancing it.
  EXPECT_EQ(db.QueryValue("SELECT GEN_ID(GEN_SYM_DATA_DATA_ID, 0) FROM RDB$DATABASE"), "0");
}

TEST(FDQueryTest, BadInputSurfacesAsErrorsWithTheServerMessageAndNoAttachmentLeft) {
  FirebirdTestDb db;
  // Pairs an action that must fail with a fragment of the message expected. A fragment is enough,
  // since the full server text also carries details such as paths and positions.
  struct Case {
    const char* name;
    std::function<void()> run;
    const char* message;
  };
  const Case cases[] = {
      {"wrong path",
       [&] {
         auto conn = DataMod().getNewConnexion(SysdbaRef(FirebirdTestDb::Folder() + "/missing/none.fdb"));
         auto q = DataMod().getNewQuery(*conn);
         q->SQL.Add("SELECT 1 FROM RDB$DATABASE");
         q->Open();
       },
       "I/O error"},
      {"refused login",
       [&] {
         // Builds the parameters by hand to pass credentials that differ from those of the
         // reference, which DataMod() offers no place for in the calls used here.
         TFDConnectionParams params;
         params.Database = db.Path();
         params.UserName = "SYSDBA";
         params.Password = "not-the-password";
         TFDConnection conn(SysdbaRef(db.Path()), params);
         conn.Open();
       },
       "user name and password are not defined"},
      {"failed cast",
       [&] {
         auto conn = DataMod().getNewConnexion(db.Ref());
         auto q = DataMod().getNewQuery(*conn);
         q->SQL.Add("SELECT CAST(BAS_NOM AS INTEGER) FROM GENBASES WHERE BAS_ID = 1002");
         q->Open();
       },
       "conversion error"},
      {"syntax",
       [&] {
         auto conn = DataMod().getNewConnexion(db.Ref());
         // Runs a statement straight on the connection, with no query object and no explicit Open
         // before it.
         conn->ExecSQL("SELEKT 1 FROM RDB$DATABASE");
       },
       "Token unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      // The connections and queries are locals of the lambda, so they are already destroyed when
      // the catch block or the counts below run. ADD_FAILURE, unlike FAIL, lets the remaining
      // cases continue.
      c.run();
      ADD_FAILURE() << "no error";
    } catch (const DatabaseError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      // The rejected password must not leak into the error text.
      EXPECT_EQ(std::string(e.what()).find("not-the-password"), std::string::npos);
    }
    EXPECT_EQ(db.Attachments(), 0);
    EXPECT_EQ(OpenAttachments(), 0);  // a refused attachment is not counted
  }
}

TEST(FDQueryTest, AQueryOutlivingItsConnectionFailsCleanly) {
  FirebirdTestDb db;
  auto conn = DataMod().getNewConnexion(db.Ref());
  auto q = DataMod().getNewQuery(*conn);
  q->SQL.Add("SELECT COUNT(*) FROM GENBASES");
  q->Open();
  EXPECT_EQ(q->Fields(0).AsInteger(), 9);
  conn.reset();
  EXPECT_EQ(q->Fields(0).AsInteger(), 9);  // fetched rows stay readable
  // Keeps a handle to the field across the next Open. That Open fails because the connection is
  // gone, yet it still discards the old rows, so the handle must throw instead of reading released
  // data.
  TFDField field = q->Fields(0);
  EXPECT_THROW(q->Open(), DatabaseError);
  EXPECT_THROW(field.AsString(), Error);  // a handle kept across a new Open
  EXPECT_THROW(field.FieldName(), Error);
  q.reset();
  EXPECT_EQ(db.Attachments(), 0);
}

TEST(FDQueryTest, TheAttachmentCountSeesEveryUserAttachmentOursIncluded) {
  FirebirdTestDb db;
  auto other = DataMod().getNewConnexion(db.Ref());
  // Opened explicitly because an attachment exists only once the connection is open, and this one
  // runs no query that would open it.
  other->Open();
  auto conn = DataMod().getNewConnexion(db.Ref());
  auto q = DataMod().getNewQuery(*conn);
  q->SQL.Add(TDataMod::kAttachmentsSQL);
  q->Open();
  int count = 0;
  for (; !q->Eof(); q->Next()) ++count;
  EXPECT_EQ(count, 2);
}

// The count a run shows at its start is that statement's: the server's own
// attachments (its cache writer, its garbage collector) are not the users'.
TEST(FDQueryTest, TheRunShowsTheUserAttachmentCount) {
  FirebirdTestDb db;
  auto other = DataMod().getNewConnexion(db.Ref());
  other->Open();
  auto q = DataMod().getNewQuery(*other);
  // Checks the precondition of this test: unless the server has attachments of its own, a count of
  // 2 would not prove that they are left out.
  q->SQL.Add("SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$SYSTEM_FLAG <> 0");
  q->Open();
  ASSERT_GT(q->Fields(0).AsInteger(), 0) << "the server shows no attachment of its own";
  q->Close();
  DirectUiBridge bridge;
  std::vector<std::string> statuses;
  TSplitThread thread(
      true, [&](const std::string& s) { statuses.push_back(s); }, nullptr, nullptr, bridge);
  thread.set_sORIGINE_IB(db.Path());
  // The step is called directly on the test's thread, so its status text is already in the vector
  // when the call returns. Closing the query did not close `other`, hence the 2.
  thread.Etape_Connexions();
  // `other` and the step's own attachment.
  EXPECT_EQ(statuses, std::vector<std::string>{"Connexions sur la base de données : 2"});
}

}  // namespace
}  // namespace kova
