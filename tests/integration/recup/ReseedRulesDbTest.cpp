// The reseeding rules against the real Firebird server: for each rule, a table
// of cases (rows in scanned tables, a range file section, the store) and the
// value TraiteGenerateur computes with the database's own functions.
#include <gtest/gtest.h>

#include "data/uDataMod.h"
#include "platform/Error.h"
#include "platform/IniFile.h"
#include "split/RecupScanQuery.h"
#include "split/SharedScans.h"
#include "split/TraiteGenerateur.h"
#include "support/FirebirdTestDb.h"
#include "support/TestSupport.h"

namespace kova {
namespace {

using test::FirebirdTestDb;

// Tables of this test only: numbers, big numbers, texts, and TAB_A.
const char* const kTables =
    "CREATE TABLE RNUM (ID INTEGER, GRP INTEGER);\n"
    "CREATE TABLE RNUM2 (ID INTEGER);\n"
    "CREATE TABLE REMPTY (ID INTEGER);\n"
    "CREATE TABLE RBIG (V BIGINT, GRP INTEGER);\n"
    "CREATE TABLE RTXT (S VARCHAR(40), GRP INTEGER);\n"
    "CREATE TABLE TAB_A (COL_A INTEGER, COL_B INTEGER);\n";
// Fill empties these tables before each case. REMPTY is absent because no case inserts into it. A
// new table that receives rows has to be listed here too, or its rows would still be there for the
// cases that follow.
const char* const kScanned[] = {"RNUM", "RNUM2", "RBIG", "RTXT", "TAB_A"};

// One line of the rule tables. Compute turns rows into table content and section into the range
// file, then passes store and plage to TraiteGenerateur, whose result is compared with expected.
struct RuleCase {
  const char* name;
  std::vector<std::string> rows;  // INSERT statements
  std::string section;            // keys of section [GEN], one per line
  int32_t store;
  // Only the rule 1 cases give a range, in millions: "[12M-13M]" and "12-13" both stand for
  // 12000000 to 13000000. The others pass an empty text.
  const char* plage;
  int32_t expected;
};

// The database and the connection belong to the whole suite, while the folder with the range file
// is made anew for each test. Cases stay independent because Fill replaces all rows before each
// computation.
class ReseedRules : public ::testing::Test {
 protected:
  // One database and one connection for every case (attaching costs more
  // than a case).
  static void SetUpTestSuite() {
    db_ = new FirebirdTestDb(FirebirdTestDb::Content::kSchema, kTables);
    // release() hands the connection over to the suite, which has to delete it itself in
    // TearDownTestSuite.
    connection_ = DataMod().getNewConnexion(db_->Ref()).release();
  }
  static void TearDownTestSuite() {
    // The connection goes first, since it is attached to the database that the next line gives up.
    delete connection_;
    delete db_;
  }

  // Replaces the rows of the scanned tables in one transaction.
  static void Fill(const std::vector<std::string>& rows) {
    TFDTransaction transaction(*connection_);
    transaction.StartTransaction();
    // The query is tied to this transaction, so the deletions and insertions take effect together
    // at Commit. Without the commit, the scans, which run outside this transaction, would not see
    // the new rows.
    auto query = DataMod().getNewQuery(*connection_, &transaction);
    std::vector<std::string> statements;
    for (const char* table : kScanned) statements.push_back(std::string("DELETE FROM ") + table);
    // The deletions stand ahead of the case's insertions, otherwise the new rows would be wiped as
    // well.
    statements.insert(statements.end(), rows.begin(), rows.end());
    for (const std::string& sql : statements) {
      // The same query object serves every statement, and Add appends to the text already there.
      query->SQL.Clear();
      query->SQL.Add(sql);
      query->ExecSQL();
    }
    transaction.Commit();
  }

  // Each case in turn on the same database (one process per group keeps the
  // database set-up to one per group when ctest runs each test apart).
  void Check(const std::vector<RuleCase>& cases) {
    // EXPECT rather than ASSERT: a wrong value is reported under the case's name and the remaining
    // cases still run.
    for (const RuleCase& c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(Compute(c), c.expected);
    }
  }

  // Computes the value twice, first with the store's own statements, then through scans prepared
  // for several stores at once, and returns the first. A difference between the two ways is
  // reported here, a difference from the expected value in Check.
  int32_t Compute(const RuleCase& c) {
    Fill(c.rows);
    // The file is overwritten for each case. The section name must be the generator name given to
    // Prepare and TraiteGenerateur below.
    test::WriteFile(dir_ / "recupbase.ini", "[GEN]\r\n" + c.section);
    IniFile ini(dir_ / "recupbase.ini");
    auto query = DataMod().getNewQuery(*connection_);
    RecupScanQuery scan(*query);
    int32_t value = TraiteGenerateur(scan, c.store, c.plage, "GEN", ini);
    EXPECT_FALSE(query->Active());  // left closed after each scan
    // The same value when the scans are shared with other stores of a run.
    SharedScans shared;
    // Stores 7 and 13 join the case's own store so that there is something to share. In
    // Rule9OtherStoreLength the case's store is itself 7, so that number is listed twice, with the
    // ranges "" and "[7M-8M]". For a case with [12M-13M], the value 13000000 lies in the ranges of
    // both store 12 and store 13.
    const SharedScans::Outcome outcome = shared.Prepare(
        scan, [&scan](const std::string& sql) { return scan.RowValues(sql); },
        {{c.store, c.plage}, {7, "[7M-8M]"}, {13, "[13M-14M]"}}, {"GEN"}, ini);
    // This is expected even of the cases whose tables or columns the server refuses, such as
    // RefusedScanThenAGoodOne.
    EXPECT_EQ(outcome.notShared, "");
    SharedScanQuery sharing(scan, shared);
    EXPECT_EQ(TraiteGenerateur(sharing, c.store, c.plage, "GEN", ini), value) << "shared scans";
    EXPECT_FALSE(query->Active());
    return value;
  }

  static inline FirebirdTestDb* db_ = nullptr;
  static inline TFDConnection* connection_ = nullptr;
  test::TempDir dir_;
};

// The group defaults to 0, so a row made without one is left out by a condition such as GRP = 1.
std::string Num(int64_t id, int grp = 0) {
  return "INSERT INTO RNUM VALUES (" + std::to_string(id) + ", " + std::to_string(grp) + ")";
}
// The value is put into the statement as written, without quotes, which keeps long numbers such as
// 2005001234567 readable in the cases.
std::string Big(const char* v, int grp = 0) {
  return std::string("INSERT INTO RBIG VALUES (") + v + ", " + std::to_string(grp) + ")";
}
// Apostrophes are doubled for the SQL literal: 12-77O'K is sent as '12-77O''K' and stored with a
// single one.
std::string Txt(const std::string& s, int grp = 0) {
  std::string quoted;
  for (char c : s) quoted += c == '\'' ? std::string("''") : std::string(1, c);
  return "INSERT INTO RTXT VALUES ('" + quoted + "', " + std::to_string(grp) + ")";
}

// Rule 3 gives the larger of Min and the highest value found in the listed tables. With maxima of
// 41 and 40, Min=0 gives 41 and Min=50 gives 50. A missing or negative Min counts as 0.
TEST_F(ReseedRules, PlainNumbers) {
  // A scan that yields no usable number contributes nothing and does not stop the next ones: a
  // missing table or column, the text "abc", or 3000000000, which is above the 32-bit limit of
  // 2147483647. In NoIdentifierNoStatement, 99 would come out if the column text were pasted into
  // the statement; the expected 0 shows that it is not.
  Check({RuleCase{"HighestOfTwoTables",
                  {Num(41), Num(7), "INSERT INTO RNUM2 VALUES (40)"},
                  "Def=3\nMin=0\nNbTable=2\nTable1=RNUM;ID\nTable2=RNUM2;ID\n",
                  12,
                  "",
                  41},
         RuleCase{"FloorAboveTheMaxima",
                  {Num(41), "INSERT INTO RNUM2 VALUES (40)"},
                  "Def=3\nMin=50\nNbTable=2\nTable1=RNUM;ID\nTable2=RNUM2;ID\n",
                  12,
                  "",
                  50},
         RuleCase{
             "MaximumEqualToTheFloor", {Num(50)}, "Def=3\nMin=50\nNbTable=1\nTable1=RNUM;ID\n", 12, "", 50},
         RuleCase{"EmptyTableGivesTheFloor", {}, "Def=3\nMin=7\nNbTable=1\nTable1=REMPTY;ID\n", 12, "", 7},
         RuleCase{"NegativeFloorCountsAsZero", {}, "Def=3\nMin=-3\nNbTable=1\nTable1=REMPTY;ID\n", 12, "", 0},
         RuleCase{"ConditionWithWhere",
                  {"INSERT INTO TAB_A VALUES (100, 2)", "INSERT INTO TAB_A VALUES (60, 1)"},
                  "Def=3\nNbTable=1\nTable1=TAB_A;COL_A;COL_B = 1\n",
                  12,
                  "",
                  60},
         RuleCase{"RefusedScanThenAGoodOne",
                  {Num(41)},
                  "Def=3\nNbTable=3\nTable1=NO_SUCH;ID\nTable2=RTXT;NO_COL\nTable3=RNUM;ID\n",
                  12,
                  "",
                  41},
         RuleCase{"ColumnOfTextIsNoNumber",
                  {Txt("abc"), Num(3)},
                  "Def=3\nMin=2\nNbTable=2\nTable1=RTXT;S\nTable2=RNUM;ID\n",
                  12,
                  "",
                  3},
         RuleCase{"TableAloneContributesNothing", {Num(41)}, "Def=3\nNbTable=1\nTable1=RNUM\n", 12, "", 0},
         RuleCase{"NoIdentifierNoStatement",
                  {Num(41), "INSERT INTO RNUM2 VALUES (99)"},
                  "Def=3\nNbTable=1\nTable1=RNUM;ID) from RNUM2 --\n",
                  12,
                  "",
                  0},
         RuleCase{"ValueBeyond32BitsIsIgnored",
                  {Big("3000000000"), Num(5)},
                  "Def=3\nNbTable=2\nTable1=RBIG;V\nTable2=RNUM;ID\n",
                  12,
                  "",
                  5}});
}

// Rule 1 keeps to the store's range, whose lower bound also acts as a floor: with [12M-13M], Min=5
// has no effect and an empty list of tables gives 12000000. A higher Min still wins, even beyond
// the range, as 13000001 does.
TEST_F(ReseedRules, StoreRangeOfMillions) {
  // Of 12000345, 14000000 and 11999999 only the first lies within the bounds. Both bounds still
  // apply when the line has a condition: GRP = 1 leaves 12000400 although 12000500 is in range
  // too.
  Check({RuleCase{"NoTablesFloorFromRange", {}, "Def=1\nMin=5\n", 12, "[12M-13M]", 12000000},
         RuleCase{"ValuesOutsideTheRangeIgnored",
                  {Num(12000345), Num(14000000), Num(11999999)},
                  "Def=1\nMin=5\nNbTable=1\nTable1=RNUM;ID\n",
                  12,
                  "[12M-13M]",
                  12000345},
         RuleCase{"UpperBoundIncluded",
                  {Num(13000000), Num(12000001)},
                  "Def=1\nNbTable=1\nTable1=RNUM;ID\n",
                  12,
                  "12-13",
                  13000000},
         RuleCase{"FloorAboveTheRange",
                  {Num(12000345)},
                  "Def=1\nMin=13000001\nNbTable=1\nTable1=RNUM;ID\n",
                  12,
                  "[12M-13M]",
                  13000001},
         RuleCase{"ConditionStaysInTheStatement",
                  {Num(12000500, 2), Num(12000400, 1)},
                  "Def=1\nNbTable=1\nTable1=RNUM;ID;GRP = 1\n",
                  12,
                  "[12M-13M]",
                  12000400}});
}

// The texts "<store>-<number>[suffix]": the user-defined functions decide
// which characters are read (f_mid counts from 0, substr from 1).
TEST_F(ReseedRules, StoreTexts) {
  // In "12-98765R", nine characters long, rule 2 reads four from position 3, hence 9876: the digit
  // before the R is dropped. Rule 8 does the same with F, so "12-345F" gives 34, and it ignores
  // texts ending in R or in no letter. Rule 5 skips the first digit after the dash: "12-345" gives
  // 45. Rule 9 looks for the store behind a four-letter prefix and reads the whole number after
  // it. Rule 11 has no store in its texts: "AC : 2024-0005000" gives 5000, and texts starting with
  // AD do not count.
  Check({// Rule 2: "...R" read by f_mid(F, 3, length - 5), the others by f_mid(F, 3, 12).
         RuleCase{"Rule2SuffixR",
                  {Txt("12-98765R"), Txt("12-350"), Txt("12-99999F"), Txt("13-88888")},
                  "Def=2\nNbTable=1\nTable1=RTXT;S\n",
                  12,
                  "",
                  9876},
         RuleCase{"Rule2WithoutSuffix",
                  {Txt("12-350"), Txt("12-99999F"), Txt("12-12R")},
                  "Def=2\nNbTable=1\nTable1=RTXT;S\n",
                  12,
                  "",
                  350},
         RuleCase{"Rule2Condition",
                  {Txt("12-350", 2), Txt("12-340", 1)},
                  "Def=2\nNbTable=1\nTable1=RTXT;S;GRP = 1\n",
                  12,
                  "",
                  340},
         // Another store's text that is not a number refuses the shared
         // scan; this store's own statement still answers.
         RuleCase{"Rule5OtherStoreNotANumber",
                  {Txt("12-345"), Txt("7-xx")},
                  "Def=5\nNbTable=1\nTable1=RTXT;S\n",
                  12,
                  "",
                  45},
         RuleCase{"Rule5FixedLength",
                  {Txt("12-345"), Txt("12-1000"), Txt("13-99999")},
                  "Def=5\nNbTable=1\nTable1=RTXT;S\n",
                  12,
                  "",
                  45},
         RuleCase{"Rule8SuffixF",
                  {Txt("12-345F"), Txt("12-500R"), Txt("12-900")},
                  "Def=8\nNbTable=1\nTable1=RTXT;S\n",
                  12,
                  "",
                  34},
         RuleCase{"Rule9Prefixed",
                  {Txt("ABCD-12-789"), Txt("WXYZ-12-1500"), Txt("ABCD-13-99999")},
                  "Def=9\nNbTable=1\nTable1=RTXT;S\n",
                  12,
                  "",
                  1500},
         RuleCase{"Rule9OtherStoreLength",
                  {Txt("ABCD-7-789"), Txt("ABCD-12-99999")},
                  "Def=9\nNbTable=1\nTable1=RTXT;S\n",
                  7,
                  "",
                  789},
         RuleCase{"Rule11AcPrefix",
                  {Txt("AC : 2024-0001234"), Txt("AC : 2024-0005000"), Txt("AD : 2024-0099999")},
                  "Def=11\nNbTable=1\nTable1=RTXT;S\n",
                  12,
                  "",
                  5000},
         RuleCase{"Rule11Condition",
                  {Txt("AC : 2024-0005000", 2), Txt("AC : 2024-0001234", 1)},
                  "Def=11\nNbTable=1\nTable1=RTXT;S;GRP = 1\n",
                  12,
                  "",
                  1234}});
}

// For store 5, rule 4 takes the values that begin with 2005, then drops that prefix and the last
// digit: 2005001234567 leaves 00123456, so 123456, and 2005000000127 leaves 12. Values beginning
// with 2006 or 1005 are not this store's.
TEST_F(ReseedRules, Rule4) {
  // Min applies as in the other rules: 200000 wins over 123456, and 3 remains when nothing matches
  // or when the middle, as in 2005ABCDEF, is not a number.
  Check(
      {RuleCase{"Store5",
                {Big("2005001234567"), Big("2006009999999"), Big("1005009999999")},
                "Def=4\nNbTable=1\nTable1=RBIG;V\n",
                5,
                "",
                123456},
       RuleCase{"FloorAboveTheValue",
                {Big("2005001234567")},
                "Def=4\nMin=200000\nNbTable=1\nTable1=RBIG;V\n",
                5,
                "",
                200000},
       RuleCase{"ConditionLine",
                {Big("2005001234567", 2), Big("2005000000127", 1)},
                "Def=4\nNbTable=1\nTable1=RBIG;V;GRP = 1\n",
                5,
                "",
                12},
       RuleCase{
           "MiddleNotANumber", {Txt("2005ABCDEF")}, "Def=4\nMin=3\nNbTable=1\nTable1=RTXT;S\n", 5, "", 3},
       RuleCase{
           "NothingMatches", {Big("2006001234567")}, "Def=4\nMin=3\nNbTable=1\nTable1=RBIG;V\n", 5, "", 3}});
}

// Rule 10 reads the whole number between the store and one of the listed suffixes: "12-400F" gives
// 400. Texts without a suffix count too unless DoWithout=0, which is why 999 wins only in the
// second case.
TEST_F(ReseedRules, Rule10) {
  // Suffixes are separated by semicolons or blanks, and double quotes keep a blank inside one: "A
  // B" is a single suffix, so "12-88A B" gives 88. With an empty list "12-345R" matches nothing
  // and Min remains.
  Check({RuleCase{"SuffixesOnly",
                  {Txt("12-345R"), Txt("12-400F"), Txt("12-999"), Txt("13-999R")},
                  "Def=10\nNbTable=1\nTable1=RTXT;S\nSufixes=R;F\nDoWithout=0\n",
                  12,
                  "",
                  400},
         RuleCase{"WithUnsuffixedValues",
                  {Txt("12-345R"), Txt("12-400F"), Txt("12-999"), Txt("13-9999R")},
                  "Def=10\nNbTable=1\nTable1=RTXT;S\nSufixes=R F\n",
                  12,
                  "",
                  999},
         RuleCase{"EmptySuffixList",
                  {Txt("12-345R")},
                  "Def=10\nMin=9\nNbTable=1\nTable1=RTXT;S\nSufixes=\n",
                  12,
                  "",
                  9},
         RuleCase{"QuotedSuffixes",
                  {Txt("12-77O'K"), Txt("12-88A B"), Txt("12-99999")},
                  "Def=10\nNbTable=1\nTable1=RTXT;S\nSufixes=O'K;\"A B\"\nDoWithout=0\n",
                  12,
                  "",
                  88},
         RuleCase{"Condition",
                  {Txt("12-345R", 1), Txt("12-400F", 2)},
                  "Def=10\nNbTable=1\nTable1=RTXT;S;GRP = 1\nSufixes=R;F\nDoWithout=0\n",
                  12,
                  "",
                  345}});
}

// A store whose value its expression cannot read (rule 5 reads "7-5" from
// its fourth character on: nothing) refuses the pass shared by the run's
// stores. It is left to its own statement (refused, it contributes nothing),
// and the others still share one pass over the table, with the answers
// their own statements give.
TEST_F(ReseedRules, StoreThatRefusesTheSharedPassIsLeftOut) {
  // Store 7 is the one that refuses. Stores 21, 23 and 24 have no row at all, and 21 is still
  // expected in the shared pass below.
  const std::vector<SharedScans::Store> stores = {{12, ""}, {13, ""}, {7, ""},  {21, ""},
                                                  {22, ""}, {23, ""}, {24, ""}, {25, ""}};
  Fill({Txt("12-345"), Txt("7-5"), Txt("13-4567"), Txt("25-9999"), Txt("22-12")});
  test::WriteFile(dir_ / "recupbase.ini", "[GEN]\r\nDef=5\nNbTable=1\nTable1=RTXT;S\n");
  IniFile ini(dir_ / "recupbase.ini");
  auto query = DataMod().getNewQuery(*connection_);
  RecupScanQuery scan(*query);

  std::vector<std::string> passes;  // whole-table passes the server answered
  SharedScans shared;
  const SharedScans::Outcome outcome = shared.Prepare(
      scan,
      [&](const std::string& sql) {
        // The statement runs before it is recorded, so one that ends in an exception never gets
        // into passes.
        auto values = scan.RowValues(sql);
        // A statement with a rows clause reads only part of the table, so it is not counted as a
        // whole pass.
        if (sql.find(" rows ") == std::string::npos) passes.push_back(sql);
        return values;
      },
      stores, {"GEN"}, ini);
  // ASSERT, because the checks below read passes[0].
  ASSERT_EQ(passes.size(), 1u);
  // The opening quote belongs to the searched text: without it, the pattern of a store whose
  // number ends in 7 would match as well.
  EXPECT_EQ(passes[0].find("'7-%'"), std::string::npos);
  for (const char* store : {"'12-%'", "'13-%'", "'21-%'", "'25-%'"})
    EXPECT_NE(passes[0].find(store), std::string::npos) << store;
  // Finding the store to leave out took extra statements, beside the single full pass.
  EXPECT_GT(outcome.probes, 0);

  SharedScanQuery sharing(scan, shared);
  for (const SharedScans::Store& store : stores) {
    SCOPED_TRACE(store.number);
    // Both sides use the same underlying scan, one through the shared answers and one directly.
    // Store 7 has to agree too: its own statement is refused, and with no Min in the section both
    // ways give 0.
    EXPECT_EQ(TraiteGenerateur(sharing, store.number, store.range, "GEN", ini),
              TraiteGenerateur(scan, store.number, store.range, "GEN", ini));
  }
}

}  // namespace
}  // namespace kova
