// The JSON form of entries and its escaping.
#include <gtest/gtest.h>

#include "log/uLog.h"
#include "platform/CodePage.h"

namespace kova {
namespace {

// Turns items into the JSON text sent for them and compares it as a whole, so member order and
// escaping both count. The item made here has its optional fields empty, and its value holds an
// ANSI byte that must come out as a Unicode escape.
TLogItem Item() {
  TLogItem item = EmptyLogItem();
  item.date = EncodeDateTime({2018, 5, 31, 15, 39, 43, 999});
  item.host.Assign("srv-lame");
  item.app.Assign("KovaSplit");
  item.mdl.Assign("KovaSplit");
  item.key.Assign("Action");
  item.val.Assign("Arr\xEAt");  // WINDOWS-1252
  item.lvl = logInfo;
  item.ovl = 1;
  item.freq = 0;
  item.nb = 1;
  return item;
}

// Empty inst, srv, mdl, dos, ref and mag are left out, as is a count of 1, while an empty host,
// app, key or val is still written. The 999 milliseconds are dropped without rounding. The empty
// item's date is day zero.
TEST(LogJsonTest, EntryObjectHasItsMembersInOrder) {
  SetAnsiCodePageName("WINDOWS-1252");
  EXPECT_EQ(
      TLog::ItemToJSON(Item()),
      "{\"date\":\"2018-05-31 15:39:43\",\"host\":\"srv-lame\",\"app\":\"KovaSplit\",\"mdl\":\"KovaSplit\","
      "\"key\":\"Action\",\"val\":\"Arr\\u00EAt\",\"lvl\":3,\"ovl\":true,\"freq\":0}");

  TLogItem full = Item();
  full.inst.Assign("I1");
  full.srv.Assign("S");
  full.dos.Assign("D");
  full.ref.Assign("R");
  full.mag.Assign("M");
  full.nb = 3;
  full.ovl = 0;
  full.freq = -5;
  full.lvl = logEmergency;
  EXPECT_EQ(
      TLog::ItemToJSON(full),
      "{\"date\":\"2018-05-31 15:39:43\",\"host\":\"srv-lame\",\"app\":\"KovaSplit\",\"inst\":\"I1\","
      "\"srv\":\"S\",\"mdl\":\"KovaSplit\",\"dos\":\"D\",\"ref\":\"R\",\"mag\":\"M\",\"key\":\"Action\","
      "\"val\":\"Arr\\u00EAt\",\"nb\":3,\"lvl\":8,\"ovl\":false,\"freq\":-5}");

  TLogItem empty = EmptyLogItem();
  EXPECT_EQ(
      TLog::ItemToJSON(empty),
      "{\"date\":\"1899-12-30 00:00:00\",\"host\":\"\",\"app\":\"\",\"key\":\"\",\"val\":\"\",\"lvl\":0,"
      "\"ovl\":false,\"freq\":0}");
}

// The closing quote in the searched text proves that the value ends after 255 characters.
TEST(LogJsonTest, ValueIsSentCutTo255) {
  TLogItem item = Item();
  item.val.Assign(std::string(400, 'a'));
  const std::string json = TLog::ItemToJSON(item);
  EXPECT_NE(json.find("\"val\":\"" + std::string(255, 'a') + "\""), std::string::npos);
}

// Characters beyond ASCII become UTF-16 units, so one outside the BMP needs two. The string with a
// NUL is built by length, because a literal would end there.
TEST(LogJsonTest, EscapingTable) {
  const std::pair<std::string, std::string> cases[] = {
      {"a\"b/c\td\xC3\xA9", "a\\\"b\\/c\\td\\u00E9"},
      {"\b\f\n\r\\", "\\b\\f\\n\\r\\\\"},
      {std::string("\x01\x1F", 2) + std::string(1, '\0'), "\\u0001\\u001F\\u0000"},
      {"\x7F~ ", "\\u007F~ "},
      {"it's", "it's"},
      {"\xE2\x82\xAC", "\\u20AC"},             // euro sign
      {"\xF0\x9F\x98\x80", "\\uD83D\\uDE00"},  // outside the BMP: two UTF-16 units
      {"\xFF", "\\uFFFD"},                     // not UTF-8
  };
  for (const auto& [text, escaped] : cases) EXPECT_EQ(TLog::JSONEscapeValue(text), escaped) << escaped;
  // JSEscape also escapes the single quote, which JSONEscapeValue leaves alone.
  EXPECT_EQ(TLog::JSEscape("it's \"x\""), "it\\'s \\\"x\\\"");
}

}  // namespace
}  // namespace kova
