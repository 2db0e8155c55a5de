/*
 * Reads the tiles of one image from two database tables through ODBC. The constructor parses the
 * URL, connects and reads the image row; readBlob() then fetches one tile's stored bytes per call
 * over the same connection. Both send their SQL through runQuery(), which keeps the watchdog on
 * the statement until the row's data is read. A failed step travels as StepFailed to the
 * constructor or readBlob(), which release the handles and throw EIosFailure instead. Time-outs
 * and cancellations of a query bypass that path, so they leave readBlob()'s connection open.
 */
#include "libimageio/ODBCImageTileSource.h"

#include "libimageio/DatabaseUrl.h"
#include "libutil/Exceptions.h"
#include "libutil/Translate.h"

#include <sql.h>
#include <sqlext.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <regex>
#include <sstream>
#include <strings.h>

namespace {
bool succeeded(SQLRETURN code) { return code == SQL_SUCCESS || code == SQL_SUCCESS_WITH_INFO; }

// The first diagnostic record of a handle: its SQL state, and the line
// "STATE:message -> native error".
struct Diagnostic {
  std::string state;
  std::string text;
};

// For a null handle nothing is asked, which leaves the state empty and the text as ": -> 0".
Diagnostic diagnosticOf(SQLSMALLINT handleType, SQLHANDLE handle) {
  // Five characters of SQL state and the terminating zero.
  SQLCHAR state[6] = {0};
  SQLCHAR message[200] = {0};
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  if (handle != SQL_NULL_HANDLE)
    SQLGetDiagRec(handleType, handle, 1, state, &native, message, sizeof message, &length);
  std::ostringstream text;
  text << state << ":" << message << " -> " << native;
  return {reinterpret_cast<const char*>(state), text.str()};
}

// Writes the step and the first diagnostic record of `handle` to standard output.
Diagnostic reportStep(const char* step, SQLSMALLINT handleType, SQLHANDLE handle) {
  std::cout << "Error while " << step << std::endl;
  Diagnostic diagnostic = diagnosticOf(handleType, handle);
  std::cout << diagnostic.text << std::endl;
  return diagnostic;
}

// SQL states of a call the driver or the server ended for taking too long.
bool isTimeoutState(const std::string& state) {
  // HYT00 and HYT01 are ODBC's own time-out states; 57014 is PostgreSQL's state for a cancelled
  // statement, which its statement time-out raises too. A user's cancel can therefore look like a
  // time-out, and queryFailure() tests for cancellation first.
  return state == "HYT00" || state == "HYT01" || state == "57014";
}

// A step failed; it has been reported.
struct StepFailed {};

// The handle passed must be the one that carries the diagnostic. For a failed allocation that is
// the parent handle, since the new one does not exist.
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
    // Doubling an inner quote keeps it from ending the identifier early: a"b becomes "a""b".
    if (c == '"')
      quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

// ODBC declares its input texts as pointers to non-const SQLCHAR, hence the casts. The result
// points into `text`, which must stay alive and unchanged during the call.
SQLCHAR* sqlText(const std::string& text) {
  return reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str()));
}

// A statement handle freed on every way out.
class Statement {
public:
  Statement(SQLHDBC connection, const char* step, long queryTimeoutSeconds) {
    // When this throws, the destructor does not run, and there is no handle to free either.
    check(SQLAllocHandle(SQL_HANDLE_STMT, connection, &handle), step, SQL_HANDLE_DBC, connection);
    // Drivers that do not keep it are held to it by the watchdog.
    SQLSetStmtAttr(handle, SQL_ATTR_QUERY_TIMEOUT,
                   reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(queryTimeoutSeconds)), 0);
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() { SQLFreeHandle(SQL_HANDLE_STMT, handle); }
  operator SQLHSTMT() const { return handle; }

  // Binds `value` as integer parameter `number` (from 1); `value` must outlive the execution.
  void bindInteger(SQLUSMALLINT number, SQLINTEGER& value, const char* step) {
    // The driver keeps the address and reads the value only at execution. The null length pointer
    // says that the parameter is not NULL.
    check(SQLBindParameter(handle, number, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &value,
                           0, nullptr),
          step, SQL_HANDLE_STMT, handle);
  }
  void bindBigInteger(SQLUSMALLINT number, SQLBIGINT& value, const char* step) {
    check(SQLBindParameter(handle, number, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &value,
                           0, nullptr),
          step, SQL_HANDLE_STMT, handle);
  }

private:
  SQLHSTMT handle = SQL_NULL_HSTMT;
};

// A failed call of a watched query: ETerminated when the source was cancelled;
// otherwise the step and the driver's diagnostic are reported, and a query whose
// time ran out (the watchdog's limit or the driver's own) throws EIosFailure
// "<doing> took longer than N s (KALVORA_READ_TIMEOUT)". Else the diagnostic is
// returned for the caller's own failure.
Diagnostic queryFailure(bool cancelled, bool timedOut, const char* step, SQLHSTMT statement,
                        const std::string& doing, long seconds) {
  // Must come before the time-out test, because a query ended by SQLCancel may report a state that
  // isTimeoutState() accepts.
  if (cancelled)
    throw ETerminated();
  Diagnostic diagnostic = reportStep(step, SQL_HANDLE_STMT, statement);
  if (timedOut || isTimeoutState(diagnostic.state))
    throw EIosFailure(
        std::ostringstream()
        // TRANSLATORS: %1 says what was being done ("reading tile (...)"), %2 is a time
        // ("30 s"), %3 the environment variable that sets it
        << translate("%1 took longer than %2 (%3)",
                     {doing, secondsText(seconds), ServerTimeouts::readVariable}));
  return diagnostic;
}

std::string tileText(int column, int row, int level, int face) {
  return translate(
      "reading tile (column %1, row %2, level %3, face %4)",
      {std::to_string(column), std::to_string(row), std::to_string(level), std::to_string(face)});
}
} // namespace

void ODBCImageTileSource::Handle::reset() {
  // Makes a second call harmless, as when the destructor follows release().
  if (handle == nullptr)
    return;
  // ODBC refuses to free a connection handle that is still connected.
  if (connected)
    SQLDisconnect(handle);
  connected = false;
  SQLFreeHandle(type, handle);
  handle = nullptr;
}

ODBCImageTileSource::ODBCImageTileSource(const std::string& openUrl)
    : limits(ServerTimeouts::fromEnvironment()), environment(SQL_HANDLE_ENV),
      connection(SQL_HANDLE_DBC) {
  url = urlForDisplay(openUrl);
  static const std::regex pattern("^odbc://(.+?:)?(.+?@)?(.+?/)(.+/)(.+)");
  static const std::regex decimalInteger("[0-9]+");
  const DatabaseUrl parsed(openUrl, pattern);
  // strtoll alone would accept a sign, leading blanks or trailing letters, reading 12ab as 12.
  if (!std::regex_match(parsed.parts[2], decimalInteger))
    throwUrlParseFailure(openUrl);
  const std::string &password = parsed.password, &user = parsed.user, &dsn = parsed.parts[0];
  imageTable = parsed.parts[1];
  dataTable = imageTable + "_data";
  idText = parsed.parts[2];
  // strtoll sets errno on overflow but does not clear it on success, so a stale ERANGE would
  // reject a good id. 9223372036854775808 is the first id refused.
  errno = 0;
  const long long id = std::strtoll(idText.c_str(), nullptr, 10);
  if (errno == ERANGE)
    throw EIosFailure(std::ostringstream()
                      << translate("Failed to parse URL: '%1': the image id %2 is larger than %3.",
                                   {url, idText, std::to_string(LLONG_MAX)}));

  compression = "ZIP";
  geometry = ImageGeometry::cube;
  pixelFormat = PixelFormat("R=16f G=16f B=16f");
  roundingMode = RoundingMode::up;
  // Handles allocated so far are freed by their destructors when this throws.
  try {
    check(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &environment.handle),
          "allocating env handle", SQL_HANDLE_ENV, SQL_NULL_HANDLE);
    SQLHENV env = environment.handle;
    // ODBC requires the version to be set before a connection handle is allocated from the
    // environment.
    check(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
          "set env handle", SQL_HANDLE_ENV, env);
    check(SQLAllocHandle(SQL_HANDLE_DBC, env, &connection.handle), "allocating conn handle",
          SQL_HANDLE_ENV, env);
    SQLHDBC dbc = connection.handle;
    // The login time-out works only when set before SQLConnect.
    SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT,
                      reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(limits.connectSeconds)), 0);
    // Few drivers know it; those that do end any request that takes longer.
    SQLSetConnectAttr(dbc, SQL_ATTR_CONNECTION_TIMEOUT,
                      reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(limits.readSeconds)), 0);
    const auto start = std::chrono::steady_clock::now();
    const SQLRETURN connected =
        SQLConnect(dbc, sqlText(dsn), SQL_NTS, sqlText(user), SQL_NTS, sqlText(password), SQL_NTS);
    if (!succeeded(connected)) {
      const Diagnostic diagnostic = reportStep("connecting", SQL_HANDLE_DBC, dbc);
      // A driver may report an expired login under some other state, so the elapsed time counts as
      // well. With a limit of 10 s, any failure after 10 s or more is a time-out; one after 2 s is
      // so only by its state. A limit of 0 rules the time-out message out.
      const bool timedOut =
          limits.connectSeconds > 0 &&
          (diagnostic.state == "HYT00" || diagnostic.state == "HYT01" ||
           std::chrono::steady_clock::now() - start >= std::chrono::seconds(limits.connectSeconds));
      if (timedOut)
        throw EIosFailure(
            std::ostringstream() << translate(
                "Error reading image '%1' from db: connecting took longer than %2 "
                "(%3)",
                {url, secondsText(limits.connectSeconds), ServerTimeouts::connectVariable}));
      throw StepFailed();
    }
    // Set only after success: reset() disconnects, and readBlob() agrees to read, on the strength
    // of this flag.
    connection.connected = true;

    // Local to the try block, so the statement is freed before the handler below releases the
    // connection it belongs to.
    Statement statement(dbc, "allocating statement handle", limits.readSeconds);
    SQLBIGINT rowId = 0;
    SQLUINTEGER w = 0, h = 0, tw = 0, th = 0;
    SQLUINTEGER* sizes[] = {&w, &h, &tw, &th};
    SQLBindCol(statement, 1, SQL_C_SBIGINT, &rowId, 0, nullptr);
    // Columns 2 to 5 go to sizes[0] to sizes[3], so the array must keep the order of the SELECT
    // list below.
    for (SQLUSMALLINT column = 2; column <= 5; ++column)
      SQLBindCol(statement, column, SQL_C_ULONG, sizes[column - 2], 0, nullptr);
    SQLBIGINT idParameter = id;
    statement.bindBigInteger(1, idParameter, "image-data-retrieval");
    const std::string query = "SELECT id, width, height, tile_width, tile_height, pixelformat, "
                              "compression, geometry, rounding_mode FROM " +
                              quotedName(imageTable) + " WHERE id = ?;";
    // No row reader is passed, because the fetch itself fills the bound variables.
    runQuery(statement, query,
             {"image-data-retrieval", "fetching image-data", translate("reading the image row"),
              translate("Error reading tile '%1' from db", {url}),
              translate("Error reading image '%1' from db", {url})});
    imageId = rowId;
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    tileWidth = static_cast<int>(tw);
    tileHeight = static_cast<int>(th);
  } catch (const StepFailed&) {
    // Other exceptions skip this handler; the members' destructors free the handles then.
    release();
    throw EIosFailure(std::ostringstream() << translate("Error reading image '%1' from db", {url}));
  }
  // Has to wait for the tile sizes from the image row.
  tileCompression.reset(makeTileCompression("ZIP", pixelFormat, tileWidth, tileHeight));
  // Each call makes another compression with the same settings. It captures `this`, so it must not
  // be called after the source is gone.
  makeSpareCompression = [this] {
    return makeTileCompression("ZIP", pixelFormat, tileWidth, tileHeight);
  };
}

ODBCImageTileSource::~ODBCImageTileSource() = default;

void ODBCImageTileSource::release() {
  // The connection goes first, because ODBC does not free an environment that still has
  // connections. This also clears the flag that readBlob() tests.
  connection.reset();
  environment.reset();
}

void ODBCImageTileSource::runQuery(
    void* statement, const std::string& query, const QuerySteps& steps,
    const std::function<void(const QueryWatchdog::Watch&)>& readRow) {
  // Set up before the execution so that no wait goes unwatched. ODBC allows SQLCancel from another
  // thread while the statement is executing. Being local, the watch ends before the caller frees
  // the statement.
  const QueryWatchdog::Watch watch =
      watchdog.watch([statement] { SQLCancel(statement); }, limits.readSeconds);
  if (!succeeded(SQLExecDirect(statement, sqlText(query), SQL_NTS))) {
    // The returned diagnostic can be dropped here, as it has already been printed.
    queryFailure(isCancelled(), watch.timedOut(), steps.executing, statement, steps.doing,
                 limits.readSeconds);
    throw StepFailed();
  }
  const SQLRETURN fetched = SQLFetch(statement);
  // A missing row says nothing against the connection. As this is not a StepFailed, readBlob()
  // keeps the connection and other tiles can still be read.
  if (fetched == SQL_NO_DATA)
    throw EIosFailure(std::ostringstream() << steps.noRow);
  if (!succeeded(fetched)) {
    const Diagnostic diagnostic = queryFailure(isCancelled(), watch.timedOut(), steps.fetching,
                                               statement, steps.doing, limits.readSeconds);
    throw EIosFailure(std::ostringstream()
                      << translate("%1: %2", {steps.fetchFailed, diagnostic.text}));
  }
  if (readRow)
    readRow(watch);
}

void ODBCImageTileSource::cancel() {
  // The flag is set before the query is interrupted, so that the failing call finds isCancelled()
  // true and ends with ETerminated, not with a driver error.
  IImageTileBlobSource::cancel();
  watchdog.cancel();
}

void ODBCImageTileSource::readBlob(MemoryBlock<char>& blob, int column, int row, int level,
                                   int face) {
  // Also when another thread's read, which this one waited for, was cancelled.
  throwIfCancelled();
  try {
    // False once release() has run after a failed step.
    if (!connection.connected)
      throw EIosFailure(std::ostringstream() << translate(
                            "the connection to '%1' was closed after an earlier error and is not "
                            "used again",
                            {url}));
    const std::string where = " FROM " + quotedName(dataTable) +
                              " WHERE image_id = ? AND face = ? AND level = ? AND row = ? "
                              "AND col = ?;";
    // Size and bytes in one statement: a second query per tile would double the
    // round trips.
    const std::string query = "SELECT data_size, data " + where;
    const std::string doing = tileText(column, row, level, face);
    SQLBIGINT id = imageId;
    // The order follows the question marks in the query: the image id is parameter 1, and these
    // four are parameters 2 to 5. The array must live until the query has run, since the driver
    // holds addresses into it.
    SQLINTEGER parameters[] = {face, level, row, column};
    try {
      Statement statement(connection.handle, "allocating statement-handle", limits.readSeconds);
      SQLUINTEGER size = 0;
      // Only the size is bound. The data column is left to SQLGetData, because its buffer can be
      // allocated only once the fetch has delivered the size.
      SQLBindCol(statement, 1, SQL_C_ULONG, &size, 0, nullptr);
      statement.bindBigInteger(1, id, "querying tile-data");
      for (SQLUSMALLINT i = 0; i < 4; ++i)
        statement.bindInteger(static_cast<SQLUSMALLINT>(i + 2), parameters[i],
                              "querying tile-data");
      // Watched up to the last byte: some drivers wait for the server in the
      // fetch or in SQLGetData rather than in the execution.
      const std::string failed = translate("Error reading tile '%1' from db", {query});
      runQuery(
          statement, query, {"querying tile-data", "fetching tile-data", doing, failed, failed},
          [&](const QueryWatchdog::Watch& watch) {
            // Blob sizes are signed 32-bit, so 2147483647 is the largest accepted; the cast below
            // would turn anything larger negative.
            if (size > static_cast<SQLUINTEGER>(INT32_MAX))
              throw EIosFailure(std::ostringstream()
                                << translate("Error reading tile '%1' from db: data_size %2",
                                             {query, std::to_string(size)}));
            blob.allocate(static_cast<std::int32_t>(size));
            // Receives the length the driver reports. If it is less than data_size announced, say
            // 80 of 100 bytes, the blob is cut to it below.
            SQLLEN got = 0;
            // A zero-length buffer would only ask for the length; an empty blob reads
            // nothing.
            char none = 0;
            const SQLRETURN code =
                SQLGetData(statement, 2, SQL_C_BINARY, blob.size() > 0 ? blob.data() : &none,
                           blob.size(), &got);
            // One of the two causes holds here, so queryFailure() always throws and the checks
            // below see neither. A read that succeeds just past the limit is still kept.
            if (!succeeded(code) && (isCancelled() || watch.timedOut()))
              queryFailure(isCancelled(), true, "reading tile-data", statement, doing,
                           limits.readSeconds);
            // With a non-empty buffer this means the driver had more bytes than data_size
            // announced; the blob keeps the part that fitted. With an empty one the same code is
            // expected and accepted.
            if (code == SQL_SUCCESS_WITH_INFO && blob.size() > 0)
              std::cout << "SQL_SUCCESS_WITH_INFO (wrong octetLength?)" << std::endl;
            else if (code != SQL_SUCCESS && !(code == SQL_SUCCESS_WITH_INFO && blob.size() == 0))
              throw EIosFailure(std::ostringstream() << failed);
            else if (got >= 0 && got < blob.size())
              blob.resize(static_cast<std::int32_t>(got));
          });
    } catch (const StepFailed&) {
      // Later reads then fail at the connection test above and send no further query.
      release();
      throw EIosFailure(std::ostringstream()
                        << translate("Error reading image '%1' from db", {url}));
    }
  } catch (const ETerminated&) {
    // Passed on unwrapped, so that callers can tell a cancelled read from a failed one.
    throw;
  } catch (const std::exception& e) {
    // Wraps the messages thrown above, so the final text names the image first and the cause after
    // it.
    throw EIosFailure(std::ostringstream()
                      << translate("Error reading Tile from file '%1': %2", {url, e.what()}));
  }
}

IImageTileSource* openODBCSource(const std::string& url) {
  if (url.size() < 7 || ::strncasecmp(url.c_str(), "odbc://", 7) != 0)
    return nullptr;
  // Connects at once, so opening can take as long as the connect limit and can throw.
  return new ODBCImageTileSource(url);
}
