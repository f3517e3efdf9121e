// Native column types through parameters and fields, on the real server.
#include <gtest/gtest.h>

#include <cmath>

#include "data/uDataMod.h"
#include "platform/Error.h"
#include "support/FirebirdTestDb.h"

namespace kova {
namespace {

using test::FirebirdTestDb;

// Checks how values of the native Firebird column types pass through query parameters and come
// back as fields. The tests share one table definition with a column per type, created in an
// otherwise empty database. Values are written through named parameters or a setup script, then
// read with SELECT * and checked for type, text form and numeric conversions. NULL, an empty
// result and a parameter left unset are covered as well.
const char* kTypesTable =
    "CREATE TABLE TYPES_T (ID INTEGER NOT NULL PRIMARY KEY, C_CHAR CHAR(6), C_VARCHAR VARCHAR(40),"
    " C_SMALL SMALLINT, C_BIG BIGINT, C_NUM NUMERIC(15,2), C_DEC DECIMAL(4,3), C_FLOAT FLOAT,"
    " C_DOUBLE DOUBLE PRECISION, C_DATE DATE, C_TIME TIME, C_TS TIMESTAMP, C_MEMO BLOB SUB_TYPE TEXT,"
    " C_BLOB BLOB SUB_TYPE 0, C_BOOL BOOLEAN, C_OCTETS CHAR(4) CHARACTER SET OCTETS);\n";

TEST(FDQueryTypesTest, ValuesRoundTripWithTheirNativeTypesAndDelphiTextForms) {
  FirebirdTestDb db(FirebirdTestDb::Content::kEmpty, kTypesTable);
  auto conn = DataMod().getNewConnexion(db.Ref());
  auto q = DataMod().getNewQuery(*conn);
  q->SQL.Add("INSERT INTO TYPES_T VALUES (:ID, :C_CHAR, :C_VARCHAR, :C_SMALL, :C_BIG, :C_NUM, :C_DEC,");
  q->SQL.Add(" :C_FLOAT, :C_DOUBLE, :C_DATE, :C_TIME, :C_TS, :C_MEMO, :C_BLOB, :C_BOOL, :C_OCTETS)");
  // A TDateTime counts days since 1899-12-30, with the time as a fraction. This one is 45356 plus
  // 50829 seconds out of 86400, about 45356.588298611, the same number used for C_DOUBLE below.
  const TDateTime ts = EncodeDateTime({2024, 3, 5, 14, 7, 9, 0});
  q->ParamByName("ID").SetAsInteger(1);
  q->ParamByName("C_CHAR").SetAsString("ab");
  q->ParamByName("C_VARCHAR").SetAsString("l'été à Noël");  // transliterated to WIN1252 and back
  q->ParamByName("C_SMALL").SetAsString("-12");             // text converted by the server
  // This is 2^53 + 1, which a double cannot represent. It would come back as ...992 if the value
  // passed through floating point on the way in or out.
  q->ParamByName("C_BIG").SetAsInteger(9007199254740993LL);
  q->ParamByName("C_NUM").SetAsFloat(1234.5);
  q->ParamByName("C_DEC").SetAsString("-0.005");
  // FLOAT has single precision, so the stored value widened to double is about 0.100000001.
  // Reading "0.1" back requires text formatting that respects the column's precision.
  q->ParamByName("C_FLOAT").SetAsFloat(0.1);
  q->ParamByName("C_DOUBLE").SetAsFloat(45356.588298611);
  q->ParamByName("C_DATE").SetAsDateTime(ts);
  q->ParamByName("C_TIME").SetAsDateTime(ts);
  q->ParamByName("C_TS").SetAsDateTime(ts);
  q->ParamByName("C_MEMO").SetAsString(std::string(40000, 'x') + "fin");  // longer than a VARCHAR
  q->ParamByName("C_BOOL").SetAsBoolean(true);
  // The length is given explicitly because the second byte is zero and would otherwise end the
  // string after one byte.
  q->ParamByName("C_OCTETS").SetAsString(std::string("\x01\x00\xff\x20", 4));
  q->ParamByName("C_BLOB").Clear();
  q->ExecSQL();
  EXPECT_EQ(q->RowsAffected(), 1);

  // The same query object is reused for the SELECT. Replacing its text also replaces the
  // parameters of the INSERT.
  q->SQL.Clear();
  q->SQL.Add("SELECT * FROM TYPES_T");
  q->Open();
  ASSERT_EQ(q->RecordCount(), 1);
  struct Expect {
    const char* field;
    TFieldType type;
    const char* text;
  };
  // Fixed-point columns are shown with their full scale, so 1234.5 in NUMERIC(15,2) reads
  // "1234.50". Dates are written day first.
  const Expect expected[] = {
      {"ID", TFieldType::ftInteger, "1"},
      {"C_CHAR", TFieldType::ftString, "ab"},  // CHAR read trimmed
      {"C_VARCHAR", TFieldType::ftString, "l'été à Noël"},
      {"C_SMALL", TFieldType::ftSmallint, "-12"},
      {"C_BIG", TFieldType::ftLargeint, "9007199254740993"},
      {"C_NUM", TFieldType::ftBCD, "1234.50"},
      {"C_DEC", TFieldType::ftBCD, "-0.005"},
      {"C_FLOAT", TFieldType::ftFloat, "0.1"},
      {"C_DOUBLE", TFieldType::ftFloat, "45356.588298611"},
      {"C_DATE", TFieldType::ftDate, "05/03/2024"},
      {"C_TIME", TFieldType::ftTime, "14:07:09"},
      {"C_TS", TFieldType::ftTimeStamp, "05/03/2024 14:07:09"},
      {"C_BLOB", TFieldType::ftBlob, ""},
      {"C_BOOL", TFieldType::ftBoolean, "True"},
  };
  for (const Expect& e : expected) {
    SCOPED_TRACE(e.field);
    EXPECT_EQ(q->FieldByName(e.field).DataType(), e.type)
        << FieldTypeName(q->FieldByName(e.field).DataType());
    EXPECT_EQ(q->FieldByName(e.field).AsString(), e.text);
  }
  // A null BLOB has the same text as an empty one, so only IsNull() tells them apart.
  EXPECT_TRUE(q->FieldByName("C_BLOB").IsNull());
  EXPECT_FALSE(q->FieldByName("C_NUM").IsNull());
  EXPECT_EQ(q->FieldByName("C_MEMO").DataType(), TFieldType::ftMemo);
  EXPECT_EQ(q->FieldByName("C_MEMO").AsString().size(), 40003u);
  EXPECT_EQ(q->FieldByName("C_OCTETS").AsString(), std::string("\x01\x00\xff\x20", 4));  // bytes kept
  EXPECT_EQ(q->FieldByName("C_VARCHAR").Size(), 40);
  // The scale is Firebird's power of ten: -2 means that 1234.50 is held as the integer 123450.
  EXPECT_EQ(q->FieldByName("C_NUM").Scale(), -2);
  EXPECT_DOUBLE_EQ(q->FieldByName("C_NUM").AsFloat(), 1234.5);
  EXPECT_EQ(q->FieldByName("C_SMALL").AsInteger(), -12);
  EXPECT_THROW(q->FieldByName("C_BIG").AsInteger(), Error);  // beyond 32 bits
  EXPECT_EQ(q->FieldByName("C_BIG").AsLargeInt(), 9007199254740993LL);
  EXPECT_DOUBLE_EQ(q->FieldByName("C_TS").AsDateTime(), ts);
  // A DATE column drops the time, leaving the whole number of days, 45356.
  EXPECT_DOUBLE_EQ(q->FieldByName("C_DATE").AsDateTime(), std::floor(ts));
  EXPECT_EQ(q->FieldByName("C_TS").Origin(), "C_TS");
  EXPECT_EQ(q->FieldByName("C_TS").RelationName(), "TYPES_T");
  // Text that is not a number throws instead of giving 0, unlike a null in the same column.
  EXPECT_THROW(q->FieldByName("C_VARCHAR").AsInteger(), Error);
  EXPECT_THROW(q->FieldByName("NO_SUCH_FIELD"), Error);
  // HasField() is the way to probe for a column, as FieldByName() throws on an unknown name.
  EXPECT_FALSE(q->HasField("NO_SUCH_FIELD"));
}

TEST(FDQueryTypesTest, NullsReadAsEmptyAndZeroAndAMidnightTimestampAsADate) {
  FirebirdTestDb db(FirebirdTestDb::Content::kEmpty, std::string(kTypesTable) +
                                                         "INSERT INTO TYPES_T (ID, C_TS) VALUES (2, "
                                                         "'2024-03-05 00:00:00');\n");
  auto conn = DataMod().getNewConnexion(db.Ref());
  auto q = DataMod().getNewQuery(*conn);
  q->SQL.Add("SELECT * FROM TYPES_T WHERE ID = :ID");
  q->ParamByName("ID").SetAsInteger(2);
  q->Open();
  ASSERT_FALSE(q->IsEmpty());
  // Every accessor must test for null before converting. C_VARCHAR gives 0 here although
  // AsInteger() on non-numeric text throws.
  for (const char* field : {"C_VARCHAR", "C_BIG", "C_NUM", "C_DOUBLE", "C_DATE", "C_MEMO", "C_BOOL"}) {
    SCOPED_TRACE(field);
    EXPECT_TRUE(q->FieldByName(field).IsNull());
    EXPECT_EQ(q->FieldByName(field).AsString(), "");
    EXPECT_EQ(q->FieldByName(field).AsInteger(), 0);
    EXPECT_EQ(q->FieldByName(field).AsFloat(), 0.0);
  }
  // A time of exactly midnight is left out of the text, as Delphi does, so a timestamp can look
  // like a plain date.
  EXPECT_EQ(q->FieldByName("C_TS").AsString(), "05/03/2024");
}

TEST(FDQueryTypesTest, AParameterNeverSetIsNullAndAnEmptyResultIsEof) {
  FirebirdTestDb db(FirebirdTestDb::Content::kEmpty, kTypesTable);
  auto conn = DataMod().getNewConnexion(db.Ref());
  auto q = DataMod().getNewQuery(*conn);
  // V is declared in the text but not given a value. It must be sent as NULL, not rejected or sent
  // as an empty string.
  q->SQL.Add("INSERT INTO TYPES_T (ID, C_VARCHAR) VALUES (:ID, :V)");
  q->ParamByName("ID").SetAsInteger(3);
  q->ExecSQL();
  EXPECT_EQ(db.QueryValue("SELECT C_VARCHAR FROM TYPES_T WHERE ID = 3"), "<null>");
  q->SQL.Clear();
  q->SQL.Add("SELECT * FROM TYPES_T WHERE ID = 99");
  q->Open();
  EXPECT_TRUE(q->Active());
  EXPECT_TRUE(q->IsEmpty());
  EXPECT_TRUE(q->Eof());
  EXPECT_EQ(q->RecordCount(), 0);
  EXPECT_EQ(q->FieldCount(), 16);  // columns are known even without rows
  // With no current row there is no value to read. This is an error, not the empty text that a
  // null gives.
  EXPECT_THROW(q->FieldByName("ID").AsString(), Error);
  EXPECT_THROW(q->ParamByName("V"), Error);  // not a parameter of this text
}

}  // namespace
}  // namespace kova
