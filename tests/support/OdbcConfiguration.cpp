#include "tests/support/OdbcConfiguration.h"

#include <cstdlib>

#include <dlfcn.h>

namespace testsupport {

namespace {
int configurations = 0;

// A data source of the PostgreSQL driver.
std::string postgresSection(const std::string& dsn, int port, const std::string& database) {
  return "[" + dsn +
         "]\nDriver = PostgreSQL\nServername = 127.0.0.1\nPort = " + std::to_string(port) +
         "\nDatabase = " + database +
         "\n"
         // bytea as raw bytes, not as escaped text
         "ByteaAsLongVarBinary = 1\n";
}
} // namespace

OdbcConfiguration::OdbcConfiguration(const TestDatabase& database, int otherPort)
    : postgresDsn("kalvora_pg_" + std::to_string(configurations)),
      sqliteDsn("kalvora_lite_" + std::to_string(configurations)),
      otherPortDsn(otherPort != 0 ? "kalvora_other_" + std::to_string(configurations) : ""),
      sqliteFile_(folder_.file("tiles.sqlite")) {
  ++configurations;
  folder_.write("odbcinst.ini", "[PostgreSQL]\n"
                                "Driver = /usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so\n"
                                "[SQLite3]\n"
                                "Driver = /usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so\n");
  folder_.write(
      "odbc.ini",
      postgresSection(postgresDsn, database.server().port, database.name()) + "[" + sqliteDsn +
          "]\nDriver = SQLite3\nDatabase = " + sqliteFile_ + "\n" +
          (otherPort != 0 ? postgresSection(otherPortDsn, otherPort, database.name()) : ""));
  // unixODBC unloads a driver (and the odbcinst it brought) when its last connection
  // closes; kept loaded, what LeakSanitizer finds of their caches at exit can be
  // told apart by library (tests/support/lsan.supp) instead of an unknown module.
  for (const char* library : {"libodbcinst.so.2", "/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so",
                              "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so"})
    ::dlopen(library, RTLD_NOW | RTLD_NODELETE);
  ::setenv("ODBCSYSINI", folder_.path().c_str(), 1);
  ::setenv("ODBCINI", folder_.file("odbc.ini").c_str(), 1);
}

OdbcConfiguration::~OdbcConfiguration() {
  ::unsetenv("ODBCSYSINI");
  ::unsetenv("ODBCINI");
}

} // namespace testsupport
