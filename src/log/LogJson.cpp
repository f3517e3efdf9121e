// The JSON form of an entry sent to the monitoring server.
#include <cstdint>

#include "log/LogState.h"

namespace kova {
namespace {

// Decodes one UTF-8 sequence at `i`; an invalid byte reads as U+FFFD.
char32_t NextCodePoint(std::string_view s, std::size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i++]);
  if (c < 0x80) return c;
  // The lead byte tells how many continuation bytes follow: 0xC3 gives 1, 0xE2 gives 2, 0xF0 gives
  // 3, and a stray continuation byte gives -1. Bytes from 0xF8 up fall into the 2 case, hence the
  // separate test for them on the next line.
  int extra = c >= 0xF0 && c < 0xF8 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : -1;
  if (extra < 0 || c >= 0xF8) return 0xFFFD;
  // The mask keeps the payload bits of the lead byte. For E2 82 AC, extra is 2 and the mask 0x0F,
  // so cp grows from 2 to 0x82 to 0x20AC.
  char32_t cp = c & (0x3F >> extra);
  for (int k = 0; k < extra; ++k) {
    // On a broken or cut sequence i stays at the offending byte, which is then decoded afresh, so
    // a valid character after the damage is not swallowed.
    if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 0xFFFD;
    cp = (cp << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
  }
  return cp > 0x10FFFF ? 0xFFFD : cp;
}

void AppendUnit(std::string& out, unsigned unit) {
  static const char kHex[] = "0123456789ABCDEF";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xF];
}

std::string Escape(std::string_view text, bool singleQuote) {
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = NextCodePoint(text, i);
    switch (cp) {
      case 8:
        out += "\\b";
        continue;
      case 9:
        out += "\\t";
        continue;
      case 10:
        out += "\\n";
        continue;
      case 12:
        out += "\\f";
        continue;
      case 13:
        out += "\\r";
        continue;
      case '"':
        out += "\\\"";
        continue;
      case '/':
        out += "\\/";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      default:
        break;
    }
    // JSON knows no escape for the apostrophe, so only JSEscape asks for it.
    if (cp == '\'' && singleQuote) {
      out += "\\'";
    } else if (cp < 32 || cp > 126) {
      if (cp > 0xFFFF) {  // a UTF-16 surrogate pair: two units
        // For U+1F600, v is 0xF600, which gives the units D83D and DE00.
        char32_t v = cp - 0x10000;
        AppendUnit(out, 0xD800 + static_cast<unsigned>(v >> 10));
        AppendUnit(out, 0xDC00 + static_cast<unsigned>(v & 0x3FF));
      } else {
        AppendUnit(out, static_cast<unsigned>(cp));
      }
    } else {
      out += static_cast<char>(cp);
    }
  }
  return out;
}

template <std::size_t N>
void AppendMember(std::string& json, const char* name, const TShortString<N>& field, bool always) {
  // A member brings its own leading comma, so another must already stand before it; ItemToJSON
  // writes the date first for that reason.
  if (!always && field.Empty()) return;
  json += ",\"";
  json += name;
  json += "\":\"";
  // Records hold ANSI text while Escape decodes UTF-8, so the conversion must come first.
  json += Escape(FromAnsi(field.View()), false);
  json += '"';
}

}  // namespace

std::string TLog::JSONEscapeValue(std::string_view aStr) { return Escape(aStr, false); }

std::string TLog::JSEscape(std::string_view aStr) { return Escape(aStr, true); }

std::string TLog::ItemToJSON(const TLogItem& aItem) {
  std::string json = "{\"date\":\"" + FormatDateTime("yyyy-mm-dd hh:nn:ss", aItem.date) + '"';
  AppendMember(json, "host", aItem.host, true);
  AppendMember(json, "app", aItem.app, true);
  AppendMember(json, "inst", aItem.inst, false);
  AppendMember(json, "srv", aItem.srv, false);
  AppendMember(json, "mdl", aItem.mdl, false);
  AppendMember(json, "dos", aItem.dos, false);
  AppendMember(json, "ref", aItem.ref, false);
  AppendMember(json, "mag", aItem.mag, false);
  AppendMember(json, "key", aItem.key, true);
  AppendMember(json, "val", aItem.val, true);
  // The count appears only when the item stands for several merged entries.
  if (aItem.nb > 1) json += ",\"nb\":" + std::to_string(aItem.nb);
  json += ",\"lvl\":" + std::to_string(static_cast<unsigned>(aItem.lvl));
  json += aItem.ovl ? ",\"ovl\":true" : ",\"ovl\":false";
  json += ",\"freq\":" + std::to_string(aItem.freq) + "}";
  return json;
}

}  // namespace kova
