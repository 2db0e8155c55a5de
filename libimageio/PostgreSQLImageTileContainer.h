#pragma once
// Images kept in a PostgreSQL database: one row of parameters in mip_map_image and
// one row per compressed tile in mip_map_image_data (schema: share/mip_map_image.sql).
// Opened with a URL the container reads an image; made from parameters it creates
// the image row, links it to a row of another table and stores tiles. A new image
// is one transaction: its row, its link and every tile become visible together
// when finish() commits them; a container destroyed before that, or whose tile
// write failed, leaves the database as it was.
//
//   pq://[PASSWORD:][USER@][HOST/]DBNAME/TABLE/ID
//
// TABLE is the link table, ID a decimal row id of it (for reading: the image id).
// No text of the URL ever becomes SQL: ids are checked to be decimal integers and
// travel as parameters, the link table as a quoted identifier. The password is
// only in the connection; `url` holds the URL with it replaced by "***".
//
// Limits (ServerTimeouts, from the environment when the container is made):
// libpq's connect_timeout for connecting, and the session's statement_timeout for
// every statement. A tile read also waits for the server's answer in slices, so
// that cancel() ends it within a slice, and gives up on a server that sends
// nothing for the statement time-out plus the connect time-out.
//
// Threads: one thread at a time (opening on the GUI thread, tile reads on the
// loader thread afterwards); cancel() from any thread. Every tile read or write is
// its own short transaction.

#include "libimageio/ImageTileContainer.h"
#include "libutil/ServerTimeouts.h"

#include <pqxx/connection>
#include <pqxx/transaction>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

extern "C" {
struct pg_conn;
struct pg_result;
}

// A libpqxx connection that also runs raw libpq statements (PQexecParams) with a
// binary bytea parameter and binary results on the same server connection, which
// libpqxx 6.4 does not offer for bytea without copying through escaped text.
class ConnectionWithExecParams;

// Keeps the libpq handle that libpqxx's connection policy is handed; libpqxx may
// reconnect, so the handle is read from here on every statement.
class KeepingHandlePolicy : public pqxx::connect_direct {
public:
  explicit KeepingHandlePolicy(const std::string& options);
  handle do_startconnect(handle orig) override;
  handle do_completeconnect(handle orig) override;
  handle do_dropconnect(handle orig) noexcept override;
  handle do_disconnect(handle orig) noexcept override;

private:
  friend class ConnectionWithExecParams;
  handle* slot;
};

// Holds the handle before the libpqxx connection (constructed first) opens.
struct PGHandleSlot {
  pg_conn* handle = nullptr;
};

class ConnectionWithExecParams : private PGHandleSlot,
                                 public pqxx::basic_connection_base<KeepingHandlePolicy> {
public:
  // Opens at once with `options` and libpq's connect_timeout, then sets the
  // session's statement_timeout (libpqxx sets it again should it reconnect);
  // libpqxx's connection errors pass through.
  ConnectionWithExecParams(const std::string& options, const ServerTimeouts& limits);
  ~ConnectionWithExecParams();

  // Runs `statement` with the text parameters $1..$n and, when `bytes` is not null,
  // one more raw-bytes parameter $n+1 of `length` bytes. Results come back in binary.
  // A status other than command or tuples OK throws EIosFailure naming the statement,
  // the bytea parameter (address and size) and libpq's message. The caller owns the
  // result (PQclear). The SQL state of a failure is kept in lastSqlState.
  //
  // While it waits for the server:
  // - once `cancelled` is set, it asks the server to cancel the statement
  //   (PQcancel) and throws ETerminated without waiting for the answer; the
  //   connection is left busy, since a cancelled source is not read again;
  // - a statement the server ends for its statement_timeout throws ETimeout;
  // - when nothing comes for the statement time-out plus the connect time-out, the
  //   server is taken to be gone: the connection is closed and ETimeout thrown.
  // ETimeout's text says how long it took, e.g. "took longer than 30 s
  // (KALVORA_READ_TIMEOUT)", for the caller to put behind what it was doing.
  pg_result* execParams(const std::string& statement, const std::vector<std::string>& parameters,
                        const char* bytes = nullptr, int length = 0,
                        const std::atomic<bool>* cancelled = nullptr);

  // Five characters, e.g. "23505" for a unique key violation; empty after success.
  std::string lastSqlState;

  const ServerTimeouts limits;

private:
  // Waits until a result can be taken without blocking (see execParams).
  void awaitAnswer(const std::atomic<bool>* cancelled,
                   std::chrono::steady_clock::time_point giveUp);
};

// libpq never waits less than 2 s for a connection: the connect time-out it uses.
long libpqConnectSeconds(long seconds);

// The parts of a pq:// URL, user and password decoded (see DatabaseUrl.h). Throws
// EIosFailure "Failed to parse URL: '...'." (with the password hidden) when it
// does not match or ID is not a decimal integer.
struct PostgreSQLUrl {
  std::string password, user, host, dbname, table, id;
  explicit PostgreSQLUrl(const std::string& url);
  // " "-separated libpq key=value pairs of the non-empty parts, values quoted.
  std::string connectionString() const;
};

class PostgreSQLImageTileContainer : public IImageTileBlobSource, public IImageTileBlobSink {
public:
  // Opens image ID of the URL for reading.
  explicit PostgreSQLImageTileContainer(const std::string& url);
  // Creates a new image row from `parameters` and links row ID of TABLE to it,
  // both inside the transaction that finish() commits. Fails when TABLE has no
  // row ID.
  explicit PostgreSQLImageTileContainer(const ImageTileContainerParameters& parameters);
  ~PostgreSQLImageTileContainer() override;

  // Adds the image to the messages of a tile that does not uncompress (missing or
  // corrupt), as to those of the query.
  void readTile(MemoryBlock<char>& tile, int column, int row, int level, int face) override;
  void readBlob(MemoryBlock<char>& blob, int column, int row, int level, int face) override;
  void writeBlob(const MemoryBlock<char>& blob, int column, int row, int level, int face) override;
  // Commits the new image's row, link and tiles. After a failed tile write it
  // rolls back and throws instead.
  void finish() override;

  int getImageId() const { return imageId; }

private:
  // Parses the URL and connects; a connection that takes longer than the connect
  // time-out fails with a message saying so.
  void connect(const std::string& fullUrl);
  void makeCompressions();

  std::unique_ptr<ConnectionWithExecParams> connection;
  // The new image's transaction, open from construction to finish(); declared
  // after the connection, so that it ends (rolls back) first.
  std::unique_ptr<pqxx::dbtransaction> writing;
  // A tile write failed: the image's transaction was rolled back.
  bool writeFailed = false;
  int imageId = 0;
  std::string idText;
  std::string linkTable;
};

// Factories (see ImageContainerFactories.h): answer for URLs beginning with "pq://",
// compared without regard to case.
IImageTileSource* openPostgreSQLSource(const std::string& url);
IImageTileSink* openPostgreSQLSink(const ImageTileContainerParameters& parameters);
