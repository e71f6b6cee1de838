#pragma once
#include <QString>

namespace vantor {

enum class HistoryEngine : uint8_t { Sqlite, Postgres };

// Where the history lives: a SQLite file of this computer, or a PostgreSQL
// database shared by several.
struct HistoryLocation {
  HistoryEngine Engine = HistoryEngine::Sqlite;
  QString Path;  // SQLite: the file
  // PostgreSQL. Host is a host name, or a directory holding the server's
  // Unix socket; empty for the client library's default.
  QString Host;
  int Port = -1;
  QString User;
  QString Password;
  QString Database;
  // How long a connection may take, in seconds, when the URL says
  // (connect_timeout=N, for a slow network); 0 for the store's own bound.
  int ConnectTimeoutS = 0;
  // Set when the configured location cannot be used (a malformed URL); the
  // store then keeps everything in memory and says why.
  QString Error;
  // Where an unusable location came from: the text as given with its
  // password masked, and when the configuration file named it, that file
  // and the line (0 when the line was not found).
  QString Source;
  QString Why;  // what is wrong with it, in a few words
  QString ConfigFile;
  int ConfigLine = 0;

  bool Valid() const { return Error.isEmpty(); }
  // For messages: the file, or the URL without its password; for an unusable
  // location, where it was named.
  QString Text() const;
};

// A SQLite file: a path, or sqlite:/path, or file:/path. PostgreSQL:
// postgresql://user[:password]@host[:port]/database, where the host may be
// left out and given as ?host=/socket/directory instead (postgres:// too);
// further parameters: port, user, connect_timeout (seconds).
HistoryLocation ParseHistoryLocation(const QString& text);

// $XDG_DATA_HOME/vantor/history.sqlite (~/.local/share by default).
QString DefaultHistoryPath();
// $XDG_CONFIG_HOME/vantor/vantor.conf (~/.config by default), an INI file.
QString HistoryConfigPath();
// The key in that file naming a shared history.
inline constexpr const char* HistoryUrlKey = "History/Url";

// The location to use: `explicitUrl` when given (vantorctl --history), else
// History/Url of the configuration file, else the default SQLite file.
HistoryLocation ConfiguredHistoryLocation(const QString& explicitUrl = QString());

// The folder to open for the user: the SQLite file's directory; empty for a
// shared database.
QString HistoryFolder(const HistoryLocation& location);

}  // namespace vantor
