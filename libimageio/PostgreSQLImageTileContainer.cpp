#include "libimageio/PostgreSQLImageTileContainer.h"

#include "libimageio/DatabaseUrl.h"
#include "libutil/Exceptions.h"
#include "libutil/Translate.h"

#include <pqxx/pqxx>

#include <libpq-fe.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <regex>
#include <sstream>

#include <poll.h>

namespace {
// The policy is constructed inside libpqxx's connection, where it cannot be given
// arguments of ours; the connection's constructor names the slot here just before.
thread_local pg_conn** pendingSlot = nullptr;

bool beginsWithNoCase(const std::string& text, const char* prefix) {
  const std::size_t n = std::strlen(prefix);
  return text.size() >= n && ::strncasecmp(text.c_str(), prefix, n) == 0;
}

// A libpq connection-string value in single quotes, so that spaces, quotes or
// "key=value" text inside a password cannot add options of their own.
std::string quotedValue(const std::string& value) {
  std::string quoted = "'";
  for (char c : value) {
    if (c == '\'' || c == '\\')
      quoted += '\\';
    quoted += c;
  }
  return quoted + "'";
}

// Where a tile is, for messages.
std::string tileText(int column, int row, int level, int face) {
  return translate(
      "column %1, row %2, level %3, face %4",
      {std::to_string(column), std::to_string(row), std::to_string(level), std::to_string(face)});
}

// RAII for a libpq result, so that every way out clears it.
struct ResultGuard {
  PGresult* result;
  ~ResultGuard() { PQclear(result); }
};

constexpr const char* uniqueViolation = "23505";
// What the server says of a statement it ended, for its statement_timeout or a
// cancel request.
constexpr const char* queryCanceled = "57014";

// How often a waiting read looks at its cancel flag.
constexpr std::chrono::milliseconds waitSlice{50};

bool ranIntoStatementTimeout(long seconds, std::chrono::steady_clock::duration taken) {
  // The server's timer starts a little after ours.
  return seconds > 0 && taken >= std::chrono::seconds(seconds) - std::chrono::milliseconds(100);
}

std::string statementTimeoutText(long seconds) {
  // TRANSLATORS: what a statement did; %1 is a time ("30 s"), %2 the environment variable
  // that sets it
  return translate("took longer than %1 (%2)",
                   {secondsText(seconds), ServerTimeouts::readVariable});
}

// A libpqxx error of a statement the server ended for the statement time-out
// becomes EIosFailure "<doing> took longer than N s (KALVORA_READ_TIMEOUT)";
// `doing` is marked translatable().
template <typename Statement>
auto withStatementTimeout(const char* doing, long seconds, Statement&& statement) {
  const auto start = std::chrono::steady_clock::now();
  try {
    return statement();
  } catch (const pqxx::sql_error& e) {
    if (e.sqlstate() != queryCanceled ||
        !ranIntoStatementTimeout(seconds, std::chrono::steady_clock::now() - start))
      throw;
    // TRANSLATORS: %1 says what was being done ("reading tile (...)"), %2 is a time
    // ("30 s"), %3 the environment variable that sets it
    throw EIosFailure(std::ostringstream() << translate(
                          "%1 took longer than %2 (%3)",
                          {translate(doing), secondsText(seconds), ServerTimeouts::readVariable}));
  }
}
} // namespace

long libpqConnectSeconds(long seconds) { return seconds == 1 ? 2 : seconds; }

// ---------------------------------------------------------------- connection

KeepingHandlePolicy::KeepingHandlePolicy(const std::string& options)
    : pqxx::connect_direct(options), slot(pendingSlot) {
  KALVORA_CHECK(slot != nullptr, "KeepingHandlePolicy::KeepingHandlePolicy");
  pendingSlot = nullptr;
}

KeepingHandlePolicy::handle KeepingHandlePolicy::do_startconnect(handle orig) {
  return *slot = pqxx::connect_direct::do_startconnect(orig);
}

KeepingHandlePolicy::handle KeepingHandlePolicy::do_completeconnect(handle orig) {
  return *slot = pqxx::connect_direct::do_completeconnect(orig);
}

KeepingHandlePolicy::handle KeepingHandlePolicy::do_dropconnect(handle orig) noexcept {
  return *slot = pqxx::connect_direct::do_dropconnect(orig);
}

KeepingHandlePolicy::handle KeepingHandlePolicy::do_disconnect(handle orig) noexcept {
  return *slot = pqxx::connect_direct::do_disconnect(orig);
}

namespace {
std::string withPendingSlot(pg_conn** slot, const std::string& options,
                            const ServerTimeouts& limits) {
  pendingSlot = slot;
  return options + (options.empty() ? "" : " ") +
         "connect_timeout=" + std::to_string(limits.connectSeconds);
}
} // namespace

ConnectionWithExecParams::ConnectionWithExecParams(const std::string& options,
                                                   const ServerTimeouts& timeouts)
    : PGHandleSlot(), basic_connection_base<KeepingHandlePolicy>(withPendingSlot(
                          &static_cast<PGHandleSlot*>(this)->handle, options, timeouts)),
      limits(timeouts) {
  // In milliseconds; 0 is no limit for the server as for us.
  set_variable("statement_timeout", std::to_string(limits.readSeconds * 1000));
}

ConnectionWithExecParams::~ConnectionWithExecParams() = default;

void ConnectionWithExecParams::awaitAnswer(const std::atomic<bool>* cancelled,
                                           std::chrono::steady_clock::time_point giveUp) {
  PGconn* const connection = PGHandleSlot::handle;
  while (PQisBusy(connection)) {
    if (cancelled != nullptr && cancelled->load(std::memory_order_acquire)) {
      if (PGcancel* request = PQgetCancel(connection)) {
        char error[256];
        PQcancel(request, error, sizeof error);
        PQfreeCancel(request);
      }
      throw ETerminated();
    }
    if (limits.readSeconds > 0 && std::chrono::steady_clock::now() >= giveUp) {
      disconnect();
      throw ETimeout(std::ostringstream()
                     << translate("got no answer from the server within %1 (%2 + %3)",
                                  {secondsText(limits.readSeconds + limits.connectSeconds),
                                   ServerTimeouts::readVariable, ServerTimeouts::connectVariable}));
    }
    pollfd readable{PQsocket(connection), POLLIN, 0};
    ::poll(&readable, 1, static_cast<int>(waitSlice.count()));
    // A broken connection: PQgetResult reports it.
    if (PQconsumeInput(connection) == 0)
      return;
  }
}

pg_result* ConnectionWithExecParams::execParams(const std::string& statement,
                                                const std::vector<std::string>& parameters,
                                                const char* bytes, int length,
                                                const std::atomic<bool>* cancelled) {
  std::vector<const char*> values;
  std::vector<int> lengths;
  std::vector<int> formats;
  for (const std::string& parameter : parameters) {
    values.push_back(parameter.c_str());
    lengths.push_back(0);
    formats.push_back(0);
  }
  if (bytes != nullptr) {
    values.push_back(bytes);
    lengths.push_back(length);
    formats.push_back(1);
  }
  lastSqlState.clear();
  if (PGHandleSlot::handle == nullptr)
    throw EIosFailure(std::ostringstream()
                      << translate("the connection was closed after the server stopped answering"));
  // The server ends a statement itself after the statement time-out; silence for
  // longer than that plus the time a connection may take means it is gone.
  const auto start = std::chrono::steady_clock::now();
  const auto giveUp = start + std::chrono::seconds(limits.readSeconds + limits.connectSeconds);
  PGresult* result = nullptr;
  if (PQsendQueryParams(PGHandleSlot::handle, statement.c_str(), static_cast<int>(values.size()),
                        nullptr, values.data(), lengths.data(), formats.data(), 1) != 0) {
    // The last of the statement's results counts, as with PQexecParams.
    for (;;) {
      awaitAnswer(cancelled, giveUp);
      PGresult* next = PQgetResult(PGHandleSlot::handle);
      if (next == nullptr)
        break;
      PQclear(result);
      result = next;
    }
  }
  const ExecStatusType status = PQresultStatus(result);
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
    return result;
  if (const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE))
    lastSqlState = state;
  PQclear(result);
  // The same state comes from an administrator's pg_cancel_backend: that one is
  // no time-out.
  if (lastSqlState == queryCanceled &&
      ranIntoStatementTimeout(limits.readSeconds, std::chrono::steady_clock::now() - start))
    throw ETimeout(std::ostringstream() << statementTimeoutText(limits.readSeconds));
  const char* error = PQerrorMessage(PGHandleSlot::handle);
  const std::string errorText = error != nullptr ? error : "";
  if (bytes == nullptr)
    throw EIosFailure(std::ostringstream() << translate("SQL command '%1' failed with error %2.",
                                                        {statement, errorText}));
  std::ostringstream address;
  address << static_cast<const void*>(bytes);
  throw EIosFailure(
      // TRANSLATORS: %2 is the number of the parameter, %3 the address of its bytes, %4 their
      // count, %5 the server's error
      std::ostringstream() << translate("SQL command '%1' with the bytea field $%2 = %3 of size %4 "
                                        "failed with error %5.",
                                        {statement, std::to_string(values.size()), address.str(),
                                         std::to_string(length), errorText}));
}

// ---------------------------------------------------------------- URL

PostgreSQLUrl::PostgreSQLUrl(const std::string& url) {
  static const std::regex pattern("^pq://(.+?:)?(.+?@)?(.+?/)?(.+?/)(.+?/)(.+)");
  static const std::regex decimalInteger("-?[0-9]{1,10}");
  const DatabaseUrl parsed(url, pattern);
  const std::string& idPart = parsed.parts[3];
  if (!std::regex_match(idPart, decimalInteger) ||
      std::strtoll(idPart.c_str(), nullptr, 10) < INT_MIN ||
      std::strtoll(idPart.c_str(), nullptr, 10) > INT_MAX)
    throwUrlParseFailure(url);
  password = parsed.password;
  user = parsed.user;
  host = parsed.parts[0];
  dbname = parsed.parts[1];
  table = parsed.parts[2];
  id = idPart;
}

std::string PostgreSQLUrl::connectionString() const {
  std::string text;
  auto add = [&](const char* key, const std::string& value) {
    if (value.empty())
      return;
    if (!text.empty())
      text += ' ';
    text += key;
    text += '=';
    text += quotedValue(value);
  };
  add("user", user);
  add("password", password);
  add("dbname", dbname);
  add("host", host);
  return text;
}

// ---------------------------------------------------------------- container

void PostgreSQLImageTileContainer::connect(const std::string& fullUrl) {
  const PostgreSQLUrl parts(fullUrl);
  idText = parts.id;
  linkTable = parts.table;
  const ServerTimeouts limits = ServerTimeouts::fromEnvironment();
  const auto start = std::chrono::steady_clock::now();
  try {
    connection = std::make_unique<ConnectionWithExecParams>(parts.connectionString(), limits);
  } catch (const pqxx::broken_connection& e) {
    // libpq says "timeout expired", in the user's language: the time tells as well.
    const long seconds = libpqConnectSeconds(limits.connectSeconds);
    const bool timedOut =
        seconds > 0 && (std::strstr(e.what(), "timeout expired") != nullptr ||
                        std::chrono::steady_clock::now() - start >= std::chrono::seconds(seconds));
    if (!timedOut)
      throw;
    throw EIosFailure(std::ostringstream()
                      << translate("connecting to the server took longer than %1 (%2)",
                                   {secondsText(seconds), ServerTimeouts::connectVariable}));
  }
}

// A container made for writing can be read back as well; each side has its own
// compression, since a ZIP compression's scratch buffer is not to be shared.
void PostgreSQLImageTileContainer::makeCompressions() {
  IImageTileBlobSource::tileCompression.reset(
      makeTileCompression(compression, pixelFormat, tileWidth, tileHeight));
  makeSpareCompression = [this] {
    return makeTileCompression(compression, pixelFormat, tileWidth, tileHeight);
  };
  IImageTileBlobSink::tileCompression.reset(
      makeTileCompression(compression, pixelFormat, tileWidth, tileHeight));
}

PostgreSQLImageTileContainer::PostgreSQLImageTileContainer(const std::string& openUrl) {
  url = urlForDisplay(openUrl);
  connect(openUrl);
  pqxx::transaction<pqxx::read_committed> transaction(*connection, "QueryForImage");
  const pqxx::result rows = withStatementTimeout(
      translatable("reading the image row"), connection->limits.readSeconds, [&] {
        return transaction.exec_params("SELECT * FROM mip_map_image WHERE id = $1;", idText);
      });
  if (rows.empty())
    throw EIosFailure(std::ostringstream()
                      << translate("Error opening image '%1': image not found", {url}));
  const pqxx::row image = rows[0];
  imageId = image["id"].as<int>();
  width = image["width"].as<int>();
  height = image["height"].as<int>();
  tileWidth = image["tile_width"].as<int>();
  tileHeight = image["tile_height"].as<int>();
  pixelFormat.parse(image["pixelformat"].as<std::string>());
  compression = image["compression"].as<std::string>();
  geometry = geometryFromText(image["geometry"].as<std::string>());
  roundingMode = roundingModeFromText(image["rounding_mode"].as<std::string>());
  transaction.commit();
  makeCompressions();
}

PostgreSQLImageTileContainer::PostgreSQLImageTileContainer(const ImageTileContainerParameters& p) {
  ImageTileContainerParameters::operator=(p);
  url = urlForDisplay(p.url);
  makeCompressions();
  connect(p.url);

  // The row, the link and the tiles are one transaction, committed by finish():
  // a copy that fails half-way must not leave a linked, partial image.
  writing = std::make_unique<pqxx::transaction<pqxx::read_committed>>(
      *connection, "create and link mip_map_image entry");
  // PostgreSQL has had no row OIDs since version 12, so the new id comes straight
  // back from the insert instead of through a second query by OID.
  const pqxx::result inserted = withStatementTimeout(
      translatable("creating the image row"), connection->limits.readSeconds, [&] {
        return writing->exec_params(
            "INSERT INTO mip_map_image (width, height, tile_width, tile_height, geometry, "
            "rounding_mode, pixelformat, compression) VALUES ($1, $2, $3, $4, $5, $6, $7, $8) "
            "RETURNING id;",
            width, height, tileWidth, tileHeight, std::string(geometryText(geometry)),
            std::string(roundingModeText(roundingMode)), pixelFormat.toString(), compression);
      });
  std::cout << "inserted mip_map_image with oid " << inserted.inserted_oid();
  KALVORA_CHECK(inserted.size() == 1, "PostgreSQLImageTileContainer::PostgreSQLImageTileContainer");
  imageId = inserted[0]["id"].as<int>();
  std::cout << " and id " << imageId << std::endl;
  const pqxx::result linked = withStatementTimeout(
      translatable("linking the image row"), connection->limits.readSeconds, [&] {
        return writing->exec_params("UPDATE " + writing->quote_name(linkTable) +
                                        " SET mip_map_image_id = $1 WHERE id = $2;",
                                    imageId, idText);
      });
  // An image that nothing links to would be written in vain.
  if (linked.affected_rows() == 0)
    throw EIosFailure(std::ostringstream()
                      << translate("the table '%1' has no row with id %2 to link the new image to",
                                   {linkTable, idText}));
}

PostgreSQLImageTileContainer::~PostgreSQLImageTileContainer() = default;

void PostgreSQLImageTileContainer::readTile(MemoryBlock<char>& tile, int column, int row, int level,
                                            int face) {
  throwIfCancelled();
  MemoryBlock<char> blob;
  {
    std::lock_guard<std::mutex> lock(readMutex);
    readBlob(blob, column, row, level, face);
  }
  try {
    uncompressBlob(tile, blob);
  } catch (const std::exception& e) {
    throw EIosFailure(std::ostringstream()
                      << translate("Error reading image '%1': %2", {url, e.what()}));
  }
}

void PostgreSQLImageTileContainer::readBlob(MemoryBlock<char>& blob, int column, int row, int level,
                                            int face) {
  // Also when another thread's read, which this one waited for, was cancelled.
  throwIfCancelled();
  try {
    // One statement sees one snapshot of its own; a transaction around it would
    // only add two round trips (BEGIN, ROLLBACK) to every tile.
    const ResultGuard result{connection->execParams(
        "SELECT data FROM mip_map_image_data WHERE image_id = $1 AND face = $2 AND level = $3 "
        "AND row = $4 AND col = $5;",
        {std::to_string(imageId), std::to_string(face), std::to_string(level), std::to_string(row),
         std::to_string(column)},
        nullptr, 0, &cancelFlag())};
    const int n = PQntuples(result.result) > 0 ? PQgetlength(result.result, 0, 0) : 0;
    blob.allocate(n);
    if (n > 0)
      std::memcpy(blob.data(), PQgetvalue(result.result, 0, 0), static_cast<std::size_t>(n));
  } catch (const ETerminated&) {
    throw;
  } catch (const ETimeout& e) {
    throw EIosFailure(
        std::ostringstream()
        // TRANSLATORS: %2 says where the tile is, %3 what went wrong ("took longer than ...")
        << translate("Error reading image '%1': reading tile (%2) %3",
                     {url, tileText(column, row, level, face), e.what()}));
  } catch (const std::exception& e) {
    throw EIosFailure(std::ostringstream()
                      << translate("Error reading image '%1': %2", {url, e.what()}));
  }
}

void PostgreSQLImageTileContainer::writeBlob(const MemoryBlock<char>& blob, int column, int row,
                                             int level, int face) {
  try {
    if (writeFailed)
      throw EIosFailure(std::ostringstream() << translate(
                            "an earlier tile could not be written, and image %1 was not stored",
                            {std::to_string(imageId)}));
    // A container opened for reading stores each tile in a transaction of its own.
    std::unique_ptr<pqxx::dbtransaction> own;
    if (!writing)
      own = std::make_unique<pqxx::transaction<pqxx::read_committed>>(*connection, "InsertTile");
    try {
      const ResultGuard result{connection->execParams(
          "INSERT INTO mip_map_image_data (image_id, face, level, row, col, data_size, data) "
          "VALUES ($1, $2, $3, $4, $5, $6, $7);",
          {std::to_string(imageId), std::to_string(face), std::to_string(level),
           std::to_string(row), std::to_string(column), std::to_string(blob.size())},
          blob.data(), blob.size())};
    } catch (const ETimeout& e) {
      // A statement ended by its time-out aborts the transaction as well.
      if (writing) {
        writeFailed = true;
        writing.reset();
      }
      throw EIosFailure(
          std::ostringstream()
          // TRANSLATORS: %1 says where the tile is, %2 what went wrong ("took longer than ...")
          << translate("writing tile (%1) %2", {tileText(column, row, level, face), e.what()}));
    } catch (const EIosFailure&) {
      // The server has aborted the transaction: the new image is lost as a whole.
      if (writing) {
        writeFailed = true;
        writing.reset();
      }
      if (connection->lastSqlState != uniqueViolation)
        throw;
      throw EIosFailure(std::ostringstream() << translate(
                            "the tile at %1 of image %2 is stored already (is the image written a "
                            "second time?)",
                            {tileText(column, row, level, face), std::to_string(imageId)}));
    }
    if (own)
      own->commit();
  } catch (const std::exception& e) {
    throw EIosFailure(std::ostringstream()
                      << translate("Error writing image '%1': %2", {url, e.what()}));
  }
}

void PostgreSQLImageTileContainer::finish() {
  try {
    if (writeFailed)
      throw EIosFailure(std::ostringstream() << translate(
                            "an earlier tile could not be written, and image %1 was not stored",
                            {std::to_string(imageId)}));
    if (!writing)
      return;
    // Whatever the commit's outcome, the transaction is over.
    const std::unique_ptr<pqxx::dbtransaction> ending = std::move(writing);
    ending->commit();
  } catch (const std::exception& e) {
    throw EIosFailure(std::ostringstream()
                      << translate("Error writing image '%1': %2", {url, e.what()}));
  }
}

// ---------------------------------------------------------------- factories

IImageTileSource* openPostgreSQLSource(const std::string& url) {
  if (!beginsWithNoCase(url, "pq://"))
    return nullptr;
  return new PostgreSQLImageTileContainer(url);
}

IImageTileSink* openPostgreSQLSink(const ImageTileContainerParameters& parameters) {
  if (!beginsWithNoCase(parameters.url, "pq://"))
    return nullptr;
  return new PostgreSQLImageTileContainer(parameters);
}
