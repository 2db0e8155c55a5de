// Reading the tiles of one image from a database against the bare client library
// reading the same rows: the PostgreSQL container's readBlob against a bare libpq
// "SELECT data" loop, and the ODBC source's readBlob against a bare SQLGetData
// loop. The containers should cost little on top: ours / bare >= 0.9. Also states
// tiles per second of whole readTile calls (blob and ZIP) for both and for the
// OpenEXR file the image was copied from, and the gain of two threads reading.
//
// Starts a private PostgreSQL server of its own (tests/support/pg-cluster). Rates
// are in wall-clock time: the server's work is in another process.

#include "Figures.h"
#include "PhotoImage.h"
#include "libimageio/ODBCImageTileSource.h"
#include "libimageio/PostgreSQLImageTileContainer.h"
#include "tests/support/OdbcConfiguration.h"
#include "tests/support/PostgresServer.h"
#include "tests/support/TempFolder.h"

#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

using bench::tileSide;
using bench::tilesPerSide;

// The benchmarks are registered before main starts, so they cannot be handed these values; main
// fills them in before it calls run, and the benchmarks read them when they execute.
std::string exrPath, pqUrl, odbcUrl, connectionString, odbcDsn, odbcUser, odbcPassword;
int imageId = 0;
// The file's maxLevel, passed as the level of every read and as the level parameter of both bare
// queries, so ours and bare fetch the same rows.
int topLevel = 0;

// Every benchmark reads the full-resolution tiles in this order, one per iteration.
struct TileCursor {
  int next = 0;
  void advance(int& column, int& row) {
    // Row by row, wrapping after the last tile: were tilesPerSide 4, next = 6 would give column 2,
    // row 1, and next = 15 would give column 3, row 3 and go back to 0.
    column = next % tilesPerSide;
    row = next / tilesPerSide;
    next = (next + 1) % (tilesPerSide * tilesPerSide);
  }
};

// Whatever the caller does before this call, such as connecting or opening the source, stays
// outside the timed loop. The cursor is new for each run, so every run starts at tile 0.
template <typename Read> void readLoop(benchmark::State& state, Read read) {
  TileCursor cursor;
  for (auto _ : state) {
    int column = 0, row = 0;
    cursor.advance(column, row);
    read(column, row);
  }
  // One tile per iteration makes items_per_second tiles per second. FigureReporter takes its rates
  // from that counter and leaves out a figure that has none.
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("tiles");
}

void BM_PostgreSQLReadBlob(benchmark::State& state) {
  std::unique_ptr<IImageTileSource> source(openImageSourceForReading(pqUrl));
  // A cast to a reference throws std::bad_cast if the URL opened some other kind of source, so the
  // wrong container is never timed.
  auto& container = dynamic_cast<PostgreSQLImageTileContainer&>(*source);
  MemoryBlock<char> blob;
  readLoop(state, [&](int column, int row) {
    container.readBlob(blob, column, row, topLevel, 0);
    benchmark::DoNotOptimize(blob.data());
  });
}

void BM_BareLibpqSelectData(benchmark::State& state) {
  PGconn* connection = PQconnectdb(connectionString.c_str());
  MemoryBlock<char> blob;
  readLoop(state, [&](int column, int row) {
    // In the order of $1 to $5, where row comes before column, the reverse of the lambda's
    // arguments. The strings must outlive the query because pointers refers to their characters.
    const std::string values[] = {std::to_string(imageId), "0", std::to_string(topLevel),
                                  std::to_string(row), std::to_string(column)};
    const char* pointers[] = {values[0].c_str(), values[1].c_str(), values[2].c_str(),
                              values[3].c_str(), values[4].c_str()};
    // The final 1 asks for a binary result, so the blob arrives as raw bytes and not as escaped
    // text. The parameters themselves go as text, their types left to the server.
    PGresult* result = PQexecParams(
        connection,
        "SELECT data FROM mip_map_image_data WHERE image_id = $1 AND face = $2 AND level = $3 "
        "AND row = $4 AND col = $5;",
        5, nullptr, pointers, nullptr, nullptr, 1);
    const int n = PQgetlength(result, 0, 0);
    blob.allocate(n);
    // The value belongs to the result and is gone after PQclear, so the copy has to come first.
    std::memcpy(blob.data(), PQgetvalue(result, 0, 0), static_cast<std::size_t>(n));
    PQclear(result);
    benchmark::DoNotOptimize(blob.data());
  });
  PQfinish(connection);
}

void BM_ODBCReadBlob(benchmark::State& state) {
  std::unique_ptr<IImageTileSource> source(openImageSourceForReading(odbcUrl));
  auto& odbc = dynamic_cast<ODBCImageTileSource&>(*source);
  MemoryBlock<char> blob;
  readLoop(state, [&](int column, int row) {
    odbc.readBlob(blob, column, row, topLevel, 0);
    benchmark::DoNotOptimize(blob.data());
  });
}

void BM_BareODBCGetData(benchmark::State& state) {
  SQLHENV env;
  SQLHDBC dbc;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  // ODBC wants the version declared before a connection handle is allocated from the environment.
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  SQLConnect(dbc, (SQLCHAR*)odbcDsn.c_str(), SQL_NTS, (SQLCHAR*)odbcUser.c_str(), SQL_NTS,
             (SQLCHAR*)odbcPassword.c_str(), SQL_NTS);
  // Allocated once for all rows. It must hold the largest blob whole, as each row gets a single
  // SQLGetData call; a tileSide of 256 would give 1,572,864 bytes.
  MemoryBlock<char> blob(4 * tileSide * tileSide * 6);
  // Image, face, level, row and column, in the order of the question marks; the last two change
  // with each tile.
  SQLINTEGER parameters[5] = {imageId, 0, topLevel, 0, 0};
  readLoop(state, [&](int column, int row) {
    SQLHSTMT statement;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &statement);
    // Binding stores addresses and the driver reads the values at execution, so the array must
    // stay alive and be up to date by SQLExecDirect.
    parameters[3] = row;
    parameters[4] = column;
    for (SQLUSMALLINT i = 0; i < 5; ++i)
      SQLBindParameter(statement, i + 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0,
                       &parameters[i], 0, nullptr);
    SQLExecDirect(statement,
                  (SQLCHAR*)"SELECT data FROM \"pano_data\" WHERE image_id = ? AND face = ? AND "
                            "level = ? AND row = ? AND col = ?;",
                  SQL_NTS);
    SQLFetch(statement);
    SQLLEN got = 0;
    SQLGetData(statement, 1, SQL_C_BINARY, blob.data(), blob.size(), &got);
    // Also closes the cursor and drops the bindings, so the next tile starts with a fresh
    // statement.
    SQLFreeHandle(SQL_HANDLE_STMT, statement);
    benchmark::DoNotOptimize(blob.data());
  });
  // The order is fixed: disconnect, then free the connection, then the environment it came from.
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
}

// The template argument is the string's address, known at compile time; its contents are read
// here, after main has set them.
template <const std::string* url> void BM_ReadTile(benchmark::State& state) {
  std::unique_ptr<IImageTileSource> source(openImageSourceForReading(*url));
  MemoryBlock<char> tile(source->bytesPerTile());
  readLoop(state, [&](int column, int row) {
    source->readTile(tile, column, row, topLevel, 0);
    benchmark::DoNotOptimize(tile.data());
  });
}

// Two threads reading tiles of one source, as two loader workers do: the database
// serves one query at a time, but each read uncompresses on its own thread.
template <const std::string* url> void BM_ReadTileTwoReaders(benchmark::State& state) {
  std::unique_ptr<IImageTileSource> source(openImageSourceForReading(*url));
  constexpr int tilesEach = 8;
  for (auto _ : state) {
    std::vector<std::thread> readers;
    // reader is captured by value because the loop goes on changing it while the thread runs.
    for (int reader = 0; reader < 2; ++reader)
      readers.emplace_back([&, reader] {
        // A buffer for each thread; a shared one would be written by both at once.
        MemoryBlock<char> tile(source->bytesPerTile());
        for (int i = 0; i < tilesEach; ++i) {
          // Reader 0 takes indices 0 to 7 and reader 1 takes 8 to 15, the same sixteen in every
          // iteration. The row wraps too, so a small image still gets valid addresses: with 2
          // tiles per side, index 13 is column 1, row 0.
          const int index = reader * tilesEach + i;
          source->readTile(tile, index % tilesPerSide, index / tilesPerSide % tilesPerSide,
                           topLevel, 0);
          benchmark::DoNotOptimize(tile.data());
        }
      });
    // Ends the iteration's work, so starting and joining the threads is part of the time.
    // Destroying a thread that was not joined would terminate the program.
    for (auto& reader : readers)
      reader.join();
  }
  // Sixteen tiles per iteration, which keeps the rate comparable with the single reader's.
  state.SetItemsProcessed(state.iterations() * 2 * tilesEach);
  state.SetLabel("tiles");
}

// The five repetitions are the samples behind each median. Real time is needed because the
// benchmark thread's CPU time misses the work of the server and of the reader threads.
#define DATABASE_BENCHMARK(b)                                                                      \
  BENCHMARK(b)->MinTime(0.5)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMicrosecond)
DATABASE_BENCHMARK(BM_PostgreSQLReadBlob);
DATABASE_BENCHMARK(BM_BareLibpqSelectData);
DATABASE_BENCHMARK(BM_ODBCReadBlob);
DATABASE_BENCHMARK(BM_BareODBCGetData);
// These names must match the ones given to run in main; a figure whose name is not found is left
// out of the table.
DATABASE_BENCHMARK(BM_ReadTile<&pqUrl>)->Name("BM_PostgreSQLReadTile");
DATABASE_BENCHMARK(BM_ReadTile<&odbcUrl>)->Name("BM_ODBCReadTile");
DATABASE_BENCHMARK(BM_ReadTile<&exrPath>)->Name("BM_OpenEXRReadTile");
DATABASE_BENCHMARK(BM_ReadTileTwoReaders<&pqUrl>)->Name("BM_PostgreSQLReadTileTwoReaders");
DATABASE_BENCHMARK(BM_ReadTileTwoReaders<&odbcUrl>)->Name("BM_ODBCReadTileTwoReaders");

} // namespace

int main(int argc, char** argv) {
  return bench::runBenchmarks(argc, argv, [](const auto& run) {
    // These locals must outlive run, which executes the benchmarks inside this function. They are
    // destroyed in reverse, so the database goes before its cluster.
    testsupport::TempFolder folder;
    testsupport::PostgresCluster cluster;
    testsupport::TestDatabase db(cluster.info());
    testsupport::OdbcConfiguration odbc(db);
    odbcDsn = odbc.postgresDsn;
    exrPath = folder.file("photo.exr");
    bench::writePhotoImage(exrPath);
    {
      // The block closes the file and the sink before any benchmark opens the copy.
      std::unique_ptr<IImageTileSource> file(openImageSourceForReading(exrPath));
      topLevel = file->maxLevel();
      const std::string link =
          db.query("INSERT INTO panorama (name) VALUES ('bench') RETURNING id");
      // Takes over the file's parameters and changes just the URL, so the copy is described as the
      // original is.
      ImageTileContainerParameters parameters = *file;
      parameters.url = db.url("panorama/" + link);
      std::unique_ptr<IImageTileSink> sink(openImageSinkForWriting(parameters));
      copyImageTiles(*file, *sink);
      // Asked for while the sink is still open; the reading URLs and the bare queries need this
      // id.
      imageId = dynamic_cast<PostgreSQLImageTileContainer&>(*sink).getImageId();
    }
    // The ODBC source reads the tables TABLE and TABLE_data.
    db.query("CREATE VIEW pano AS SELECT * FROM mip_map_image");
    db.query("CREATE VIEW pano_data AS SELECT * FROM mip_map_image_data");
    // Reading addresses the image by its own id, whereas the sink's URL above ended in the id of
    // the panorama row.
    pqUrl = db.url("panorama/" + std::to_string(imageId));
    odbcUser = cluster.info().user;
    odbcPassword = cluster.info().password;
    odbcUrl = "odbc://" + odbcPassword + ":" + odbcUser + "@" + odbcDsn + "/pano/" +
              std::to_string(imageId);
    connectionString = "host=127.0.0.1 port=" + std::to_string(cluster.info().port) +
                       " user=" + cluster.info().user + " password=" + cluster.info().password +
                       " dbname=" + db.name();
    // The ratio is ours / floor: 950 tiles/s against 1000 is 0.95 and meets the goal, 850 misses
    // it. For the two-reader rows the floor is one reader, so 2 would mean twice the rate.
    run({{"PostgreSQL readBlob / bare libpq SELECT data", "BM_PostgreSQLReadBlob",
          "BM_BareLibpqSelectData", bench::Measure::rate, ">= 0.9"},
         {"ODBC readBlob / bare SQLGetData", "BM_ODBCReadBlob", "BM_BareODBCGetData",
          bench::Measure::rate, ">= 0.9"},
         {"PostgreSQL readTile (tiles/s)", "BM_PostgreSQLReadTile", "", bench::Measure::rate, ""},
         {"ODBC readTile (tiles/s)", "BM_ODBCReadTile", "", bench::Measure::rate, ""},
         {"PostgreSQL readTile: two readers / one", "BM_PostgreSQLReadTileTwoReaders",
          "BM_PostgreSQLReadTile", bench::Measure::rate, ""},
         {"ODBC readTile: two readers / one", "BM_ODBCReadTileTwoReaders", "BM_ODBCReadTile",
          bench::Measure::rate, ""},
         {"OpenEXR readTile, same image (tiles/s)", "BM_OpenEXRReadTile", "", bench::Measure::rate,
          ""}});
  });
}
