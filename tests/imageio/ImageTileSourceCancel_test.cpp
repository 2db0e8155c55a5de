// cancel() of every kind of tile source: a read that waits for a server (a
// locked tile table through libpq and through ODBC, a download that trickles)
// ends soon with ETerminated when another thread cancels, and so does every read
// after it. The servers are real; what blocks them is released by destructors.
#include "libimageio/ImageTileContainer.h"
#include "libimageio/PostgreSQLImageTileContainer.h"
#include "libutil/Exceptions.h"
#include "libutil/FileHandling.h"
#include "tests/support/Eventually.h"
#include "tests/support/HttpServers.h"
#include "tests/support/OdbcConfiguration.h"
#include "tests/support/PostgresServer.h"

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfOutputFile.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

using testsupport::OdbcConfiguration;
using testsupport::TableLock;
using testsupport::TempFolder;
using testsupport::TestDatabase;
using testsupport::TricklingHttpServer;

namespace {
using SourcePtr = std::unique_ptr<IImageTileSource>;
using Clock = std::chrono::steady_clock;

// Far more than a cancelled read may take: only a read that was not interrupted
// comes near it (the statement time-out stays at its 30 s default).
constexpr auto readEndsWithin = std::chrono::seconds(5);

// A ZIP half-float cube of 64-pixel faces in 32-pixel tiles in the database, as
// both the PostgreSQL container and the ODBC source read it; returns its id.
int writeDatabaseCube(const TestDatabase& db) {
  const std::string link = db.query("INSERT INTO panorama (name) VALUES ('cancel') RETURNING id");
  testsupport::CapturedStdout quiet;
  std::unique_ptr<IImageTileSink> sink(openImageSinkForWriting(
      halfRGBParameters(db.url("panorama/" + link), ImageGeometry::cube, 64, 64, 32, "ZIP")));
  MemoryBlock<char> tile(sink->bytesPerTile());
  std::fill(tile.data(), tile.data() + tile.size(), 0);
  sink->writeTile(tile, 0, 0, 0, 0);
  sink->finish();
  return dynamic_cast<PostgreSQLImageTileContainer&>(*sink).getImageId();
}

// A scan-line OpenEXR file of half R, G, B over a square, as a folder's tile.
void writeTileFile(const std::string& path, int side) {
  const Imath::Box2i area(Imath::V2i(0, 0), Imath::V2i(side - 1, side - 1));
  Imf::Header header(area, area);
  std::vector<half> pixels(static_cast<std::size_t>(side) * side * 3, half(0.5f));
  Imf::FrameBuffer frameBuffer;
  for (int c = 0; c < 3; ++c) {
    const std::string name(1, "RGB"[c]);
    header.channels().insert(name, Imf::Channel(Imf::HALF));
    frameBuffer.insert(name, Imf::Slice::Make(Imf::HALF, &pixels[static_cast<std::size_t>(c)], area,
                                              6, static_cast<std::size_t>(side) * 6));
  }
  Imf::OutputFile file(path.c_str(), header);
  file.setFrameBuffer(frameBuffer);
  file.writePixels(side);
}

// What a read on another thread ended with, and how long after cancel().
struct CancelledRead {
  std::string ending; // "ETerminated", "no exception" or the exception's text
  std::chrono::milliseconds afterCancel{0};
};

// Reads a tile on a thread of its own while something keeps the read waiting,
// and cancels from this thread: after `delay`, or, without one, once `waiting`
// says the read waits. Should the read not end in time, `release` ends what
// blocks it, so that the thread can be joined; the outcome then says so.
CancelledRead cancelWhileReading(IImageTileSource& source, int level,
                                 const std::function<bool()>& waiting,
                                 const std::function<void()>& release,
                                 std::optional<std::chrono::microseconds> delay) {
  std::promise<std::string> ended;
  std::future<std::string> ending = ended.get_future();
  std::atomic<bool> done{false};
  std::thread reader([&] {
    MemoryBlock<char> tile(source.bytesPerTile());
    std::string what = "no exception";
    try {
      source.readTile(tile, 0, 0, level, 0);
    } catch (const ETerminated&) {
      what = "ETerminated";
    } catch (const std::exception& e) {
      what = e.what();
    }
    done = true;
    ended.set_value(what);
  });
  // However this ends, nothing blocks the reader any more when it is joined.
  struct Join {
    std::thread& thread;
    const std::atomic<bool>& done;
    const std::function<void()>& release;
    ~Join() {
      if (!done)
        release();
      thread.join();
    }
  } join{reader, done, release};

  CancelledRead outcome;
  if (delay)
    std::this_thread::sleep_for(*delay);
  else if (!eventually(waiting))
    outcome.ending = "the read never waited: ";
  const auto cancelled = Clock::now();
  source.cancel();
  if (ending.wait_for(readEndsWithin) != std::future_status::ready) {
    release();
    outcome.ending += "not ended " + std::to_string(readEndsWithin.count()) +
                      " s after cancel(), then " + ending.get();
    return outcome;
  }
  outcome.afterCancel =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - cancelled);
  outcome.ending += ending.get();
  return outcome;
}

// After cancel(), reads end with ETerminated at once, whatever blocked them before.
void expectReadsRefused(IImageTileSource& source, int level) {
  MemoryBlock<char> tile(source.bytesPerTile());
  const auto start = Clock::now();
  EXPECT_THROW(source.readTile(tile, 0, 0, level, 0), ETerminated);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
}

// When cancel() comes: once the read waits in the server, or after a delay so
// short that the read may not have reached the server yet (or not even begun).
const std::optional<std::chrono::microseconds> cancelMoments[] = {
    std::nullopt, std::chrono::microseconds(0), std::chrono::microseconds(200),
    std::chrono::microseconds(2000), std::chrono::microseconds(20000)};

std::string momentName(const std::optional<std::chrono::microseconds>& moment) {
  return moment ? "after " + std::to_string(moment->count()) + " us" : "while waiting";
}

// A source reading a cube that a locked tile table keeps waiting.
class DatabaseCancel : public testing::Test {
protected:
  TestDatabase db;
  OdbcConfiguration odbc{db};
  int id = writeDatabaseCube(db);
  std::optional<TableLock> lock;

  std::string postgresUrl() const { return db.url("panorama/" + std::to_string(id)); }
  std::string odbcUrl() const {
    return "odbc://" + db.server().password + ":" + db.server().user + "@" + odbc.postgresDsn +
           "/mip_map_image/" + std::to_string(id);
  }

  // Opens the source (before the lock: opening reads only the image table),
  // blocks its reads and cancels one at every moment, each on a new source.
  void cancelAtEveryMoment(const std::string& url) {
    for (const auto& moment : cancelMoments) {
      SCOPED_TRACE(momentName(moment));
      SourcePtr source(openImageSourceForReading(url));
      lock.emplace(db, "mip_map_image_data");
      const CancelledRead read = cancelWhileReading(
          *source, 0, [&] { return db.sessionsWaitingForLocks() > 0; }, [&] { lock.reset(); },
          moment);
      EXPECT_EQ(read.ending, "ETerminated");
      std::cout << urlForDisplay(url).substr(0, 4) << " cancelled " << momentName(moment)
                << ": the read ended " << read.afterCancel.count() << " ms after cancel()"
                << std::endl;
      expectReadsRefused(*source, 0);
      lock.reset();
      // Also once nothing blocks them any more.
      expectReadsRefused(*source, 0);
    }
  }
};
} // namespace

TEST_F(DatabaseCancel, PostgreSQLReadOnALockedTable) { cancelAtEveryMoment(postgresUrl()); }

TEST_F(DatabaseCancel, ODBCReadOnALockedTable) { cancelAtEveryMoment(odbcUrl()); }

TEST_F(DatabaseCancel, TheServerStopsTheCancelledStatement) {
  // The statement does not go on waiting in the server: the lock's holder sees
  // no session waiting for it soon after.
  for (const std::string& url : {postgresUrl(), odbcUrl()}) {
    SCOPED_TRACE(url);
    SourcePtr source(openImageSourceForReading(url));
    lock.emplace(db, "mip_map_image_data");
    const CancelledRead read = cancelWhileReading(
        *source, 0, [&] { return db.sessionsWaitingForLocks() > 0; }, [&] { lock.reset(); },
        std::nullopt);
    EXPECT_EQ(read.ending, "ETerminated");
    EXPECT_TRUE(eventually([&] { return db.sessionsWaitingForLocks() == 0; }, 5000));
    lock.reset();
  }
}

TEST(DownloadCancel, ATricklingTileDownload) {
  // A folder of 32-pixel tiles (levels 0 to 2) whose tile of level 2 comes one
  // byte a second.
  TempFolder root;
  for (int level = 0; level <= 2; ++level)
    writeTileFile(root.file(std::to_string(level) + "_0_00_00.exr"), 32);
  const auto before = testsupport::folderEntries(find_tempPath());
  for (const auto& moment : cancelMoments) {
    SCOPED_TRACE(momentName(moment));
    std::optional<TricklingHttpServer> server(std::in_place, root.path(),
                                              std::set<std::string>{"/2_0_00_00.exr"},
                                              std::chrono::seconds(1));
    SourcePtr source(openImageSourceForReading(server->url("/")));
    const CancelledRead read = cancelWhileReading(
        *source, 2, [&] { return server->slowTransfersStarted() > 0; }, [&] { server.reset(); },
        moment);
    EXPECT_EQ(read.ending, "ETerminated");
    std::cout << "http cancelled " << momentName(moment) << ": the read ended "
              << read.afterCancel.count() << " ms after cancel()" << std::endl;
    expectReadsRefused(*source, 2);
    expectReadsRefused(*source, 0);
  }
  const auto after = testsupport::folderEntries(find_tempPath());
  EXPECT_EQ(std::set<std::string>(after.begin(), after.end()),
            std::set<std::string>(before.begin(), before.end()))
      << "a cancelled download leaves its partial copy behind";
}

TEST(FileCancel, ReadsOfCancelledFileSourcesAreRefused) {
  TempFolder root;
  for (int level = 0; level <= 2; ++level)
    writeTileFile(root.file(std::to_string(level) + "_0_00_00.exr"), 32);
  const std::string cube = root.file("cube.exr");
  {
    std::unique_ptr<IImageTileSink> sink(
        openImageSinkForWriting(halfRGBParameters(cube, ImageGeometry::cube, 64, 64, 32, "ZIP")));
    MemoryBlock<char> tile(sink->bytesPerTile());
    std::fill(tile.data(), tile.data() + tile.size(), 0);
    for (int face = 0; face < 6; ++face) {
      sink->writeTile(tile, 0, 0, 0, face);
      for (int row = 0; row < 2; ++row)
        for (int column = 0; column < 2; ++column)
          sink->writeTile(tile, column, row, 1, face);
    }
    sink->finish();
  }
  for (const std::string& url : {cube, root.path() + "/"}) {
    SCOPED_TRACE(url);
    SourcePtr source(openImageSourceForReading(url));
    MemoryBlock<char> tile(source->bytesPerTile());
    source->readTile(tile, 0, 0, 0, 0);
    source->cancel();
    expectReadsRefused(*source, 0);
  }
}
