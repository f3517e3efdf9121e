// The logger's vocabulary: levels, destinations, send states, line elements,
// the fixed 640-byte log record `TLogItem` and the monitor server entry.
//
// `TLogItem` is both the in-memory record of one entry and the record of the
// storage file of undelivered entries, so its layout is binding: the offsets
// and the size are checked at compile time below. Text fields are short
// strings (a length byte and at most their capacity of bytes) holding text in
// the ANSI code page (platform/CodePage.h). All types here are plain values;
// the functions are thread-safe.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/DelphiDateTime.h"

namespace kova {

// Level of an entry; compared by ordinal. A level read from a file may hold
// any byte: values above logEmergency compare above every real level.
enum TLogLevel : std::uint8_t {
  logNone = 0,
  logDebug = 1,
  logTrace = 2,
  logInfo = 3,
  logNotice = 4,
  logWarning = 5,
  logError = 6,
  logCritical = 7,
  logEmergency = 8,
};

// Destination of an entry.
enum TLogType : std::uint8_t { ltNone = 0, ltLocal = 1, ltServer = 2, ltBoth = 3 };

// Delivery state of an entry towards the monitor server.
enum TLogSendState : std::uint8_t { sendNone = 0, sendWait = 1, sendDo = 2, sendDone = 3 };

// Elements of a local log line, by bit number in a TLogElements word.
enum TLogElement : std::uint8_t {
  elDate = 0,
  elHost = 1,
  elApp = 2,
  elInst = 3,
  elSrv = 4,
  elMdl = 5,
  elDos = 6,
  elRef = 7,
  elMag = 8,
  elKey = 9,
  elValue = 10,
  elLevel = 11,
  elNb = 12,
  elData = 13,
};

// A set of line elements: bit n set means the element of ordinal n is present.
using TLogElements = std::uint16_t;

constexpr TLogElements LogElementBit(TLogElement element) { return static_cast<TLogElements>(1u << element); }
constexpr bool HasLogElement(TLogElements set, TLogElement element) {
  return (set & LogElementBit(element)) != 0;
}

// The set of a new logger (hexadecimal 1FF1) and the one of the run controller (1E21).
constexpr TLogElements kDefaultLogElements = 8177;
constexpr TLogElements kRunLogElements = 7713;

// A short string of capacity N: one length byte, then the text's bytes. Bytes
// after the text are not significant; Assign clears them so that records built
// by the program are fully deterministic.
template <std::size_t N>
struct TShortString {
  static_assert(N > 0 && N < 256, "a short string holds at most 255 bytes");
  static constexpr std::size_t kCapacity = N;

  std::uint8_t len;
  char chars[N];

  // The text; a length byte above the capacity (a damaged file) reads as the
  // whole capacity.
  std::string_view View() const { return std::string_view(chars, len > N ? N : len); }
  // Copies at most N bytes of `text` (already in the ANSI code page).
  void Assign(std::string_view text) {
    std::size_t n = text.size() < N ? text.size() : N;
    std::memcpy(chars, text.data(), n);
    std::memset(chars + n, 0, N - n);
    len = static_cast<std::uint8_t>(n);
  }
  bool Empty() const { return len == 0; }
};

// One log entry, in the layout of the storage file (640 bytes, little-endian).
// `dataRef` and `size` are the in-memory reference to the whole value: this
// build keeps that copy beside the record (see TLog), `size` counts its bytes
// plus a terminating NUL (0 when there is none) and `dataRef` is always 0. In
// the storage file both carry nothing.
struct TLogItem {
  TDateTime date;         // moment the entry was made (local Delphi date-time)
  TShortString<15> host;  // the logger's Host
  TShortString<20> app;   // the logger's App
  TShortString<4> inst;   // the logger's Inst
  TShortString<31> srv;   // server or service concerned
  TShortString<20> mdl;   // module that made the entry
  TShortString<63> dos;   // dossier
  TShortString<63> ref;   // reference of the dossier
  TShortString<31> mag;   // store
  TShortString<90> key;   // what is reported
  TShortString<255> val;  // value, cut to 255 characters
  std::uint8_t pad1[2];   //
  std::uint32_t dataRef;  // not significant (see above)
  std::int64_t size;      // bytes of the whole value copy plus NUL, or 0
  TLogLevel lvl;          // level
  std::uint8_t ovl;       // override (0 or 1): keeps destinations below the thresholds
  std::uint8_t pad2[2];   //
  std::int32_t freq;      // frequency carried to the monitor server
  std::uint16_t nb;       // number of identical entries merged into this one
  std::uint8_t store;     // still to be written to the local log file (0 or 1)
  TLogSendState send;     // delivery state
  std::uint8_t pad3[4];   //
};

static_assert(std::endian::native == std::endian::little, "the log record is little-endian");
static_assert(sizeof(double) == 8);
static_assert(std::is_trivially_copyable_v<TLogItem> && std::is_standard_layout_v<TLogItem>);
static_assert(sizeof(TLogItem) == 640);
static_assert(offsetof(TLogItem, date) == 0);
static_assert(offsetof(TLogItem, host) == 8);
static_assert(offsetof(TLogItem, app) == 24);
static_assert(offsetof(TLogItem, inst) == 45);
static_assert(offsetof(TLogItem, srv) == 50);
static_assert(offsetof(TLogItem, mdl) == 82);
static_assert(offsetof(TLogItem, dos) == 103);
static_assert(offsetof(TLogItem, ref) == 167);
static_assert(offsetof(TLogItem, mag) == 231);
static_assert(offsetof(TLogItem, key) == 263);
static_assert(offsetof(TLogItem, val) == 354);
static_assert(offsetof(TLogItem, dataRef) == 612);
static_assert(offsetof(TLogItem, size) == 616);
static_assert(offsetof(TLogItem, lvl) == 624);
static_assert(offsetof(TLogItem, ovl) == 625);
static_assert(offsetof(TLogItem, freq) == 628);
static_assert(offsetof(TLogItem, nb) == 632);
static_assert(offsetof(TLogItem, store) == 634);
static_assert(offsetof(TLogItem, send) == 635);

// A record with every byte 0.
inline TLogItem EmptyLogItem() {
  TLogItem item;
  std::memset(&item, 0, sizeof item);
  return item;
}

// Two items are the same entry when host, app, inst, srv, mdl, dos, ref, mag,
// key and val are equal byte for byte and the level is the same.
bool SameLogItem(const TLogItem& a, const TLogItem& b);

// A monitoring server the logger delivers to.
struct TLogServer {
  std::string name;  // not used in delivery
  std::string host;
  std::uint16_t port = 0;

  bool operator==(const TLogServer&) const = default;
};

}  // namespace kova
