#pragma once
// A private unixODBC configuration for the database tests: odbcinst.ini naming the
// PostgreSQL and SQLite drivers by path, and odbc.ini with two data sources, one
// on a TestDatabase of the private PostgreSQL server and one on a SQLite file (and
// a third on another port when asked for).
// ODBCSYSINI and ODBCINI point at them while the object lives; nothing in /etc is
// read or written.

#include "tests/support/PostgresServer.h"

#include <string>

namespace testsupport {

class OdbcConfiguration {
public:
  // Names of the two data sources, new for each configuration: unixODBC keeps what
  // it read of an odbc.ini for the rest of the process.
  const std::string postgresDsn;
  const std::string sqliteDsn;
  // The PostgreSQL driver on 127.0.0.1 at `otherPort` (another server, or one that
  // does not answer); only when that port was given.
  const std::string otherPortDsn;

  explicit OdbcConfiguration(const TestDatabase& database, int otherPort = 0);
  OdbcConfiguration(const OdbcConfiguration&) = delete;
  OdbcConfiguration& operator=(const OdbcConfiguration&) = delete;
  ~OdbcConfiguration();

  const std::string& sqliteFile() const { return sqliteFile_; }

private:
  TempFolder folder_;
  std::string sqliteFile_;
};

} // namespace testsupport
