/*
 * Matches a code page name to a Firebird character set and converts text between UTF-8 and the
 * bytes of the ANSI code page. ClientCharsetFor reduces the name to a key and looks it up in a
 * fixed table. ToClientText and FromClientText are the strict paths for outgoing and incoming
 * text, and they throw rather than lose a character. LooseFromClient is the lenient path, for text
 * that must be shown whatever it holds.
 */
#include "data/detail/FbCharset.h"

#include "platform/CodePage.h"
#include "platform/Error.h"

namespace kova::fb {
namespace {

struct KnownCharset {
  const char* key;  // the code page name in upper case without "-", "_" or blanks
  const char* name;
  unsigned id;
  unsigned bytesPerCharacter;
};

// Searched from the top, first match wins. Keys must be in the form that Key() returns, so code
// pages with a number have it without prefix, and one character set may stand under two keys (936
// and GBK).
constexpr KnownCharset kKnown[] = {
    {"1250", "WIN1250", 51, 1},
    {"1251", "WIN1251", 52, 1},
    {"1252", "WIN1252", 53, 1},
    {"1253", "WIN1253", 54, 1},
    {"1254", "WIN1254", 55, 1},
    {"1255", "WIN1255", 58, 1},
    {"1256", "WIN1256", 59, 1},
    {"1257", "WIN1257", 60, 1},
    {"1258", "WIN1258", 65, 1},
    {"874", "TIS620", 66, 1},
    {"932", "SJIS_0208", 5, 2},
    {"936", "GBK", 67, 2},
    {"949", "KSC_5601", 44, 2},
    {"950", "BIG_5", 56, 2},
    {"437", "DOS437", 10, 1},
    {"737", "DOS737", 9, 1},
    {"775", "DOS775", 15, 1},
    {"850", "DOS850", 11, 1},
    {"852", "DOS852", 45, 1},
    {"857", "DOS857", 46, 1},
    {"858", "DOS858", 16, 1},
    {"860", "DOS860", 13, 1},
    {"861", "DOS861", 47, 1},
    {"862", "DOS862", 17, 1},
    {"863", "DOS863", 14, 1},
    {"864", "DOS864", 18, 1},
    {"865", "DOS865", 12, 1},
    {"866", "DOS866", 48, 1},
    {"869", "DOS869", 49, 1},
    {"ISO88591", "ISO8859_1", 21, 1},
    {"ISO88592", "ISO8859_2", 22, 1},
    {"ISO88593", "ISO8859_3", 23, 1},
    {"ISO88594", "ISO8859_4", 34, 1},
    {"ISO88595", "ISO8859_5", 35, 1},
    {"ISO88596", "ISO8859_6", 36, 1},
    {"ISO88597", "ISO8859_7", 37, 1},
    {"ISO88598", "ISO8859_8", 38, 1},
    {"ISO88599", "ISO8859_9", 39, 1},
    {"ISO885913", "ISO8859_13", 40, 1},
    {"KOI8R", "KOI8R", 63, 1},
    {"KOI8U", "KOI8U", 64, 1},
    {"GB18030", "GB18030", 69, 4},
    {"GBK", "GBK", 67, 2},
    {"BIG5", "BIG_5", 56, 2},
    {"UTF8", "UTF8", kCharsetUtf8, 4},
};

// "windows-1252" -> "1252", "CP850" -> "850", "ISO-8859-1" -> "ISO88591".
std::string Key(const std::string& codePage) {
  std::string key;
  for (char c : codePage) {
    if (c == '-' || c == '_' || c == ' ') continue;
    key += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  // A prefix goes only when a digit follows it. "WINDOWS1252" therefore does not match "WIN",
  // whose next character is "D", and a name that is nothing but a prefix stays whole.
  for (const char* prefix : {"WINDOWS", "WIN", "CP", "IBM", "MS"}) {
    const std::string p = prefix;
    if (key.size() > p.size() && key.compare(0, p.size(), p) == 0 && key[p.size()] >= '0' &&
        key[p.size()] <= '9')
      return key.substr(p.size());
  }
  return key;
}

}  // namespace

ClientCharset ClientCharsetFor(const std::string& codePage) {
  const std::string key = Key(codePage);
  for (const KnownCharset& known : kKnown)
    if (key == known.key) return {known.name, known.id, known.bytesPerCharacter};
  return {"NONE", kCharsetNone, 1};
}

std::string ToClientText(std::string_view utf8, const std::string& context, const std::string& what) {
  if (auto text = Utf8ToAnsiExact(utf8)) return std::move(*text);
  throw Error(context, "", OutsideCodePageMessage(what));
}

std::string FromClientText(std::string_view bytes, unsigned charset, unsigned client,
                           const std::string& context, const std::string& what) {
  // ASCII bytes are taken to read the same in each character set, so they pass even when the
  // declared set is one that the connection cannot read.
  if (charset == kCharsetOctets || IsAscii(bytes)) return std::string(bytes);
  if (charset == kCharsetNone || charset == client) {
    if (auto text = AnsiToUtf8Exact(bytes)) return std::move(*text);
    throw Error(context, "",
                what + " holds bytes that the code page " + AnsiCodePageName() + " does not define");
  }
  if ((charset == kCharsetUtf8 || charset == kCharsetUnicodeFss) && IsUtf8(bytes)) {
    // The converted text is dropped: the call only tests that the code page can hold the value, so
    // that what was read can also be written back.
    if (Utf8ToAnsiExact(bytes)) return std::string(bytes);
    throw Error(context, "", OutsideCodePageMessage(what));
  }
  // UTF-8 columns whose bytes are not valid UTF-8 also end here.
  throw Error(context, "",
              what + " is in character set " + std::to_string(charset) +
                  ", which a connection in the code page " + AnsiCodePageName() + " cannot read");
}

std::string OutsideCodePageMessage(const std::string& what) {
  return what + " holds a character that the code page " + AnsiCodePageName() + " cannot hold";
}

std::string LooseFromClient(std::string_view bytes) {
  if (IsAscii(bytes) || IsUtf8(bytes)) return std::string(bytes);
  return AnsiToUtf8(bytes);
}

}  // namespace kova::fb
