// The viewer showing an image from a real PostgreSQL server (tests/support/pg-cluster)
// whose server goes away while the loader reads its tiles.

#include "ViewerFixture.h"
#include "tests/support/PostgresServer.h"
#include "viewer/DemandLoader.h"

#include <Imath/half.h>
#include <gtest/gtest.h>

#include <chrono>

namespace {

// A cube of 1024-pixel faces in 256-pixel tiles (levels 0 to 2) with the same grey
// everywhere; returns its pq:// URL.
std::string writeGreyCube(const testsupport::TestDatabase& db) {
  const std::string link = db.query("INSERT INTO panorama (name) VALUES ('cube') RETURNING id");
  ImageTileContainerParameters p =
      halfRGBParameters(db.url("panorama/" + link), ImageGeometry::cube, 1024, 1024, 256, "ZIP");
  testing::internal::CaptureStdout(); // the sink's lines about the new image
  std::unique_ptr<IImageTileSink> sink(openImageSinkForWriting(p));
  MemoryBlock<char> tile(sink->bytesPerTile());
  auto* samples = reinterpret_cast<half*>(tile.data());
  for (int i = 0; i < 3 * p.tileWidth * p.tileHeight; ++i)
    samples[i] = half(0.5f);
  for (int face = 0; face < 6; ++face)
    for (int level = 0; level <= sink->maxLevel(); ++level)
      for (int row = 0; row < sink->tilesY(level); ++row)
        for (int column = 0; column < sink->tilesX(level); ++column)
          sink->writeTile(tile, column, row, level, face);
  sink->finish();
  testing::internal::GetCapturedStdout();
  // The sink links the panorama row to the image it made.
  return db.url("panorama/" + db.query("SELECT mip_map_image_id FROM panorama WHERE id = " + link));
}

// Every showError the host has seen.
std::vector<std::string> errorsShown(RecordingHost& host) {
  std::lock_guard<std::mutex> lock(host.mutex);
  std::vector<std::string> errors;
  for (const auto& event : host.events)
    if (event.rfind("showError ", 0) == 0)
      errors.push_back(event);
  return errors;
}

TEST(DatabaseImage, AStoppedServerIsReportedOnceAndTheViewKeepsWhatItShows) {
  testsupport::PostgresCluster cluster;
  testsupport::TestDatabase db(cluster.info());
  const std::string url = writeGreyCube(db);

  ViewerFixture f;
  f.open(url);
  const int drawnAtFirst = [&] {
    f.renderer->clearCalls();
    f.viewer->render();
    return f.renderer->count("renderQuad");
  }();
  ASSERT_GT(drawnAtFirst, 0);

  // Close in, so that the loader goes for the finer levels, and stop the server
  // while it reads them.
  f.viewer->setFov(f.viewer->zoomToFov(4.0));
  f.viewer->render();
  cluster.stop();
  DemandLoader* loader = f.viewer->getLoader();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Turning round asks for tiles not read yet, however fast the first ones came.
  while (loader->getState() != IThread::failed && std::chrono::steady_clock::now() < end) {
    f.viewer->setPhi(f.viewer->getPhi() + 0.2);
    f.viewer->render();
    f.executor.runPendingFor(5);
  }
  ASSERT_EQ(loader->getState(), IThread::failed) << loader->getMessage();

  // Frames go on after the failure and draw the tiles that had arrived.
  for (int frame = 0; frame < 5; ++frame) {
    f.renderer->clearCalls();
    EXPECT_TRUE(f.viewer->render());
    EXPECT_GT(f.renderer->count("renderQuad"), 0);
    f.executor.runPendingFor(5);
  }
  f.viewer->closeImages();
  f.executor.runPending();

  const std::vector<std::string> errors = errorsShown(f.host);
  ASSERT_EQ(errors.size(), 1u);
  const std::string shown = urlForDisplay(url);
  EXPECT_EQ(errors[0].rfind("showError Error reading image '" + shown + "': ", 0), 0u) << errors[0];
  EXPECT_EQ(errors[0].find(cluster.info().password), std::string::npos) << errors[0];
  EXPECT_TRUE(f.renderer->misuse.empty());
}

} // namespace
