// Discovery of the installed replication services and the databases their
// engines serve: fills the program-wide lists of env/UWMI.h from the
// services' systemd units and configuration files.
//
// Threads: the window's thread only (the lists have no lock).
#pragma once

#include <string>

namespace kova {

// The replication services: every systemd service unit of the unit search
// path (setting Services/UnitPath) whose Description is exactly "Database
// Synchronization" and that is not masked, in name order. Empties
// SYMDSInfosList and fills it; for each service: ServiceName, PathName
// (ExecStart), StartMode ("Auto" when enabled, else "Manual"), State and
// Status, ConfigFile (the quoted path after the marker '" init "' of the
// command line), ConfigDir, Directory (its parent), the ports of
// conf/symmetric-server.properties and the JMX agent port of
// conf/sym_service.conf. Throws kova::Error when one of those two files
// cannot be read; the entries made before stay in the list.
void ListSymDSServices();

// Empties DossierInfosList and fills it with one entry per file "*.properties"
// of the folder "engines" of every service of SYMDSInfosList (services in list
// order, files in the order the folder listing returns them): ServiceName,
// PropertiesFile, Nom ("engine.name") and DatabaseFile (from "db.url").
// Throws kova::Error when an engine file cannot be read; the entries made
// before stay in the list.
void ListDossiers();

// The engine file of the replication server installed in `directory` whose
// "engine.name" is `engineName` (exact case), found as the server's
// administration tool finds it: the first file "*.properties" of
// `directory`/engines, in listing order, naming that engine. Empty when none
// does. Throws kova::Error when an engine file cannot be read.
std::string FindEngineFile(const std::string& directory, const std::string& engineName);

// The database file of an engine's "db.url" value: "\uXXXX" escapes decoded
// and every other backslash removed, then what follows the first "/" after
// "jdbc:interbase://" or "jdbc:firebirdsql://" and a host part
// (jdbc\:interbase\://localhost\:3050//srv/X.IB and
// jdbc\:firebirdsql\://localhost\:3050//srv/X.IB give /srv/X.IB). Empty for
// any other form.
std::string JdbcUrlToDatabaseFile(const std::string& url);

}  // namespace kova
