#pragma once
// Images read through an ODBC data source, in two tables like the PostgreSQL
// container's: TABLE holds the image rows, TABLE + "_data" the tile rows.
//
//   odbc://[PASSWORD:][USER@]DSN/TABLE/ID
//
// TABLE runs to the last "/" and may contain "/" ("schema/pano" is one table
// name); it is quoted as an identifier, ID must be a decimal integer that fits 64
// bits and travels as a parameter. Images read this way are ZIP-compressed
// half-float cubes; the image row gives only the id and the sizes. The password
// is only in the connection: `url` holds the URL with it replaced by "***".
//
// A failing ODBC step is reported on standard output ("Error while STEP" and the
// driver's diagnostic line). After a failed tile query the source releases its
// connection; every later read then fails at once. A query that ran out of time
// or was cancelled keeps the connection.
//
// Limits (ServerTimeouts, from the environment at opening): the login time-out
// for connecting, the query time-out for every statement. Drivers that do not
// keep the query time-out themselves are held to it by a watchdog thread, which
// also carries out cancel(): both end the query with SQLCancel.
//
// Threads: one thread reads at a time; cancel() from any thread. The handles are
// this object's alone; the watchdog only cancels the statement being read.

#include "libimageio/ImageTileContainer.h"
#include "libimageio/QueryWatchdog.h"
#include "libutil/ServerTimeouts.h"

#include <cstdint>
#include <functional>
#include <string>

class ODBCImageTileSource : public IImageTileBlobSource {
public:
  explicit ODBCImageTileSource(const std::string& url);
  ~ODBCImageTileSource() override;

  void readBlob(MemoryBlock<char>& blob, int column, int row, int level, int face) override;
  // Also ends a query in progress.
  void cancel() override;

  // Where the tiles are read from, for messages and tests.
  const std::string& getImageTable() const { return imageTable; }
  const std::string& getDataTable() const { return dataTable; }
  std::int64_t getImageId() const { return imageId; }

private:
  // An ODBC handle of one type, freed by its destructor or reset(); a connection
  // handle that is connected is disconnected first.
  class Handle {
  public:
    explicit Handle(short handleType) : type(handleType) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }
    void reset();

    void* handle = nullptr; // SQLHENV or SQLHDBC
    bool connected = false;

  private:
    short type;
  };

  // Disconnects and frees the connection and environment handles.
  void release();

  // What one query is, for the messages of its failures.
  struct QuerySteps {
    const char* executing; // steps of the report on standard output
    const char* fetching;
    std::string doing;       // what took too long: "reading tile (...)"
    std::string noRow;       // the message when there is no row
    std::string fetchFailed; // the message, before the diagnostic, of a failed fetch
  };
  // Executes `query` on `statement` (an SQLHSTMT) and fetches its first row while
  // the watchdog watches; `readRow` then reads the row's data, still watched.
  // Cancelled or out of time it ends as such; a failed execution is a failed
  // step; no row and a failed fetch throw EIosFailure with the texts of `steps`.
  void runQuery(void* statement, const std::string& query, const QuerySteps& steps,
                const std::function<void(const QueryWatchdog::Watch&)>& readRow = nullptr);

  ServerTimeouts limits;
  Handle environment;
  Handle connection;
  std::int64_t imageId = 0;
  std::string idText;
  std::string imageTable;
  std::string dataTable;
  // Last, so that it stops before the handles go.
  QueryWatchdog watchdog;
};

// Factory (see ImageContainerFactories.h): answers for URLs beginning with "odbc://",
// compared without regard to case.
IImageTileSource* openODBCSource(const std::string& url);
