// The ODBC source through unixODBC with two real drivers: PostgreSQL (the private
// server's database, tables written by the PostgreSQL container) and SQLite (a
// file whose tables the test fills through ODBC). Images come back exactly as the
// PostgreSQL container and the OpenEXR file give them.
#include "libimageio/ODBCImageTileSource.h"
#include "libimageio/PostgreSQLImageTileContainer.h"

#include "tests/support/Eventually.h"
#include "tests/support/HttpServers.h"
#include "tests/support/MessageOf.h"
#include "tests/support/OdbcConfiguration.h"
#include "tests/support/PostgresServer.h"
#include "tests/support/ScopedEnvironment.h"

#include <Imath/half.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pqxx/pqxx>
#include <sql.h>
#include <sqlext.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <unistd.h>

using testing::HasSubstr;
using testing::Not;
using testsupport::OdbcConfiguration;
using testsupport::SilentTcpServer;
using testsupport::TableLock;
using testsupport::TestDatabase;

namespace {
using SourcePtr = std::unique_ptr<IImageTileSource>;
using SinkPtr = std::unique_ptr<IImageTileSink>;

// Every tile address of a cube with square levels.
template <typename F> void forEachTile(const ImageTileContainerParameters& p, F f) {
  for (int level = 0; level <= p.maxLevel(); ++level)
    for (int face = 0; face < 6; ++face)
      for (int row = 0; row < p.tilesY(level); ++row)
        for (int column = 0; column < p.tilesX(level); ++column)
          f(column, row, level, face);
}

void fillTile(MemoryBlock<char>& tile, int column, int row, int level, int face) {
  auto* values = reinterpret_cast<half*>(tile.data());
  for (int i = 0; i < tile.size() / 2; ++i)
    values[i] = half(0.01f * static_cast<float>(
                                 (i * 7 + column * 101 + row * 53 + level * 17 + face * 5) % 997));
}

// A ZIP half-float cube of 64-pixel faces in 32-pixel tiles, written into the
// database and into an OpenEXR file; returns the database image's id.
int writeCube(const TestDatabase& db, const std::string& exrFile) {
  const std::string link = db.query("INSERT INTO panorama (name) VALUES ('odbc') RETURNING id");
  int id = 0;
  for (const std::string& url : {db.url("panorama/" + link), exrFile}) {
    testsupport::CapturedStdout quiet;
    SinkPtr sink(
        openImageSinkForWriting(halfRGBParameters(url, ImageGeometry::cube, 64, 64, 32, "ZIP")));
    MemoryBlock<char> tile(sink->bytesPerTile());
    forEachTile(*sink, [&](int column, int row, int level, int face) {
      fillTile(tile, column, row, level, face);
      sink->writeTile(tile, column, row, level, face);
    });
    sink->finish();
    if (auto* database = dynamic_cast<PostgreSQLImageTileContainer*>(sink.get()))
      id = database->getImageId();
  }
  return id;
}

bool sameTiles(IImageTileSource& a, IImageTileSource& b) {
  MemoryBlock<char> tileA(a.bytesPerTile()), tileB(b.bytesPerTile());
  bool same = true;
  forEachTile(a, [&](int column, int row, int level, int face) {
    a.readTile(tileA, column, row, level, face);
    b.readTile(tileB, column, row, level, face);
    same = same && std::equal(tileA.data(), tileA.data() + tileA.size(), tileB.data());
  });
  return same;
}

// Runs statements on the SQLite data source through ODBC.
class SqliteSession {
public:
  explicit SqliteSession(const OdbcConfiguration& odbc) {
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    const SQLRETURN code =
        SQLConnect(dbc, (SQLCHAR*)odbc.sqliteDsn.c_str(), SQL_NTS, nullptr, 0, nullptr, 0);
    EXPECT_TRUE(SQL_SUCCEEDED(code)) << "can not connect to the SQLite data source";
  }
  ~SqliteSession() {
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
  }
  // Runs `sql`; with `blob`, binds it as the one parameter.
  void run(const std::string& sql, const std::string* blob = nullptr) {
    SQLHSTMT statement = SQL_NULL_HSTMT;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &statement);
    SQLLEN length = blob != nullptr ? static_cast<SQLLEN>(blob->size()) : 0;
    if (blob != nullptr)
      SQLBindParameter(statement, 1, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY, blob->size(),
                       0, const_cast<char*>(blob->data()), length, &length);
    const SQLRETURN code = SQLExecDirect(statement, (SQLCHAR*)sql.c_str(), SQL_NTS);
    EXPECT_TRUE(SQL_SUCCEEDED(code)) << sql;
    SQLFreeHandle(SQL_HANDLE_STMT, statement);
  }

private:
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
};

// Copies image `id` from the PostgreSQL tables into SQLite tables named `table`
// and `table` + "_data" (as quoted identifiers), there with the id `sqliteId`.
void copyToSqlite(const TestDatabase& db, const OdbcConfiguration& odbc, int id,
                  const std::string& table, long long sqliteId = -1) {
  const std::string newId = std::to_string(sqliteId >= 0 ? sqliteId : id);
  SqliteSession lite(odbc);
  const std::string images = "\"" + table + "\"", data = "\"" + table + "_data\"";
  lite.run("CREATE TABLE " + images +
           " (id INTEGER, width INTEGER, height INTEGER, tile_width INTEGER, tile_height INTEGER,"
           " pixelformat TEXT, compression TEXT, geometry TEXT, rounding_mode TEXT)");
  lite.run("CREATE TABLE " + data +
           " (image_id INTEGER, face INTEGER, level INTEGER, row INTEGER, col INTEGER,"
           " data_size INTEGER, data BLOB)");
  lite.run("INSERT INTO " + images + " VALUES (" + newId +
           ", 64, 64, 32, 32, 'R=16f G=16f B=16f', 'ZIP', 'CUBE', 'UP')");
  pqxx::connection connection("host=" + db.server().socket +
                              " port=" + std::to_string(db.server().port) +
                              " user=postgres dbname=" + db.name());
  pqxx::nontransaction work(connection);
  for (const auto& row :
       work.exec_params("SELECT face, level, row, col, data_size, data FROM mip_map_image_data "
                        "WHERE image_id = $1",
                        id)) {
    const pqxx::binarystring bytes(row["data"]);
    const std::string blob = bytes.str();
    lite.run("INSERT INTO " + data + " VALUES (" + newId + ", " + row["face"].c_str() + ", " +
                 row["level"].c_str() + ", " + row["row"].c_str() + ", " + row["col"].c_str() +
                 ", " + row["data_size"].c_str() + ", ?)",
             &blob);
  }
}

class ODBCSource : public testing::Test {
protected:
  TestDatabase db;
  OdbcConfiguration odbc{db};
  testsupport::TempFolder folder;
  std::string exrFile = folder.file("cube.exr");
  int id = writeCube(db, exrFile);

  std::string postgresUrl(const std::string& tail) {
    return "odbc://" + db.server().password + ":" + db.server().user + "@" + odbc.postgresDsn +
           "/" + tail;
  }
  std::string sqliteUrl(const std::string& tail) { return "odbc://" + odbc.sqliteDsn + "/" + tail; }
};
} // namespace

TEST(ODBCSourceUrl, RefusedWithoutADecimalIdAndShownWithoutPassword) {
  const std::string form = " A database image is named odbc://[PASSWORD:][USER@]DSN/TABLE/ID, "
                           "where ID is a whole number.";
  const struct {
    const char* url;
    const char* shown;
  } cases[] = {
      {"odbc://tiles/pano", "odbc://tiles/pano"},
      {"odbc://tiles/pano/1;DROP TABLE x", "odbc://tiles/pano/1;DROP TABLE x"},
      {"odbc://tiles/pano/1 OR 1=1", "odbc://tiles/pano/1 OR 1=1"},
      {"odbc://secret:u@tiles/pano/-1", "odbc://***:u@tiles/pano/-1"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(messageOf([&] { SourcePtr(openImageSourceForReading(c.url)); }),
              std::string("Error opening image '") + c.shown +
                  "' for reading: Failed to parse URL: '" + c.shown + "'." + form)
        << c.url;
  // A raw ":" in the password would make part of it the user name.
  EXPECT_EQ(messageOf([] { SourcePtr(openImageSourceForReading("odbc://pa:ss:u@tiles/pano/1")); }),
            "Error opening image 'odbc://***:u@tiles/pano/1' for reading: Failed to parse URL: "
            "'odbc://***:u@tiles/pano/1'. A database image is named "
            "odbc://[PASSWORD:][USER@]DSN/TABLE/ID, where ID is a whole number. A \":\" or \"@\" "
            "in a password or user name is written "
            "%3A or %40.");
}

TEST_F(ODBCSource, ReadsTheSameCubeThroughBothDrivers) {
  copyToSqlite(db, odbc, id, "schema/pano");
  SourcePtr file(openImageSourceForReading(exrFile));
  SourcePtr postgres(openImageSourceForReading(db.url("panorama/" + std::to_string(id))));
  const std::string urls[] = {postgresUrl("mip_map_image/" + std::to_string(id)),
                              sqliteUrl("schema/pano/" + std::to_string(id))};
  for (const std::string& url : urls) {
    SCOPED_TRACE(url);
    SourcePtr odbc(openImageSourceForReading(url));
    EXPECT_EQ(odbc->url, urlForDisplay(url));
    EXPECT_THAT(odbc->url, Not(HasSubstr(db.server().password)));
    EXPECT_EQ(odbc->geometry, ImageGeometry::cube);
    EXPECT_EQ(odbc->width, 64);
    EXPECT_EQ(odbc->tileWidth, 32);
    EXPECT_TRUE(sameTiles(*odbc, *file));
    EXPECT_TRUE(sameTiles(*odbc, *postgres));
  }
  auto& lite =
      dynamic_cast<ODBCImageTileSource&>(*SourcePtr(openImageSourceForReading(urls[1])).release());
  EXPECT_EQ(lite.getImageTable(), "schema/pano");
  EXPECT_EQ(lite.getDataTable(), "schema/pano_data");
  delete &lite;
}

TEST_F(ODBCSource, EncodedColonAndAtInUserAndPasswordConnect) {
  const std::string pid = std::to_string(::getpid());
  const testsupport::TestRole role(db.server(), "tiler:" + pid + "@x", "pa:ss@w0rd/%");
  const std::string url = "odbc://pa%3Ass%40w0rd%2F%25:tiler%3A" + pid + "%40x@" +
                          odbc.postgresDsn + "/mip_map_image/" + std::to_string(id);
  SourcePtr source(openImageSourceForReading(url));
  EXPECT_EQ(source->url, "odbc://***:tiler%3A" + pid + "%40x@" + odbc.postgresDsn +
                             "/mip_map_image/" + std::to_string(id));
  SourcePtr file(openImageSourceForReading(exrFile));
  EXPECT_TRUE(sameTiles(*source, *file));
}

TEST_F(ODBCSource, OpeningFailuresReportTheStep) {
  const std::string shownPg = urlForDisplay(postgresUrl("mip_map_image/999"));
  const struct {
    std::string url;
    std::string message;
    const char* stdoutHas;
  } cases[] = {
      {postgresUrl("mip_map_image/999"), "Error reading tile '" + shownPg + "' from db", ""},
      {"odbc://no_such_dsn/pano/1", "Error reading image 'odbc://no_such_dsn/pano/1' from db",
       "Error while connecting\nIM002:"},
      {"odbc://wrong:" + db.server().user + "@" + odbc.postgresDsn + "/mip_map_image/1",
       "Error reading image 'odbc://***:" + db.server().user + "@" + odbc.postgresDsn +
           "/mip_map_image/1' from db",
       "Error while connecting\n08001:"},
      {postgresUrl("no_table/1"),
       "Error reading image '" + urlForDisplay(postgresUrl("no_table/1")) + "' from db",
       "Error while image-data-retrieval\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    testsupport::CapturedStdout captured;
    EXPECT_EQ(messageOf([&] { SourcePtr(openImageSourceForReading(c.url)); }),
              "Error opening image '" + urlForDisplay(c.url) + "' for reading: " + c.message + ".");
    const std::string out = captured.text();
    EXPECT_THAT(out, HasSubstr(c.stdoutHas));
    EXPECT_THAT(out, Not(HasSubstr(db.server().password)));
  }
}

TEST_F(ODBCSource, TileFailuresAndTheReleasedConnection) {
  copyToSqlite(db, odbc, id, "pano");
  const std::string url = sqliteUrl("pano/" + std::to_string(id));
  SourcePtr source(openImageSourceForReading(url));
  MemoryBlock<char> tile(source->bytesPerTile());
  {
    SqliteSession lite(odbc);
    lite.run("DELETE FROM pano_data WHERE face = 2");
  }
  const std::string lead = "Error reading Tile from file '" + url + "': ";
  EXPECT_EQ(messageOf([&] { source->readTile(tile, 0, 0, 0, 2); }),
            lead +
                "Error reading tile 'SELECT data_size, data  FROM \"pano_data\" WHERE image_id = "
                "? AND face = ? AND level = ? AND row = ? AND col = ?;' from db");
  source->readTile(tile, 0, 0, 0, 1);
  {
    SqliteSession lite(odbc);
    lite.run("DROP TABLE pano_data");
  }
  testsupport::CapturedStdout captured;
  EXPECT_EQ(messageOf([&] { source->readTile(tile, 0, 0, 0, 1); }),
            lead + "Error reading image '" + url + "' from db");
  EXPECT_THAT(captured.text(), HasSubstr("Error while querying tile-data\n"));
  // The connection is gone; later reads fail without touching released handles.
  EXPECT_EQ(messageOf([&] { source->readTile(tile, 0, 0, 0, 1); }),
            lead + "the connection to '" + url +
                "' was closed after an earlier error and is not used again");
}

TEST_F(ODBCSource, IdsBeyond32BitsAreReadAndIdsBeyond64BitsRefused) {
  // 2^31 and more: a 32-bit parameter would turn them negative, so that no row
  // matched; 2^32 and more would not even reach the database whole.
  for (const long long big : {2147483648LL, 3000000000LL, 9223372036854775807LL}) {
    SCOPED_TRACE(big);
    const std::string table = "big" + std::to_string(big % 1000);
    copyToSqlite(db, odbc, id, table, big);
    SourcePtr file(openImageSourceForReading(exrFile));
    SourcePtr source(openImageSourceForReading(sqliteUrl(table + "/" + std::to_string(big))));
    EXPECT_EQ(dynamic_cast<ODBCImageTileSource&>(*source).getImageId(), big);
    EXPECT_TRUE(sameTiles(*source, *file));
  }
  const std::string tooBig = "odbc://secret:u@tiles/pano/9223372036854775808";
  EXPECT_EQ(messageOf([&] { SourcePtr(openImageSourceForReading(tooBig)); }),
            "Error opening image 'odbc://***:u@tiles/pano/9223372036854775808' for reading: "
            "Failed to parse URL: 'odbc://***:u@tiles/pano/9223372036854775808': the image id "
            "9223372036854775808 is larger than 9223372036854775807.");
}

TEST_F(ODBCSource, AFailedOpeningLeavesNoConnectionBehind) {
  // The image row names a tile size no compression takes: opening fails after
  // the connection was made, and must close it again.
  db.query("UPDATE mip_map_image SET tile_width = 0 WHERE id = " + std::to_string(id));
  const std::string url = postgresUrl("mip_map_image/" + std::to_string(id));
  EXPECT_THAT(messageOf([&] { SourcePtr(openImageSourceForReading(url)); }),
              HasSubstr("tile size 0 x 32 is not between 1 and 8192"));
  // The sessions of clients over TCP: the test's own queries come through the socket.
  EXPECT_TRUE(eventually(
      [&] {
        return db.query("SELECT count(*) FROM pg_stat_activity WHERE datname = "
                        "current_database() AND client_addr IS NOT NULL") == "0";
      },
      5000))
      << "the connection of the failed opening is still open";
}

// ---------------------------------------------------------------- time-outs

TEST_F(ODBCSource, ALockedTileTableEndsTheReadAfterTheQueryTimeout) {
  const ScopedEnvironment environment({{"KALVORA_READ_TIMEOUT", "1"}});
  const std::string url = postgresUrl("mip_map_image/" + std::to_string(id));
  SourcePtr source(openImageSourceForReading(url));
  MemoryBlock<char> tile(source->bytesPerTile());
  {
    const TableLock lock(db, "mip_map_image_data");
    testsupport::CapturedStdout quiet;
    EXPECT_EQ(boundedMessageOf([&] { source->readTile(tile, 1, 0, 1, 0); }),
              "Error reading Tile from file '" + urlForDisplay(url) +
                  "': reading tile (column 1, row 0, level 1, face 0) took longer than 1 s "
                  "(KALVORA_READ_TIMEOUT)");
  }
  // A query that ran out of time does not cost the connection.
  SourcePtr file(openImageSourceForReading(exrFile));
  EXPECT_TRUE(sameTiles(*source, *file));
}

TEST_F(ODBCSource, ALockedImageTableEndsTheOpening) {
  const ScopedEnvironment environment({{"KALVORA_READ_TIMEOUT", "1"}});
  const std::string url = postgresUrl("mip_map_image/" + std::to_string(id));
  const TableLock lock(db, "mip_map_image");
  testsupport::CapturedStdout quiet;
  EXPECT_EQ(boundedMessageOf([&] { SourcePtr(openImageSourceForReading(url)); }),
            "Error opening image '" + urlForDisplay(url) +
                "' for reading: reading the image row took longer than 1 s "
                "(KALVORA_READ_TIMEOUT).");
}

TEST(ODBCServerSilent, AServerThatDoesNotAnswerEndsTheConnectionAttempt) {
  TestDatabase db;
  for (const auto silence :
       {SilentTcpServer::Silence::afterConnecting, SilentTcpServer::Silence::whileConnecting}) {
    const SilentTcpServer silent(silence);
    const OdbcConfiguration odbc(db, silent.port());
    const ScopedEnvironment environment({{"KALVORA_CONNECT_TIMEOUT", "2"}});
    const std::string url = "odbc://" + db.server().password + ":" + db.server().user + "@" +
                            odbc.otherPortDsn + "/mip_map_image/1";
    const std::string shown = urlForDisplay(url);
    testsupport::CapturedStdout captured;
    const std::string message =
        boundedMessageOf([&] { SourcePtr(openImageSourceForReading(url)); });
    EXPECT_EQ(message, "Error opening image '" + shown + "' for reading: Error reading image '" +
                           shown +
                           "' from db: connecting took longer than 2 s (KALVORA_CONNECT_TIMEOUT).");
    EXPECT_THAT(message, Not(HasSubstr(db.server().password)));
    EXPECT_THAT(captured.text(), HasSubstr("Error while connecting\n"));
  }
}
