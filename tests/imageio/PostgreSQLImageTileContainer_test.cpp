// The PostgreSQL container against a real server (tests/support/pg-cluster): URL
// parsing, images written through the sink in every compression and read back,
// the failures with their messages, and URLs that try to smuggle in SQL.
#include "libimageio/PostgreSQLImageTileContainer.h"

#include "libutil/Exceptions.h"
#include "tests/support/HttpServers.h"
#include "tests/support/MessageOf.h"
#include "tests/support/PostgresServer.h"
#include "tests/support/ScopedEnvironment.h"

#include <Imath/half.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <unistd.h>

using testing::HasSubstr;
using testing::Not;
using testsupport::SilentTcpServer;
using testsupport::TableLock;
using testsupport::TestDatabase;

namespace {
using SourcePtr = std::unique_ptr<IImageTileSource>;
using SinkPtr = std::unique_ptr<IImageTileSink>;

// A tile whose pixels depend on where it is, so that a tile stored in the wrong
// place or read from the wrong row is seen.
void fillTile(MemoryBlock<char>& tile, const ImageTileContainerParameters& p, int column, int row,
              int level, int face) {
  const int pixels = p.tileWidth * p.tileHeight;
  if (p.pixelFormat.bytesPerPixel() == 6) {
    auto* values = reinterpret_cast<half*>(tile.data());
    for (int i = 0; i < pixels; ++i)
      for (int c = 0; c < 3; ++c)
        values[3 * i + c] = half(
            0.01f * static_cast<float>(
                        (i * 7 + c * 31 + column * 101 + row * 53 + level * 17 + face * 5) % 997));
  } else {
    // Smooth 8-bit ramps: JPEG keeps those close.
    for (int i = 0; i < pixels; ++i) {
      const int x = i % p.tileWidth, y = i / p.tileWidth;
      tile.data()[3 * i] = static_cast<char>((x * 2 + column * 40 + face * 20) % 256);
      tile.data()[3 * i + 1] = static_cast<char>((y * 2 + row * 40 + level * 30) % 256);
      tile.data()[3 * i + 2] = static_cast<char>(128 + face * 10);
    }
  }
}

// Every tile address of an image whose levels are square (a cube face or a square
// flat image).
template <typename F> void forEachTile(const ImageTileContainerParameters& p, F f) {
  const int faces = p.faces();
  for (int level = 0; level <= p.maxLevel(); ++level)
    for (int face = 0; face < faces; ++face)
      for (int row = 0; row < p.tilesY(level); ++row)
        for (int column = 0; column < p.tilesX(level); ++column)
          f(column, row, level, face);
}

void writeImage(IImageTileSink& sink) {
  MemoryBlock<char> tile(sink.bytesPerTile());
  forEachTile(sink, [&](int column, int row, int level, int face) {
    fillTile(tile, sink, column, row, level, face);
    sink.writeTile(tile, column, row, level, face);
  });
}

// Largest difference of corresponding bytes of the two images (0 for equal).
int largestDifference(IImageTileSource& a, IImageTileSource& b) {
  MemoryBlock<char> tileA(a.bytesPerTile()), tileB(b.bytesPerTile());
  int largest = 0;
  forEachTile(a, [&](int column, int row, int level, int face) {
    a.readTile(tileA, column, row, level, face);
    b.readTile(tileB, column, row, level, face);
    for (int i = 0; i < tileA.size(); ++i)
      largest = std::max(largest, std::abs(static_cast<unsigned char>(tileA.data()[i]) -
                                           static_cast<unsigned char>(tileB.data()[i])));
  });
  return largest;
}

// Largest difference from the tiles as writeImage made them.
int largestDifferenceFromWritten(IImageTileSource& source) {
  MemoryBlock<char> read(source.bytesPerTile()), written(source.bytesPerTile());
  int largest = 0;
  forEachTile(source, [&](int column, int row, int level, int face) {
    source.readTile(read, column, row, level, face);
    fillTile(written, source, column, row, level, face);
    for (int i = 0; i < read.size(); ++i)
      largest = std::max(largest, std::abs(static_cast<unsigned char>(read.data()[i]) -
                                           static_cast<unsigned char>(written.data()[i])));
  });
  return largest;
}

// A link row of the example table "panorama"; returns its id.
std::string addLinkRow(const TestDatabase& db) {
  return db.query("INSERT INTO panorama (name) VALUES ('test') RETURNING id");
}

// Writes a small image into the database; returns the new image's id.
int writeDatabaseImage(const TestDatabase& db, const ImageTileContainerParameters& shape,
                       std::string* stdoutText = nullptr) {
  ImageTileContainerParameters p = shape;
  p.url = db.url("panorama/" + addLinkRow(db));
  testsupport::CapturedStdout captured;
  SinkPtr sink(openImageSinkForWriting(p));
  writeImage(*sink);
  sink->finish();
  const int id = dynamic_cast<PostgreSQLImageTileContainer&>(*sink).getImageId();
  if (stdoutText != nullptr)
    *stdoutText = captured.text();
  return id;
}

ImageTileContainerParameters smallImage(const std::string& geometry,
                                        const std::string& compression) {
  ImageTileContainerParameters p =
      halfRGBParameters("", geometryFromText(geometry), 64, 64, 32, compression); // two levels
  if (compression == "JPEG")
    p.pixelFormat = PixelFormat("R=8u G=8u B=8u");
  return p;
}

// A ZIP cube of two levels, written into the OpenEXR file cube.exr in `folder`;
// returns the file's path.
std::string writeCubeFile(const testsupport::TempFolder& folder) {
  ImageTileContainerParameters cube = smallImage("CUBE", "ZIP");
  cube.url = folder.file("cube.exr");
  SinkPtr file(openImageSinkForWriting(cube));
  writeImage(*file);
  return cube.url;
}

// Runs copy_image with `arguments`, its standard output going to out.txt and its
// standard error to err.txt in `folder`; returns the status std::system gives.
int runCopyTool(const std::string& arguments, const testsupport::TempFolder& folder) {
  const std::string command = std::string(KALVORA_COPY_TOOL) + " " + arguments + " > " +
                              folder.file("out.txt") + " 2> " + folder.file("err.txt");
  return std::system(command.c_str());
}
} // namespace

// ---------------------------------------------------------------- URLs

TEST(PostgreSQLUrl, PartsAndConnectionString) {
  const struct {
    const char* url;
    const char* password;
    const char* user;
    const char* host;
    const char* dbname;
    const char* table;
    const char* id;
    const char* connection;
  } cases[] = {
      {"pq://db/images/42", "", "", "", "db", "images", "42", "dbname='db'"},
      {"pq://A:B@H/D/T/7", "A", "B", "H", "D", "T", "7",
       "user='B' password='A' dbname='D' host='H'"},
      {"pq://pw:u@db/t/1", "pw", "u", "", "db", "t", "1", "user='u' password='pw' dbname='db'"},
      {"pq://u@h/db/t/-3", "", "u", "h", "db", "t", "-3", "user='u' dbname='db' host='h'"},
      // A password cannot add connection options of its own.
      {"pq://x' host='evil:u@db/t/1", "x' host='evil", "u", "", "db", "t", "1",
       "user='u' password='x\\' host=\\'evil' dbname='db'"},
      // ":", "@" and "%" in a password or user name are written %3A, %40 and %25;
      // other texts with "%" stay as they are.
      {"pq://p%3Aa%40ss%25:us%3Aer%40x@h/db/t/2", "p:a@ss%", "us:er@x", "h", "db", "t", "2",
       "user='us:er@x' password='p:a@ss%' dbname='db' host='h'"},
      {"pq://100%:u%zz%4@h/db/t/2", "100%", "u%zz%4", "h", "db", "t", "2",
       "user='u%zz%4' password='100%' dbname='db' host='h'"},
      // A raw "@" in the password needs no code: the first ":" ends the password.
      {"pq://p@ss:u@h/db/t/2", "p@ss", "u", "h", "db", "t", "2",
       "user='u' password='p@ss' dbname='db' host='h'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const PostgreSQLUrl url(c.url);
    EXPECT_EQ(url.password, c.password);
    EXPECT_EQ(url.user, c.user);
    EXPECT_EQ(url.host, c.host);
    EXPECT_EQ(url.dbname, c.dbname);
    EXPECT_EQ(url.table, c.table);
    EXPECT_EQ(url.id, c.id);
    EXPECT_EQ(url.connectionString(), c.connection);
  }
}

TEST(PostgreSQLUrl, RefusesUrlsWithoutADecimalIdOrWithARawColon) {
  // A ":" after the password's own is most likely part of a password written
  // without %3A, which the server's messages would show as a user, host or
  // database name.
  const char* const form = " A database image is named "
                           "pq://[PASSWORD:][USER@][HOST/]DATABASE/TABLE/ID, where ID is a whole "
                           "number.";
  const char* const hint = " A \":\" or \"@\" in a password or user name is written %3A or %40.";
  const struct {
    const char* url;
    const char* shown;
    bool hinted;
  } cases[] = {
      {"pq://db/images/", "pq://db/images/", false},
      {"pq://db/images/1;DROP TABLE x", "pq://db/images/1;DROP TABLE x", false},
      {"pq://db/images/1 OR 1=1", "pq://db/images/1 OR 1=1", false},
      {"pq://db/images/0x10", "pq://db/images/0x10", false},
      {"pq://db/images/99999999999", "pq://db/images/99999999999", false},
      {"pq://secret:u@h/db/t/1'--", "pq://***:u@h/db/t/1'--", false},
      {"pq://db/images", "pq://db/images", false},
      // A folder's "/" at the end does not make it a folder.
      {"pq://secret:user@host/db/table/7/", "pq://***:user@host/db/table/7/", false},
      {"pq://pa:ss:user@host/db/t/1", "pq://***:user@host/db/t/1", true},
      {"pq://pa:ss:host/db/t/1", "pq://***:host/db/t/1", true},
      {"pq://pa:ss:db/t/1", "pq://***:db/t/1", true},
      {"pq://:user@host/db/t/1", "pq://***:user@host/db/t/1", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(messageOf([&] { PostgreSQLUrl url(c.url); }), std::string("Failed to parse URL: '") +
                                                                c.shown + "'." + form +
                                                                (c.hinted ? hint : ""));
  }
}

TEST(PostgreSQLUrl, EncodedColonAndAtInUserAndPasswordConnect) {
  TestDatabase db;
  const int id = writeDatabaseImage(db, smallImage("FLAT", "NONE"));
  const std::string pid = std::to_string(::getpid());
  const testsupport::TestRole role(db.server(), "tiler:" + pid + "@x", "pa:ss@w0rd/%");
  const std::string rest = "@127.0.0.1/" + db.name() + "/panorama/" + std::to_string(id);
  const std::string url = "pq://pa%3Ass%40w0rd/%25:tiler%3A" + pid + "%40x" + rest;
  SourcePtr source(openImageSourceForReading(url));
  EXPECT_EQ(source->url, "pq://***:tiler%3A" + pid + "%40x" + rest);
  MemoryBlock<char> tile(source->bytesPerTile());
  source->readTile(tile, 0, 0, 0, 0);
  // Written raw, the password's ":" is refused, and nothing of the password shown.
  const std::string raw = "pq://pa:ss@w0rd/%:tiler%3A" + pid + "%40x" + rest;
  const std::string message = messageOf([&] { SourcePtr(openImageSourceForReading(raw)); });
  EXPECT_THAT(message, HasSubstr("Failed to parse URL: 'pq://***:tiler%3A" + pid + "%40x" + rest +
                                 "'. A database image is named"));
  EXPECT_THAT(message, HasSubstr("whole number. A \":\" or \"@\""));
  EXPECT_THAT(message, Not(HasSubstr("w0rd")));
}

// ---------------------------------------------------------------- writing and reading

class PostgreSQLRoundTrip : public testing::TestWithParam<std::tuple<const char*, const char*>> {};

TEST_P(PostgreSQLRoundTrip, TilesComeBackAsWritten) {
  const auto [geometry, compression] = GetParam();
  TestDatabase db;
  const ImageTileContainerParameters shape = smallImage(geometry, compression);
  const std::string link = addLinkRow(db);
  ImageTileContainerParameters p = shape;
  p.url = db.url("panorama/" + link);

  // The reference: the same tiles through OpenEXR's sink into a file (JPEG tiles
  // are 8-bit, which OpenEXR files do not hold: there the written tiles are it).
  testsupport::TempFolder folder;
  const bool viaFile = std::string(compression) != "JPEG";
  if (viaFile) {
    ImageTileContainerParameters fileParameters = shape;
    fileParameters.url = folder.file("reference.exr");
    fileParameters.compression = "ZIP";
    SinkPtr file(openImageSinkForWriting(fileParameters));
    writeImage(*file);
  }

  testsupport::CapturedStdout captured;
  int id = 0;
  {
    SinkPtr sink(openImageSinkForWriting(p));
    EXPECT_EQ(sink->url, urlForDisplay(p.url));
    writeImage(*sink);
    sink->finish();
    id = dynamic_cast<PostgreSQLImageTileContainer&>(*sink).getImageId();
  }
  EXPECT_EQ(captured.text(),
            "inserted mip_map_image with oid 0 and id " + std::to_string(id) + "\n");
  EXPECT_EQ(db.query("SELECT mip_map_image_id FROM panorama WHERE id = " + link),
            std::to_string(id));
  EXPECT_EQ(db.query("SELECT count(*) FROM mip_map_image_data WHERE data_size = length(data)"),
            db.query("SELECT count(*) FROM mip_map_image_data"));

  SourcePtr read(openImageSourceForReading(db.url("panorama/" + std::to_string(id))));
  EXPECT_EQ(read->geometry, geometryFromText(geometry));
  EXPECT_EQ(read->compression, compression);
  EXPECT_EQ(read->pixelFormat, shape.pixelFormat);
  EXPECT_EQ(read->roundingMode, RoundingMode::up);
  EXPECT_EQ(read->width, 64);
  EXPECT_EQ(read->tileWidth, 32);
  if (viaFile) {
    SourcePtr file(openImageSourceForReading(folder.file("reference.exr")));
    EXPECT_EQ(largestDifference(*read, *file), 0);
  }
  // Quality 100 keeps smooth 8-bit ramps within a few steps.
  EXPECT_LE(largestDifferenceFromWritten(*read), viaFile ? 0 : 6);
}

INSTANTIATE_TEST_SUITE_P(EveryCompression, PostgreSQLRoundTrip,
                         testing::Combine(testing::Values("CUBE", "FLAT"),
                                          testing::Values("NONE", "ZIP", "JPEG")),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param)) + "_" +
                                  std::get<1>(info.param);
                         });

// The documented way into a database: one copy_image command from a tiled OpenEXR
// file.
TEST(CopyImageTool, LoadsAnOpenEXRFileIntoTheDatabase) {
  TestDatabase db;
  testsupport::TempFolder folder;
  const std::string cube = writeCubeFile(folder);
  const std::string link = addLinkRow(db);
  ASSERT_EQ(
      runCopyTool("--compression NONE " + cube + " '" + db.url("panorama/" + link) + "'", folder),
      0)
      << testsupport::readFileBytes(folder.file("err.txt"));
  const std::string id = db.query("SELECT mip_map_image_id FROM panorama WHERE id = " + link);
  EXPECT_EQ(testsupport::readFileBytes(folder.file("out.txt")),
            "inserted mip_map_image with oid 0 and id " + id + "\n");
  EXPECT_EQ(testsupport::readFileBytes(folder.file("err.txt")), "");
  SourcePtr file(openImageSourceForReading(cube));
  SourcePtr read(openImageSourceForReading(db.url("panorama/" + id)));
  EXPECT_EQ(read->compression, "NONE");
  EXPECT_EQ(read->geometry, ImageGeometry::cube);
  EXPECT_EQ(largestDifference(*read, *file), 0);
  EXPECT_EQ(db.query("SELECT count(*) FROM mip_map_image_data"), "30"); // 6 faces of 1 + 4 tiles
}

// ---------------------------------------------------------------- failures

// One image of two levels, NONE or ZIP, and the ways it can go wrong.
class PostgreSQLFailures : public testing::Test {
protected:
  TestDatabase db;
  std::string imageUrl(int id) { return db.url("panorama/" + std::to_string(id)); }
  std::string shown(int id) { return urlForDisplay(imageUrl(id)); }
};

TEST_F(PostgreSQLFailures, MissingImage) {
  EXPECT_EQ(messageOf([&] { SourcePtr(openImageSourceForReading(imageUrl(999))); }),
            "Error opening image '" + shown(999) + "' for reading: Error opening image '" +
                shown(999) + "': image not found.");
}

TEST_F(PostgreSQLFailures, MissingOrCorruptTile) {
  const int zip = writeDatabaseImage(db, smallImage("FLAT", "ZIP"));
  const int none = writeDatabaseImage(db, smallImage("FLAT", "NONE"));
  db.query("DELETE FROM mip_map_image_data WHERE level = 1 AND col = 1");
  db.query("UPDATE mip_map_image_data SET data = '\\x0102' WHERE level = 0");
  const struct {
    int id, column, level;
    const char* tail;
  } cases[] = {
      {zip, 1, 1, "ZIP uncompress failed"}, // missing row: an empty blob
      {zip, 0, 0, "ZIP uncompress failed"}, // corrupt blob
      {none, 0, 0, "MemoryBlockRef<char>::memcpy"},
  };
  for (const auto& c : cases) {
    SourcePtr source(openImageSourceForReading(imageUrl(c.id)));
    MemoryBlock<char> tile(source->bytesPerTile());
    const std::string message = messageOf([&] { source->readTile(tile, c.column, 0, c.level, 0); });
    EXPECT_THAT(message, HasSubstr(c.tail));
    if (std::string(c.tail) != "MemoryBlockRef<char>::memcpy") {
      EXPECT_EQ(message, "Error reading image '" + shown(c.id) + "': " + c.tail);
    }
  }
  // The tiles that are there still read.
  SourcePtr source(openImageSourceForReading(imageUrl(zip)));
  MemoryBlock<char> tile(source->bytesPerTile());
  source->readTile(tile, 0, 0, 1, 0);
}

TEST_F(PostgreSQLFailures, NullInAnImageColumn) {
  const int id = writeDatabaseImage(db, smallImage("FLAT", "ZIP"));
  db.query("ALTER TABLE mip_map_image ALTER COLUMN tile_width DROP NOT NULL");
  db.query("UPDATE mip_map_image SET tile_width = NULL");
  EXPECT_THAT(messageOf([&] { SourcePtr(openImageSourceForReading(imageUrl(id))); }),
              HasSubstr("' for reading: Attempt to convert null to int"));
}

TEST_F(PostgreSQLFailures, ConnectionFailuresHideThePassword) {
  const std::string password = db.server().password;
  const struct {
    std::string url;
    const char* says;
  } cases[] = {
      {"pq://wrong:" + db.server().user + "@127.0.0.1/" + db.name() + "/panorama/1",
       "password authentication failed"},
      {"pq://" + password + ":" + db.server().user + "@no-such-host.invalid/" + db.name() +
           "/panorama/1",
       "could not translate host name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const std::string message = messageOf([&] { SourcePtr(openImageSourceForReading(c.url)); });
    EXPECT_THAT(message, HasSubstr(c.says));
    EXPECT_THAT(message, HasSubstr("Error opening image '" + urlForDisplay(c.url) + "'"));
    EXPECT_THAT(message, Not(HasSubstr(password)));
    EXPECT_THAT(message, Not(HasSubstr("wrong")));
  }
}

TEST_F(PostgreSQLFailures, SecondWriteOfATileSaysSo) {
  ImageTileContainerParameters p = smallImage("FLAT", "NONE");
  p.url = db.url("panorama/" + addLinkRow(db));
  testsupport::CapturedStdout captured;
  MemoryBlock<char> tile(p.bytesPerTile());
  {
    SinkPtr sink(openImageSinkForWriting(p));
    fillTile(tile, *sink, 1, 0, 1, 0);
    sink->writeTile(tile, 1, 0, 1, 0);
    const int id = dynamic_cast<PostgreSQLImageTileContainer&>(*sink).getImageId();
    const std::string lead = "Error writing image '" + urlForDisplay(p.url) + "': ";
    EXPECT_EQ(messageOf([&] { sink->writeTile(tile, 1, 0, 1, 0); }),
              lead + "the tile at column 1, row 0, level 1, face 0 of image " + std::to_string(id) +
                  " is stored already (is the image written a second time?)");
    // The image is lost as a whole, and the sink says so rather than store the rest.
    const std::string lost = lead + "an earlier tile could not be written, and image " +
                             std::to_string(id) + " was not stored";
    EXPECT_EQ(messageOf([&] { sink->writeTile(tile, 0, 0, 1, 0); }), lost);
    EXPECT_EQ(messageOf([&] { sink->finish(); }), lost);
  }
  EXPECT_EQ(db.query("SELECT count(*) FROM mip_map_image"), "0");
  // Other failures keep the statement's own text.
  db.query("ALTER TABLE mip_map_image_data ADD CHECK (face < 3)");
  SinkPtr sink(openImageSinkForWriting(p));
  EXPECT_THAT(messageOf([&] { sink->writeTile(tile, 0, 0, 0, 5); }),
              HasSubstr("' with the bytea field $7 = 0x"));
}

// ---------------------------------------------------------------- whole images

namespace {
// A real source whose read of tile number `failAt` (counted from 0 in the order
// copyImageTiles reads) fails, as a server or disk failing half-way would.
class SourceFailingAt : public IImageTileSource {
public:
  SourceFailingAt(IImageTileSource& source, int failAt) : source(source), failAt(failAt) {
    ImageTileContainerParameters::operator=(source);
  }
  void readTile(MemoryBlock<char>& tile, int column, int row, int level, int face) override {
    if (reads++ == failAt)
      throw EIosFailure(std::ostringstream() << "the disk failed at tile " << failAt);
    source.readTile(tile, column, row, level, face);
  }
  IImageTileSource& source;
  int failAt;
  int reads = 0;
};

// What the database holds of images: rows of both tables and the link rows.
std::string imageTables(const TestDatabase& db) {
  return db.query("SELECT (SELECT count(*) FROM mip_map_image) || ' images, ' || "
                  "(SELECT count(*) FROM mip_map_image_data) || ' tiles, links ' || "
                  "(SELECT string_agg(id || '->' || coalesce(mip_map_image_id::text, '-'), ' ' "
                  "ORDER BY id) FROM panorama)");
}
} // namespace

// A new image appears whole or not at all: however a copy ends early, there is no
// image row, no tile and the link row points where it did before.
TEST(PostgreSQLNewImage, AppearsWholeOrNotAtAll) {
  TestDatabase db;
  testsupport::TempFolder folder;
  const std::string cube = writeCubeFile(folder);
  // The link row points at an earlier image, which must stay linked.
  const int earlier = writeDatabaseImage(db, smallImage("FLAT", "NONE"));
  const std::string link = addLinkRow(db);
  db.query("UPDATE panorama SET mip_map_image_id = " + std::to_string(earlier) +
           " WHERE id = " + link);
  const std::string before = imageTables(db);
  testsupport::CapturedStdout captured;
  SourcePtr file(openImageSourceForReading(cube));
  ImageTileContainerParameters p = *file;
  p.url = db.url("panorama/" + link);

  // The source fails at the 20th of 30 tiles.
  {
    SourceFailingAt failing(*file, 19);
    SinkPtr sink(openImageSinkForWriting(p));
    EXPECT_EQ(messageOf([&] { copyImageTiles(failing, *sink); }), "the disk failed at tile 19");
    EXPECT_EQ(failing.reads, 20);
  }
  EXPECT_EQ(imageTables(db), before);

  // Every tile written, but the writer ends without finish().
  {
    SinkPtr sink(openImageSinkForWriting(p));
    writeImage(*sink);
  }
  EXPECT_EQ(imageTables(db), before);

  // A link row that is not there: nothing is written at all.
  ImageTileContainerParameters unlinked = p;
  unlinked.url = db.url("panorama/999");
  EXPECT_EQ(messageOf([&] { SinkPtr(openImageSinkForWriting(unlinked)); }),
            "Error opening image '" + urlForDisplay(unlinked.url) +
                "' for writing: the table 'panorama' has no row with id 999 to link the new "
                "image to.");
  EXPECT_EQ(imageTables(db), before);
}

// copy_image, the documented way in, with a data table that refuses a tile half-way.
TEST(CopyImageTool, AFailedCopyLeavesTheDatabaseAsItWas) {
  TestDatabase db;
  testsupport::TempFolder folder;
  const std::string cube = writeCubeFile(folder);
  const std::string link = addLinkRow(db);
  // Level 0 goes in, level 1 is refused.
  db.query("ALTER TABLE mip_map_image_data ADD CONSTRAINT coarse_only CHECK (level < 1)");
  const std::string before = imageTables(db);
  EXPECT_NE(runCopyTool(cube + " '" + db.url("panorama/" + link) + "'", folder), 0);
  const std::string errors = testsupport::readFileBytes(folder.file("err.txt"));
  EXPECT_THAT(errors, HasSubstr("copy_image: Error writing image '" +
                                urlForDisplay(db.url("panorama/" + link)) + "': SQL command '"));
  EXPECT_THAT(errors, HasSubstr("coarse_only"));
  EXPECT_THAT(errors, Not(HasSubstr(db.server().password)));
  EXPECT_EQ(imageTables(db), before);
}

TEST(PostgreSQLServerStopped, ReadsFailWithAMessageAndKeepFailing) {
  testsupport::PostgresCluster cluster;
  TestDatabase db(cluster.info());
  const int id = writeDatabaseImage(db, smallImage("FLAT", "ZIP"));
  SourcePtr source(openImageSourceForReading(db.url("panorama/" + std::to_string(id))));
  MemoryBlock<char> tile(source->bytesPerTile());
  source->readTile(tile, 0, 0, 0, 0);
  cluster.stop();
  for (int attempt = 0; attempt < 2; ++attempt)
    EXPECT_THAT(messageOf([&] { source->readTile(tile, 0, 0, 1, 0); }),
                HasSubstr("Error reading image '" + source->url + "': "));
}

// ---------------------------------------------------------------- time-outs

// Short limits from the environment, as a user sets them.
class PostgreSQLTimeouts : public testing::Test {
protected:
  TestDatabase db;
  int id = writeDatabaseImage(db, smallImage("FLAT", "ZIP"));
  std::string imageUrl() const { return db.url("panorama/" + std::to_string(id)); }
  std::string shown() const { return urlForDisplay(imageUrl()); }
};

TEST_F(PostgreSQLTimeouts, ALockedTileTableEndsTheReadAfterTheStatementTimeout) {
  const ScopedEnvironment environment({{"KALVORA_READ_TIMEOUT", "1"}});
  SourcePtr source(openImageSourceForReading(imageUrl()));
  MemoryBlock<char> tile(source->bytesPerTile());
  {
    const TableLock lock(db, "mip_map_image_data");
    EXPECT_EQ(boundedMessageOf([&] { source->readTile(tile, 1, 0, 1, 0); }),
              "Error reading image '" + shown() +
                  "': reading tile (column 1, row 0, level 1, face 0) took longer than 1 s "
                  "(KALVORA_READ_TIMEOUT)");
  }
  // Once the lock is gone the same source reads again.
  source->readTile(tile, 1, 0, 1, 0);
  EXPECT_EQ(largestDifferenceFromWritten(*source), 0);
}

TEST_F(PostgreSQLTimeouts, ALockedImageTableEndsTheOpening) {
  const ScopedEnvironment environment({{"KALVORA_READ_TIMEOUT", "1"}});
  const TableLock lock(db, "mip_map_image");
  EXPECT_EQ(boundedMessageOf([&] { SourcePtr(openImageSourceForReading(imageUrl())); }),
            "Error opening image '" + shown() +
                "' for reading: reading the image row took longer than 1 s "
                "(KALVORA_READ_TIMEOUT).");
}

TEST_F(PostgreSQLTimeouts, WithoutALimitTheStatementWaitsForTheLock) {
  // 0 turns the limit off: the read waits until the lock goes.
  const ScopedEnvironment environment({{"KALVORA_READ_TIMEOUT", "0"}});
  SourcePtr source(openImageSourceForReading(imageUrl()));
  MemoryBlock<char> tile(source->bytesPerTile());
  std::optional<TableLock> lock(std::in_place, db, "mip_map_image_data");
  std::thread unlocker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    lock.reset();
  });
  EXPECT_EQ(messageOf([&] { source->readTile(tile, 0, 0, 0, 0); }), "no exception");
  unlocker.join();
}

TEST_F(PostgreSQLTimeouts, AServerThatDoesNotAnswerEndsTheConnectionAttempt) {
  const std::string password = db.server().password;
  const struct {
    SilentTcpServer::Silence silence;
    const char* limit;
    const char* said; // libpq waits at least 2 s
  } cases[] = {
      {SilentTcpServer::Silence::afterConnecting, "2", "2 s"},
      {SilentTcpServer::Silence::whileConnecting, "2", "2 s"},
      {SilentTcpServer::Silence::afterConnecting, "1", "2 s"},
  };
  for (const auto& c : cases) {
    const SilentTcpServer silent(c.silence);
    // pq:// URLs take the port from PGPORT.
    const ScopedEnvironment environment(
        {{"KALVORA_CONNECT_TIMEOUT", c.limit}, {"PGPORT", std::to_string(silent.port())}});
    const std::string message =
        boundedMessageOf([&] { SourcePtr(openImageSourceForReading(imageUrl())); });
    EXPECT_EQ(message, "Error opening image '" + shown() +
                           "' for reading: connecting to the server took longer than " + c.said +
                           " (KALVORA_CONNECT_TIMEOUT).");
    EXPECT_THAT(message, Not(HasSubstr(password)));
  }
}

TEST_F(PostgreSQLTimeouts, AServerThatStopsAnsweringIsGivenUp) {
  // The server process of the source's session is stopped: it neither answers
  // nor ends the statement for its time-out. The read gives up after both limits.
  const ScopedEnvironment environment(
      {{"KALVORA_READ_TIMEOUT", "1"}, {"KALVORA_CONNECT_TIMEOUT", "1"}});
  SourcePtr source(openImageSourceForReading(imageUrl()));
  MemoryBlock<char> tile(source->bytesPerTile());
  const pid_t backend =
      std::atoi(db.query("SELECT pid FROM pg_stat_activity WHERE datname = current_database() AND "
                         "client_addr IS NOT NULL")
                    .c_str());
  ASSERT_GT(backend, 0);
  if (::kill(backend, SIGSTOP) != 0)
    GTEST_SKIP() << "can not stop the server process (the tests do not run as root)";
  // Going on again at the end, or after 20 s should the read not give up.
  std::promise<void> ended;
  std::thread resume([backend, ending = ended.get_future()] {
    ending.wait_for(std::chrono::seconds(20));
    ::kill(backend, SIGCONT);
  });
  struct Resume {
    std::promise<void>& ended;
    std::thread& thread;
    ~Resume() {
      ended.set_value();
      thread.join();
    }
  } resumeAtTheEnd{ended, resume};
  EXPECT_EQ(boundedMessageOf([&] { source->readTile(tile, 0, 0, 0, 0); }),
            "Error reading image '" + shown() +
                "': reading tile (column 0, row 0, level 0, face 0) got no answer from the server "
                "within 2 s (KALVORA_READ_TIMEOUT + KALVORA_CONNECT_TIMEOUT)");
  EXPECT_EQ(messageOf([&] { source->readTile(tile, 0, 0, 0, 0); }),
            "Error reading image '" + shown() +
                "': the connection was closed after the server stopped answering");
}

TEST_F(PostgreSQLTimeouts, BadLimitsAreReportedWhenOpening) {
  const ScopedEnvironment environment({{"KALVORA_CONNECT_TIMEOUT", "ten"}});
  EXPECT_EQ(
      messageOf([&] { SourcePtr(openImageSourceForReading(imageUrl())); }),
      "Error opening image '" + shown() +
          "' for reading: Invalid parameter: the environment variable "
          "KALVORA_CONNECT_TIMEOUT is 'ten', not a whole number of seconds from 0 to 86400.");
}

// ---------------------------------------------------------------- injection

// Pieces of SQL in the URL are refused or stay names and values, and the database
// is as it was (its dump compared, less sequence positions, which a refused insert
// advances).
TEST(PostgreSQLInjection, UrlTextNeverBecomesSql) {
  TestDatabase db;
  writeDatabaseImage(db, smallImage("FLAT", "NONE"));
  db.query("CREATE TABLE x (id integer)");
  auto dumpWithoutSequences = [&] {
    std::istringstream lines(db.dump());
    std::string kept, line;
    while (std::getline(lines, line))
      if (line.find("setval") == std::string::npos && line.find("restrict") == std::string::npos)
        kept += line + "\n";
    return kept;
  };
  const std::string before = dumpWithoutSequences();
  const std::string base =
      "pq://" + db.server().password + ":" + db.server().user + "@127.0.0.1/" + db.name() + "/";
  const char* readIds[] = {"1;DROP TABLE x", "1 OR 1=1", "1' OR '1'='1", "1;--"};
  for (const char* id : readIds)
    EXPECT_THAT(messageOf([&] { SourcePtr(openImageSourceForReading(base + "panorama/" + id)); }),
                HasSubstr("Failed to parse URL"))
        << id;
  const char* linkTables[] = {"x;DROP TABLE x;--", "panorama\" SET id=0;--",
                              "x WHERE 1=1; DROP TABLE x"};
  for (const char* table : linkTables) {
    ImageTileContainerParameters p = smallImage("FLAT", "NONE");
    p.url = base + table + "/1";
    testsupport::CapturedStdout captured;
    EXPECT_THAT(messageOf([&] { SinkPtr(openImageSinkForWriting(p)); }),
                HasSubstr("does not exist"))
        << table;
  }
  EXPECT_TRUE(dumpWithoutSequences() == before) << "the database changed";
}

TEST(PostgreSQLInjection, LinkTableNameIsOneQuotedName) {
  TestDatabase db;
  db.query("CREATE TABLE \"odd\"\"name;\" (id integer, mip_map_image_id integer)");
  db.query("INSERT INTO \"odd\"\"name;\" VALUES (5, NULL)");
  ImageTileContainerParameters p = smallImage("FLAT", "NONE");
  p.url = db.url("odd\"name;/5");
  testsupport::CapturedStdout captured;
  SinkPtr sink(openImageSinkForWriting(p));
  sink->finish();
  EXPECT_EQ(db.query("SELECT mip_map_image_id FROM \"odd\"\"name;\" WHERE id = 5"),
            std::to_string(dynamic_cast<PostgreSQLImageTileContainer&>(*sink).getImageId()));
}
