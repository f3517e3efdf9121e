// Private to src/data: the client character set of the connections and the
// conversion of text between the program (UTF-8) and the server.
//
// Connections ask for the Firebird character set that matches the ANSI code
// page (setting Platform/AnsiCodePage): the server then hands columns of
// character set NONE as they are stored and transliterates the other declared
// character sets into the code page, so that the program reads and writes one
// kind of bytes, converted here from and to UTF-8 exactly (see
// platform/CodePage.h). Nothing is ever replaced by "?": a character that
// the code page cannot hold is an error naming the column, the parameter or
// the statement.
#pragma once

#include <string>
#include <string_view>

namespace kova::fb {

// Firebird's identifiers of the character sets this layer meets by name.
constexpr unsigned kCharsetNone = 0;
constexpr unsigned kCharsetOctets = 1;
constexpr unsigned kCharsetAscii = 2;
constexpr unsigned kCharsetUnicodeFss = 3;
constexpr unsigned kCharsetUtf8 = 4;

struct ClientCharset {
  std::string name;  // for isc_dpb_lc_ctype ("WIN1252", "NONE")
  unsigned id = kCharsetNone;
  unsigned bytesPerCharacter = 1;
};

// The Firebird character set of a code page as iconv names it ("WINDOWS-1252",
// "CP1252", "windows-1250", "CP936", "UTF-8", "ISO-8859-1"...): WIN1250 to
// WIN1258, TIS620 (874), SJIS_0208 (932), GBK (936), KSC_5601 (949), BIG_5
// (950), the DOS pages, ISO8859_n, KOI8R/KOI8U, GB18030, UTF8. Any other
// name gives NONE.
ClientCharset ClientCharsetFor(const std::string& codePage);

// The program's text as the server must receive it. Throws kova::Error
// "<context>: <what> holds a character that the code page ... cannot hold".
std::string ToClientText(std::string_view utf8, const std::string& context, const std::string& what);

// The program's text from a value of character set `charset` on a connection
// whose client character set is `client`: NONE and the client's character set
// hold code page bytes, OCTETS stays bytes, ASCII and UTF-8 (met on a
// connection of character set NONE) pass. Throws kova::Error naming `what`
// for bytes that the code page does not define, a text that it cannot hold,
// or a character set the connection cannot read.
std::string FromClientText(std::string_view bytes, unsigned charset, unsigned client,
                           const std::string& context, const std::string& what);

// "<what> holds a character that the code page ... cannot hold".
std::string OutsideCodePageMessage(const std::string& what);

// Names (columns, tables) and server messages: code page bytes to UTF-8,
// text that is UTF-8 already kept; never fails.
std::string LooseFromClient(std::string_view bytes);

}  // namespace kova::fb
