#include "libimageio/ODBCImageTileSource.h"

#include "libimageio/DatabaseUrl.h"
#include "libutil/Exceptions.h"

#include <sql.h>
#include <sqlext.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <regex>
#include <sstream>
#include <strings.h>

namespace {
bool succeeded(SQLRETURN code) { return code == SQL_SUCCESS || code == SQL_SUCCESS_WITH_INFO; }

// Writes the step and the first diagnostic record of `handle` to standard output.
void reportStep(const char* step, SQLSMALLINT handleType, SQLHANDLE handle) {
  std::cout << "Error while " << step << std::endl;
  SQLCHAR state[6] = {0};
  SQLCHAR message[200] = {0};
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  if (handle != SQL_NULL_HANDLE)
    SQLGetDiagRec(handleType, handle, 1, state, &native, message, sizeof message, &length);
  std::cout << state << ":" << message << " -> " << native << std::endl;
}

// A step failed; it has been reported.
struct StepFailed {};

void check(SQLRETURN code, const char* step, SQLSMALLINT handleType, SQLHANDLE handle) {
  if (!succeeded(code)) {
    reportStep(step, handleType, handle);
    throw StepFailed();
  }
}

// A table name as one quoted identifier, whatever it contains.
std::string quotedName(const std::string& name) {
  std::string quoted = "\"";
  for (char c : name) {
    if (c == '"')
      quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

// A statement handle freed on every way out.
class Statement {
public:
  Statement(SQLHDBC connection, const char* step) {
    check(SQLAllocHandle(SQL_HANDLE_STMT, connection, &handle), step, SQL_HANDLE_DBC, connection);
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() { SQLFreeHandle(SQL_HANDLE_STMT, handle); }
  operator SQLHSTMT() const { return handle; }

  // Binds `value` as integer parameter `number` (from 1); `value` must outlive the execution.
  void bindInteger(SQLUSMALLINT number, SQLINTEGER& value, const char* step) {
    check(SQLBindParameter(handle, number, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &value,
                           0, nullptr),
          step, SQL_HANDLE_STMT, handle);
  }
  void execute(const std::string& text, const char* step) {
    check(
        SQLExecDirect(handle, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())), SQL_NTS),
        step, SQL_HANDLE_STMT, handle);
  }

private:
  SQLHSTMT handle = SQL_NULL_HSTMT;
};
} // namespace

ODBCImageTileSource::ODBCImageTileSource(const std::string& openUrl) {
  url = urlForDisplay(openUrl);
  static const std::regex pattern("^odbc://(.+?:)?(.+?@)?(.+?/)(.+/)(.+)");
  static const std::regex decimalInteger("[0-9]{1,10}");
  const DatabaseUrl parsed(openUrl, pattern);
  if (!std::regex_match(parsed.parts[2], decimalInteger) ||
      std::strtoll(parsed.parts[2].c_str(), nullptr, 10) > UINT32_MAX)
    throwUrlParseFailure(openUrl);
  const std::string &password = parsed.password, &user = parsed.user, &dsn = parsed.parts[0];
  imageTable = parsed.parts[1];
  dataTable = imageTable + "_data";
  idText = parsed.parts[2];

  compression = "ZIP";
  geometry = "CUBE";
  pixelFormat = PixelFormat("R=16f G=16f B=16f");
  roundingMode = "UP";
  try {
    SQLHENV env = SQL_NULL_HENV;
    check(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), "allocating env handle",
          SQL_HANDLE_ENV, SQL_NULL_HANDLE);
    environment = env;
    check(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
          "set env handle", SQL_HANDLE_ENV, env);
    SQLHDBC dbc = SQL_NULL_HDBC;
    check(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), "allocating conn handle", SQL_HANDLE_ENV, env);
    connection = dbc;
    SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(5), 0);
    auto text = [](const std::string& s) {
      return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s.c_str()));
    };
    check(SQLConnect(dbc, text(dsn), SQL_NTS, text(user), SQL_NTS, text(password), SQL_NTS),
          "connecting", SQL_HANDLE_DBC, dbc);
    connected = true;

    Statement statement(dbc, "allocating statement handle");
    SQLUINTEGER id = 0, w = 0, h = 0, tw = 0, th = 0;
    SQLUINTEGER* targets[] = {&id, &w, &h, &tw, &th};
    for (SQLUSMALLINT column = 1; column <= 5; ++column)
      SQLBindCol(statement, column, SQL_C_ULONG, targets[column - 1], 0, nullptr);
    SQLINTEGER idParameter = static_cast<SQLINTEGER>(std::strtoll(idText.c_str(), nullptr, 10));
    statement.bindInteger(1, idParameter, "image-data-retrieval");
    statement.execute("SELECT id, width, height, tile_width, tile_height, pixelformat, "
                      "compression, geometry, rounding_mode FROM " +
                          quotedName(imageTable) + " WHERE id = ?;",
                      "image-data-retrieval");
    if (SQLFetch(statement) == SQL_NO_DATA)
      throw EIosFailure(std::ostringstream() << "Error reading tile '" << url << "' from db");
    imageId = id;
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    tileWidth = static_cast<int>(tw);
    tileHeight = static_cast<int>(th);
  } catch (const StepFailed&) {
    release();
    throw EIosFailure(std::ostringstream() << "Error reading image '" << url << "' from db");
  } catch (...) {
    release();
    throw;
  }
  tileCompression.reset(makeTileCompression("ZIP", pixelFormat, tileWidth, tileHeight));
  makeSpareCompression = [this] {
    return makeTileCompression("ZIP", pixelFormat, tileWidth, tileHeight);
  };
}

ODBCImageTileSource::~ODBCImageTileSource() { release(); }

void ODBCImageTileSource::release() {
  if (connected)
    SQLDisconnect(connection);
  connected = false;
  if (connection != nullptr)
    SQLFreeHandle(SQL_HANDLE_DBC, connection);
  if (environment != nullptr)
    SQLFreeHandle(SQL_HANDLE_ENV, environment);
  connection = environment = nullptr;
}

void ODBCImageTileSource::readBlob(MemoryBlock<char>& blob, int column, int row, int level,
                                   int face) {
  try {
    if (!connected)
      throw EIosFailure(std::ostringstream()
                        << "the connection to '" << url
                        << "' was closed after an earlier error and is not used again");
    const std::string where = " FROM " + quotedName(dataTable) +
                              " WHERE image_id = ? AND face = ? AND level = ? AND row = ? "
                              "AND col = ?;";
    // Size and bytes in one statement: a second query per tile would double the
    // round trips.
    const std::string query = "SELECT data_size, data " + where;
    SQLINTEGER parameters[] = {static_cast<SQLINTEGER>(imageId), face, level, row, column};
    try {
      Statement statement(connection, "allocating statement-handle");
      SQLUINTEGER size = 0;
      SQLBindCol(statement, 1, SQL_C_ULONG, &size, 0, nullptr);
      for (SQLUSMALLINT i = 0; i < 5; ++i)
        statement.bindInteger(static_cast<SQLUSMALLINT>(i + 1), parameters[i],
                              "querying tile-data");
      statement.execute(query, "querying tile-data");
      if (SQLFetch(statement) == SQL_NO_DATA)
        throw EIosFailure(std::ostringstream() << "Error reading tile '" << query << "' from db");
      if (size > static_cast<SQLUINTEGER>(INT32_MAX))
        throw EIosFailure(std::ostringstream()
                          << "Error reading tile '" << query << "' from db: data_size " << size);
      blob.allocate(static_cast<std::int32_t>(size));
      SQLLEN got = 0;
      // A zero-length buffer would only ask for the length; an empty blob reads nothing.
      char none = 0;
      const SQLRETURN code = SQLGetData(statement, 2, SQL_C_BINARY,
                                        blob.size() > 0 ? blob.data() : &none, blob.size(), &got);
      if (code == SQL_SUCCESS_WITH_INFO && blob.size() > 0)
        std::cout << "SQL_SUCCESS_WITH_INFO (wrong octetLength?)" << std::endl;
      else if (code != SQL_SUCCESS && !(code == SQL_SUCCESS_WITH_INFO && blob.size() == 0))
        throw EIosFailure(std::ostringstream() << "Error reading tile '" << query << "' from db");
      else if (got >= 0 && got < blob.size())
        blob.resize(static_cast<std::int32_t>(got));
    } catch (const StepFailed&) {
      release();
      throw EIosFailure(std::ostringstream() << "Error reading image '" << url << "' from db");
    }
  } catch (const std::exception& e) {
    throw EIosFailure(std::ostringstream()
                      << "Error reading Tile from file '" << url << "': " << e.what());
  }
}

IImageTileSource* openODBCSource(const std::string& url) {
  if (url.size() < 7 || ::strncasecmp(url.c_str(), "odbc://", 7) != 0)
    return nullptr;
  return new ODBCImageTileSource(url);
}
