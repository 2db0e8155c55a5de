#include "libimageio/PostgreSQLImageTileContainer.h"

#include "libimageio/DatabaseUrl.h"
#include "libutil/Exceptions.h"

#include <pqxx/pqxx>

#include <libpq-fe.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <regex>
#include <sstream>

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
  std::ostringstream text;
  text << "column " << column << ", row " << row << ", level " << level << ", face " << face;
  return text.str();
}

// RAII for a libpq result, so that every way out clears it.
struct ResultGuard {
  PGresult* result;
  ~ResultGuard() { PQclear(result); }
};

constexpr const char* uniqueViolation = "23505";
} // namespace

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
const std::string& withPendingSlot(pg_conn** slot, const std::string& options) {
  pendingSlot = slot;
  return options;
}
} // namespace

ConnectionWithExecParams::ConnectionWithExecParams(const std::string& options)
    : PGHandleSlot(), basic_connection_base<KeepingHandlePolicy>(
                          withPendingSlot(&static_cast<PGHandleSlot*>(this)->handle, options)) {}

ConnectionWithExecParams::~ConnectionWithExecParams() = default;

pg_result* ConnectionWithExecParams::execParams(const std::string& statement,
                                                const std::vector<std::string>& parameters,
                                                const char* bytes, int length) {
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
  PGresult* result =
      PQexecParams(PGHandleSlot::handle, statement.c_str(), static_cast<int>(values.size()),
                   nullptr, values.data(), lengths.data(), formats.data(), 1);
  const ExecStatusType status = PQresultStatus(result);
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
    return result;
  if (const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE))
    lastSqlState = state;
  PQclear(result);
  const char* error = PQerrorMessage(PGHandleSlot::handle);
  std::ostringstream message;
  message << "SQL command '" << statement << "'";
  if (bytes != nullptr)
    message << " with the bytea field $" << values.size() << " = "
            << static_cast<const void*>(bytes) << " of size " << length;
  message << " failed with error " << (error != nullptr ? error : "") << ".";
  throw EIosFailure(message);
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
  connection = std::make_unique<ConnectionWithExecParams>(parts.connectionString());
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
  const pqxx::result rows =
      transaction.exec_params("SELECT * FROM mip_map_image WHERE id = $1;", idText);
  if (rows.empty())
    throw EIosFailure(std::ostringstream()
                      << "Error opening image '" << url << "': image not found");
  const pqxx::row image = rows[0];
  imageId = image["id"].as<int>();
  width = image["width"].as<int>();
  height = image["height"].as<int>();
  tileWidth = image["tile_width"].as<int>();
  tileHeight = image["tile_height"].as<int>();
  pixelFormat.parse(image["pixelformat"].as<std::string>());
  compression = image["compression"].as<std::string>();
  geometry = image["geometry"].as<std::string>();
  roundingMode = image["rounding_mode"].as<std::string>();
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
  const pqxx::result inserted = writing->exec_params(
      "INSERT INTO mip_map_image (width, height, tile_width, tile_height, geometry, "
      "rounding_mode, pixelformat, compression) VALUES ($1, $2, $3, $4, $5, $6, $7, $8) "
      "RETURNING id;",
      width, height, tileWidth, tileHeight, geometry, roundingMode, pixelFormat.toString(),
      compression);
  std::cout << "inserted mip_map_image with oid " << inserted.inserted_oid();
  KALVORA_CHECK(inserted.size() == 1, "PostgreSQLImageTileContainer::PostgreSQLImageTileContainer");
  imageId = inserted[0]["id"].as<int>();
  std::cout << " and id " << imageId << std::endl;
  const pqxx::result linked = writing->exec_params("UPDATE " + writing->quote_name(linkTable) +
                                                       " SET mip_map_image_id = $1 WHERE id = $2;",
                                                   imageId, idText);
  // An image that nothing links to would be written in vain.
  if (linked.affected_rows() == 0)
    throw EIosFailure(std::ostringstream() << "the table '" << linkTable << "' has no row with id "
                                           << idText << " to link the new image to");
}

PostgreSQLImageTileContainer::~PostgreSQLImageTileContainer() = default;

void PostgreSQLImageTileContainer::readTile(MemoryBlock<char>& tile, int column, int row, int level,
                                            int face) {
  MemoryBlock<char> blob;
  {
    std::lock_guard<std::mutex> lock(readMutex);
    readBlob(blob, column, row, level, face);
  }
  try {
    uncompressBlob(tile, blob);
  } catch (const std::exception& e) {
    throw EIosFailure(std::ostringstream() << "Error reading image '" << url << "': " << e.what());
  }
}

void PostgreSQLImageTileContainer::readBlob(MemoryBlock<char>& blob, int column, int row, int level,
                                            int face) {
  try {
    // One statement sees one snapshot of its own; a transaction around it would
    // only add two round trips (BEGIN, ROLLBACK) to every tile.
    const ResultGuard result{connection->execParams(
        "SELECT data FROM mip_map_image_data WHERE image_id = $1 AND face = $2 AND level = $3 "
        "AND row = $4 AND col = $5;",
        {std::to_string(imageId), std::to_string(face), std::to_string(level), std::to_string(row),
         std::to_string(column)})};
    const int n = PQntuples(result.result) > 0 ? PQgetlength(result.result, 0, 0) : 0;
    blob.allocate(n);
    if (n > 0)
      std::memcpy(blob.data(), PQgetvalue(result.result, 0, 0), static_cast<std::size_t>(n));
  } catch (const std::exception& e) {
    throw EIosFailure(std::ostringstream() << "Error reading image '" << url << "': " << e.what());
  }
}

void PostgreSQLImageTileContainer::writeBlob(const MemoryBlock<char>& blob, int column, int row,
                                             int level, int face) {
  try {
    if (writeFailed)
      throw EIosFailure(std::ostringstream() << "an earlier tile could not be written, and image "
                                             << imageId << " was not stored");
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
    } catch (const EIosFailure&) {
      // The server has aborted the transaction: the new image is lost as a whole.
      if (writing) {
        writeFailed = true;
        writing.reset();
      }
      if (connection->lastSqlState != uniqueViolation)
        throw;
      throw EIosFailure(std::ostringstream()
                        << "the tile at " << tileText(column, row, level, face) << " of image "
                        << imageId << " is stored already (is the image written a second time?)");
    }
    if (own)
      own->commit();
  } catch (const std::exception& e) {
    throw EIosFailure(std::ostringstream() << "Error writing image '" << url << "': " << e.what());
  }
}

void PostgreSQLImageTileContainer::finish() {
  try {
    if (writeFailed)
      throw EIosFailure(std::ostringstream() << "an earlier tile could not be written, and image "
                                             << imageId << " was not stored");
    if (!writing)
      return;
    // Whatever the commit's outcome, the transaction is over.
    const std::unique_ptr<pqxx::dbtransaction> ending = std::move(writing);
    ending->commit();
  } catch (const std::exception& e) {
    throw EIosFailure(std::ostringstream() << "Error writing image '" << url << "': " << e.what());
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
