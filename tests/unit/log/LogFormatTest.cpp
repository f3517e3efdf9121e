// Level texts, the local log line and the value texts of the typed entries.
#include <gtest/gtest.h>

#include "log/LogFormat.h"
#include "log/uLog.h"
#include "platform/CodePage.h"

namespace kova {
namespace {

// Checks the texts built from levels, items and numbers, calling the formatting functions directly
// without a logger object. Items are filled by hand, a set of elements selects the columns, and
// the result is compared byte for byte. The helper here builds an expected column the way the
// formatter does: longer text is cut to the width, shorter text filled with spaces. Lines are
// built in the ANSI code page, and a separate call returns them as UTF-8.
std::string Pad(const std::string& text, std::size_t n) {
  return text.size() >= n ? text.substr(0, n) : text + std::string(n - text.size(), ' ');
}

// Fills each text column so that a missing or misplaced one shows. A val over 255 is cut when
// assigned, so the full text has to be given to the formatter separately.
TLogItem MakeItem(const std::string& key, const std::string& val) {
  TLogItem item = EmptyLogItem();
  item.date = EncodeDateTime({2018, 5, 31, 15, 39, 43, 7});
  item.host.Assign("host1");
  item.app.Assign("KovaSplit");
  item.inst.Assign("I1");
  item.srv.Assign("srv");
  item.mdl.Assign("KovaSplit");
  item.dos.Assign("DOSSIER");
  item.ref.Assign("REF");
  item.mag.Assign("MAG01");
  item.key.Assign(key);
  item.val.Assign(val);
  item.lvl = logInfo;
  item.nb = 1;
  return item;
}

TEST(LogLevelTextTest, CodesNamesAndParsing) {
  const char* codes[] = {"   ", "DGB", "TRA", "INF", "NOT", "WAR", "ERR", "CRI", "EMG", "   "};
  const char* names[] = {"",        "Debug", "Trace",    "Info",      "Notice",
                         "Warning", "Error", "Critical", "Emergency", ""};
  // Runs one step past both ends of the levels, 1 to 8. There the code is three spaces, which
  // keeps the column width, and the name is empty.
  for (int i = 0; i <= 9; ++i) {
    EXPECT_EQ(TLog::LogLevelToStr(static_cast<TLogLevel>(i)), codes[i]) << i;
    EXPECT_EQ(TLog::LogLevelToString(static_cast<TLogLevel>(i)), names[i]) << i;
  }
  EXPECT_EQ(TLog::StrToLogLevel("inf"), logInfo);
  EXPECT_EQ(TLog::StrToLogLevel("dgb"), logDebug);
  EXPECT_EQ(TLog::StrToLogLevel("EmG"), logEmergency);
  // The code for debug is "DGB", so the more usual spelling is not recognised. Parsing ignores
  // case but takes codes, not names, and gives logNone for anything else.
  EXPECT_EQ(TLog::StrToLogLevel("DBG"), logNone);
  EXPECT_EQ(TLog::StrToLogLevel("Info"), logNone);
  EXPECT_EQ(TLog::StrToLogLevel(""), logNone);
}

struct LineCase {
  const char* name;
  TLogElements elements;
  std::string key, val, data;
  std::uint16_t nb;
  std::string expected;
};

// The order of the columns is the formatter's own, and each is followed by the separator, the last
// included. The instance prints nothing, neither alone nor in the full set.
TEST(FormatLogItemTest, LinesFollowTheFixedOrderWithPaddingAndCutting) {
  const std::string sep = " | ";
  const std::string date = "2018-05-31 15:39:43.007";
  // The lengths lie around the limit of the value column. At 255 nothing is cut, yet the appendix
  // is written; 254 is the longest value without one.
  const std::string v300(300, 'v'), v255(255, 'w'), v254(254, 'x');
  const std::string rule(83, '-');
  const TLogElements all = 0x3FFF;
  const TLogElements valueAndData = LogElementBit(elValue) | LogElementBit(elData);
  const std::vector<LineCase> cases = {
      {"run controller set", kRunLogElements, "Action", "Start", "", 1,
       date + sep + "INF" + sep + Pad("Action", 32) + sep + "1  " + sep + Pad("Start", 255) + sep +
           Pad("KovaSplit", 63) + sep},
      {"every element in its order", all, "K", "V", "", 12,
       date + sep + "INF" + sep + Pad("K", 32) + sep + "12 " + sep + Pad("V", 255) + sep + Pad("srv", 31) +
           sep + Pad("KovaSplit", 63) + sep + Pad("DOSSIER", 63) + sep + Pad("host1", 16) + sep +
           Pad("KovaSplit", 20) + sep + Pad("REF", 64) + sep + Pad("MAG01", 32) + sep},
      {"key of 40 cut to 32", LogElementBit(elKey), std::string(40, 'k'), "", "", 1,
       std::string(32, 'k') + sep},
      {"count cut to 3", LogElementBit(elNb), "", "", "", 12345, "123" + sep},
      {"CR LF becomes a space, a lone LF stays", LogElementBit(elValue), "", "a\r\nb\nc\rd", "", 1,
       Pad("a b\nc\rd", 255) + sep},
      {"empty set", 0, "K", "V", "", 1, ""},
      {"instance alone", LogElementBit(elInst), "K", "V", "", 1, ""},
      {"value of 300 has its appendix", valueAndData, "", v300, v300, 1,
       v300.substr(0, 255) + sep + "\r\n" + rule + "\r\n" + v300 + "\r\n" + rule},
      {"value of 255 has its appendix", valueAndData, "", v255, v255, 1,
       v255 + sep + "\r\n" + rule + "\r\n" + v255 + "\r\n" + rule},
      {"value of 254 has none", valueAndData, "", v254, v254, 1, Pad(v254, 255) + sep},
      {"appendix only with elData", LogElementBit(elValue), "", v300, v300, 1, v300.substr(0, 255) + sep},
  };
  for (const auto& c : cases) {
    TLogItem item = MakeItem(c.key, c.val);
    item.nb = c.nb;
    // Follows the logger's own rule of length plus one, with 0 for no data: 255 gives 256 and 254
    // gives 255.
    item.size = c.data.empty() ? 0 : static_cast<std::int64_t>(c.data.size()) + 1;
    EXPECT_EQ(TLog::FormatLogItemAnsi(item, c.elements, c.data), c.expected) << c.name;
  }
}

// Padding happens before the conversion. The value is 5 ANSI bytes plus 250 spaces, which makes
// 255 characters but 256 bytes once the accented letter takes two in UTF-8.
TEST(FormatLogItemTest, TextIsReturnedFromTheAnsiCodePage) {
  SetAnsiCodePageName("WINDOWS-1252");
  TLogItem item = MakeItem("Action", "Arr\xEAt");  // "Arrêt" in WINDOWS-1252
  EXPECT_EQ(TLog::FormatLogItem(item, LogElementBit(elValue)),
            "Arr\xC3\xAAt" + std::string(250, ' ') + " | ");
}

// The decimal sign is a comma. Plain notation reaches down to 0,0001 and up to 15 digits before
// the comma; 0.00001 and 1e15 lie just outside and switch to an exponent without plus sign or
// leading zeros. One third is rounded to 15 digits.
TEST(FormatFloatTest, GeneralFormatWithFifteenDigits) {
  const std::pair<long double, const char*> cases[] = {
      {0, "0"},
      {1.5L, "1,5"},
      {-2.25L, "-2,25"},
      {100, "100"},
      {0.0001L, "0,0001"},
      {0.00001L, "1E-5"},
      {1e15L, "1E15"},
      {123456789012345.0L, "123456789012345"},
      {1.0L / 3, "0,333333333333333"},
      {-2.25e20L, "-2,25E20"},
      {1.23e-7L, "1,23E-7"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(FormatFloatGeneral(value), text) << text;
}

}  // namespace
}  // namespace kova
