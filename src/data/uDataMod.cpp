// TDataMod: the registry of connection definitions.
#include "data/uDataMod.h"

#include "platform/Error.h"
#include "platform/Settings.h"

namespace kova {

const char* const TDataMod::kAttachmentsSQL = "SELECT * FROM MON$ATTACHMENTS WHERE MON$SYSTEM_FLAG = 0";

namespace {

// Empty pieces are kept and there is at least one piece: "" gives {""} and "SYSDBA@" gives
// {"SYSDBA", ""}. SplitReference relies on this to tell a missing "@" from a missing database.
std::vector<std::string> SplitAt(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(separator, start);
    if (end == std::string::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// The account and database part of a reference; rejects what the registry
// cannot stand for. The message never repeats more than the reference.
std::pair<std::string, std::string> SplitReference(const std::string& aRef) {
  const std::vector<std::string> pieces = SplitAt(aRef, '@');
  if (pieces.size() != 2)
    throw Error("Connection reference", aRef,
                pieces.size() < 2 ? "no \"@\" between account and database"
                                  : "more than one \"@\" (a database path may not hold \"@\")");
  if (pieces[1].empty()) throw Error("Connection reference", aRef, "no database after \"@\"");
  return {pieces[0], pieces[1]};
}

}  // namespace

// The "=" belongs to the prefix, so asking for "Port" cannot match a longer name that starts the
// same way. Case matters and the first match wins. An empty result means absent or present with no
// value; HasParam tells the two apart.
std::string TFDConnectionDef::Param(const std::string& name) const {
  const std::string prefix = name + "=";
  for (const std::string& p : Params)
    if (p.compare(0, prefix.size(), prefix) == 0) return p.substr(prefix.size());
  return {};
}

bool TFDConnectionDef::HasParam(const std::string& name) const {
  const std::string prefix = name + "=";
  for (const std::string& p : Params)
    if (p.compare(0, prefix.size(), prefix) == 0) return true;
  return false;
}

TFDConnectionParams TFDConnectionDef::ToConnectionParams() const {
  TFDConnectionParams params;
  params.Server = Param("Server");
  const std::string port = Param("Port");
  // The default covers only an absent or empty port; std::stoi throws a standard exception, not
  // kova::Error, on text that does not start with a number.
  params.Port = port.empty() ? 3050 : std::stoi(port);
  params.Database = Param("Database");
  params.UserName = Param("User_Name");
  params.Password = Param("Password");
  return params;
}

// Nothing is checked here: a path holding "@" is refused only when getNewConnexion has to split
// the reference.
std::string SysdbaRef(const std::string& databasePath) { return "SYSDBA@" + databasePath; }

TDataMod::TDataMod() = default;
TDataMod::~TDataMod() = default;

TFDConnectionDef TDataMod::BuildDefinition(const std::string& aUser, const std::string& aFile) {
  std::string server = "localhost";
  std::string database = aFile;
  // A part beginning with "/" is a local absolute path; otherwise exactly two
  // pieces at "/" are a server and the path on it.
  if (aFile.empty() || aFile[0] != '/') {
    // "data/shop/a.ib" gives three pieces, so the server stays "localhost" and the whole text is
    // the database.
    const std::vector<std::string> pieces = SplitAt(aFile, '/');
    if (pieces.size() == 2) {
      server = pieces[0];
      database = pieces[1];
    }
  }
  TFDConnectionDef def;
  // The name joins the unsplit parts again, so it equals the reference that SplitReference took
  // apart and FindIndex finds it by exact comparison.
  def.Name = aUser + "@" + aFile;
  def.Params = {"DriverID=IB", "Server=" + server, "Protocol=TCPIP", "Port=3050", "Database=" + database};
  if (aUser == "SYSDBA") {
    def.Params.push_back("User_Name=SYSDBA");
    // The password is read now and stored as text. A later change of the setting does not reach a
    // registered definition until it has been freed and built again.
    def.Params.push_back("Password=" + SysdbaPassword());
  } else if (aUser == "TALVERO") {
    def.Params.push_back("User_Name=TALVERO");
    def.Params.push_back("Password=" + TalveroPassword());
  }
  return def;
}

void TDataMod::CreateInFDManager(const std::string& aUser, const std::string& aFile) {
  // Built before the lock is taken, so the mutex covers only the change to the list. No check for
  // an existing name is made: two calls with the same arguments leave two entries.
  TFDConnectionDef def = BuildDefinition(aUser, aFile);
  MutexLock lock(mutex_);
  definitions_.push_back(std::move(def));
}

// The index holds only while the caller keeps mutex_, since an insertion or erasure may shift the
// entries. Among duplicates the oldest one is found, and letter case counts.
int TDataMod::FindIndex(const std::string& aRef) const {
  for (size_t i = 0; i < definitions_.size(); ++i)
    if (definitions_[i].Name == aRef) return static_cast<int>(i);
  return -1;
}

std::unique_ptr<TFDConnection> TDataMod::getNewConnexion(const std::string& aRef) {
  // A copy, not a reference into definitions_: it is used after the lock is released, when another
  // thread may make the vector reallocate or erase the entry.
  TFDConnectionDef def;
  {
    // Looking up and registering are one step: another thread can neither
    // release the definition in between nor register the same name twice.
    MutexLock lock(mutex_);
    const int index = FindIndex(aRef);
    if (index >= 0) {
      def = definitions_[index];
    } else {
      // A malformed reference throws here, ahead of push_back, so the registry stays as it was.
      auto [account, database] = SplitReference(aRef);
      def = BuildDefinition(account, database);
      definitions_.push_back(def);
    }
  }
  return std::make_unique<TFDConnection>(def.Name, def.ToConnectionParams());
}

std::unique_ptr<TFDQuery> TDataMod::getNewQuery(TFDConnection& aConnection, TFDTransaction* aTrans) {
  return std::make_unique<TFDQuery>(aConnection, aTrans);
}

std::unique_ptr<TFDScript> TDataMod::getNewScript(TFDConnection& aConnection, TFDTransaction* aTrans) {
  return std::make_unique<TFDScript>(aConnection, aTrans);
}

void TDataMod::FreeInfFDManager(const std::string& aRef) {
  MutexLock lock(mutex_);
  // The decrement sits in the test so that the unsigned index stops at zero without wrapping: with
  // two entries the body sees 1, then 0. Going backwards removes the newest duplicate, and an
  // older one remains findable.
  for (size_t i = definitions_.size(); i-- > 0;) {
    if (definitions_[i].Name == aRef) {
      definitions_.erase(definitions_.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
  }
}

bool TDataMod::HasDefinition(const std::string& aRef) const {
  MutexLock lock(mutex_);
  return FindIndex(aRef) >= 0;
}

TFDConnectionDef TDataMod::Definition(const std::string& aRef) const {
  MutexLock lock(mutex_);
  int index = FindIndex(aRef);
  if (index < 0) throw Error("Connection definition", aRef, "not registered");
  // The copy is made before the lock is released, so the caller's object does not depend on later
  // changes to the registry.
  return definitions_[index];
}

int TDataMod::DefinitionCount() const {
  MutexLock lock(mutex_);
  return static_cast<int>(definitions_.size());
}

TDataMod& DataMod() {
  // A function-local static is initialised once even when several threads make the first call
  // together.
  static TDataMod instance;
  return instance;
}

}  // namespace kova
