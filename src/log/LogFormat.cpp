// Level texts, the local log line and the small text helpers of the logger.
#include <cmath>
#include <cstdio>
#include <functional>

#include "log/LogFormat.h"
#include "log/LogState.h"
#include "platform/CodePage.h"
#include "platform/TextCase.h"

namespace kova {
namespace {

struct LevelText {
  const char* code;
  const char* name;
};
// Indexed by the numeric level, so the rows must keep the order of TLogLevel up to logEmergency.
constexpr LevelText kLevels[] = {
    {"   ", ""},        {"DGB", "Debug"}, {"TRA", "Trace"},    {"INF", "Info"},      {"NOT", "Notice"},
    {"WAR", "Warning"}, {"ERR", "Error"}, {"CRI", "Critical"}, {"EMG", "Emergency"},
};

// Appends exactly n bytes, so the columns line up: with n = 3, "7" gives "7" and two spaces, and
// "abcd" gives "abc".
void AppendPadOrCut(std::string& line, std::string_view text, std::size_t n) {
  if (text.size() >= n) {
    line.append(text.substr(0, n));
  } else {
    line.append(text);
    line.append(n - text.size(), ' ');
  }
}

constexpr const char* kSeparator = " | ";

}  // namespace

void AppendAnsi(std::string& out, std::string_view utf8) {
  if (IsAscii(utf8))
    out.append(utf8);
  else
    out += Utf8ToAnsi(utf8);
}

std::string ToAnsi(std::string_view utf8) {
  std::string out;
  AppendAnsi(out, utf8);
  return out;
}

std::string FromAnsi(std::string_view ansi) { return IsAscii(ansi) ? std::string(ansi) : AnsiToUtf8(ansi); }

// Compares identity, not occurrence: date, nb, size and the store and send flags are left out, so
// the same message logged twice still matches.
bool SameLogItem(const TLogItem& a, const TLogItem& b) {
  return a.lvl == b.lvl && a.val.View() == b.val.View() && a.key.View() == b.key.View() &&
         a.mdl.View() == b.mdl.View() && a.srv.View() == b.srv.View() && a.dos.View() == b.dos.View() &&
         a.ref.View() == b.ref.View() && a.mag.View() == b.mag.View() && a.host.View() == b.host.View() &&
         a.app.View() == b.app.View() && a.inst.View() == b.inst.View();
}

// Must mix no field that SameLogItem ignores, because items equal there have to share a hash. The
// shifts of seed make the order count, so a text moved from key to mdl normally gives another
// value.
std::size_t LogItemHash(const TLogItem& item) {
  std::hash<std::string_view> h;
  std::size_t seed = item.lvl;
  auto mix = [&seed](std::size_t v) { seed ^= v + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
  mix(h(item.val.View()));
  mix(h(item.key.View()));
  mix(h(item.mdl.View()));
  mix(h(item.srv.View()));
  mix(h(item.dos.View()));
  mix(h(item.ref.View()));
  mix(h(item.mag.View()));
  mix(h(item.host.View()));
  mix(h(item.app.View()));
  mix(h(item.inst.View()));
  return seed;
}

void LogTextProps::Encode() {
  aHost.Assign(ToAnsi(host));
  aApp.Assign(ToAnsi(app));
  aInst.Assign(ToAnsi(inst));
  aSrv.Assign(ToAnsi(srv));
  aDoss.Assign(ToAnsi(doss));
  aRef.Assign(ToAnsi(ref));
  aMag.Assign(ToAnsi(mag));
}

std::string TLog::LogLevelToStr(TLogLevel aLogLevel) {
  // The test guards the table: readIni casts any value from 0 to 255 to a level, and those past
  // logEmergency have no row.
  return aLogLevel <= logEmergency ? kLevels[aLogLevel].code : "   ";
}

std::string TLog::LogLevelToString(TLogLevel aLogLevel) {
  return aLogLevel <= logEmergency ? kLevels[aLogLevel].name : "";
}

// Matches the code column only, in any ASCII case: "err" finds row 6, while the full name "Error"
// finds none and gives logNone.
TLogLevel TLog::StrToLogLevel(const std::string& aLevel) {
  const std::string upper = AsciiUpper(aLevel);
  for (int i = 0; i <= logEmergency; ++i)
    if (upper == kLevels[i].code) return static_cast<TLogLevel>(i);
  return logNone;
}

std::string TLog::FormatLogItemAnsi(const TLogItem& item, TLogElements elements, std::string_view data) {
  std::string line;
  auto has = [elements](TLogElement e) { return HasLogElement(elements, e); };
  if (has(elDate)) line += FormatDateTime("yyyy-mm-dd hh:nn:ss.zzzz", item.date) + kSeparator;
  if (has(elLevel)) line += LogLevelToStr(item.lvl) + kSeparator;
  if (has(elKey)) AppendPadOrCut(line, item.key.View(), 32), line += kSeparator;
  if (has(elNb)) AppendPadOrCut(line, std::to_string(item.nb), 3), line += kSeparator;
  if (has(elValue)) {
    std::string value(item.val.View());
    for (std::size_t pos = 0; (pos = value.find("\r\n", pos)) != std::string::npos;)
      value.replace(pos, 2, " "), ++pos;
    AppendPadOrCut(line, value, 255);
    line += kSeparator;
  }
  if (has(elSrv)) AppendPadOrCut(line, item.srv.View(), 31), line += kSeparator;
  if (has(elMdl)) AppendPadOrCut(line, item.mdl.View(), 63), line += kSeparator;
  if (has(elDos)) AppendPadOrCut(line, item.dos.View(), 63), line += kSeparator;
  if (has(elHost)) AppendPadOrCut(line, item.host.View(), 16), line += kSeparator;
  if (has(elApp)) AppendPadOrCut(line, item.app.View(), 20), line += kSeparator;
  if (has(elRef)) AppendPadOrCut(line, item.ref.View(), 64), line += kSeparator;
  if (has(elMag)) AppendPadOrCut(line, item.mag.View(), 32), line += kSeparator;
  // A text that fits the 255-byte column is not repeated; a longer one follows between two rules,
  // provided the caller hands over data.
  if (has(elData) && item.size > 255 && !data.empty()) {
    const std::string rule(83, '-');
    line += "\r\n" + rule + "\r\n";
    line.append(data);
    line += "\r\n" + rule;
  }
  return line;
}

// Pads and cuts in ANSI before converting, so the widths are those of the file; in UTF-8 an
// accented letter would count as two bytes.
std::string TLog::FormatLogItem(const TLogItem& aLogItem, TLogElements aElements, std::string_view aData) {
  return FromAnsi(FormatLogItemAnsi(aLogItem, aElements, aData));
}

std::string FormatFloatGeneral(long double value) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
  // Negative zero also ends here and so loses its sign.
  if (value == 0) return "0";
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.14Le", value);  // -d.dddddddddddddde+XX
  std::string text(buffer);
  bool negative = text[0] == '-';
  if (negative) text.erase(0, 1);
  std::size_t ePos = text.find('e');
  int exponent = std::atoi(text.c_str() + ePos + 1);
  std::string digits;
  for (std::size_t i = 0; i < ePos; ++i)
    if (text[i] >= '0' && text[i] <= '9') digits += text[i];
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  std::string out = negative ? "-" : "";
  int delphiExponent = exponent + 1;  // value = 0.digits x 10^delphiExponent
  // Plain notation covers exponents -4 to 14: 0.0001 has exponent -4, hence delphiExponent -3, and
  // stays plain, while 1E15 gives 16 and 1E-5 gives -4, so both take the E form.
  if (delphiExponent > 15 || delphiExponent < -3) {
    out += digits[0];
    if (digits.size() > 1) out += kLogDecimalSeparator + digits.substr(1);
    out += "E" + std::to_string(exponent);
  } else if (exponent >= 0) {
    std::size_t intDigits = static_cast<std::size_t>(exponent) + 1;
    // 1500 has digits "15" and exponent 3, so two zeros fill its four places; 12.5 has "125" and
    // exponent 1, so the separator goes after "12".
    if (digits.size() <= intDigits) {
      out += digits + std::string(intDigits - digits.size(), '0');
    } else {
      out += digits.substr(0, intDigits) + kLogDecimalSeparator + digits.substr(intDigits);
    }
  } else {
    // 0.0025 has digits "25" and exponent -3, so two zeros follow the separator: "0,0025".
    out += "0" + std::string(kLogDecimalSeparator) +
           std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
  }
  return out;
}

}  // namespace kova
