// The service panel's transfer lines: shown for an image read from a web server,
// absent for the others.

#include "ViewerFixture.h"
#include "libimageio/ImageContainerRegistry.h"
#include "tests/support/HttpServers.h"
#include "tests/support/TempFolder.h"
#include "viewer/InformationPanel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <regex>
#include <string>

namespace {

// Noise, so that the tiles do not shrink to nothing in the file.
void writeNoisyCube(const std::string& path) {
  ImageTileContainerParameters p =
      halfRGBParameters(path, ImageGeometry::cube, 256, 256, 64, "ZIP");
  std::unique_ptr<IImageTileSink> sink(openImageSinkForWriting(p));
  MemoryBlock<char> block(sink->bytesPerTile());
  unsigned state = 1;
  for (int level = 0; level <= sink->maxLevel(); ++level)
    for (int face = 0; face < 6; ++face)
      for (int row = 0; row < sink->tilesY(level); ++row)
        for (int column = 0; column < sink->tilesX(level); ++column) {
          for (std::size_t i = 0; i + 1 < static_cast<std::size_t>(block.size()); i += 2) {
            state = state * 1103515245u + 12345u;
            block.data()[i] = static_cast<char>(state >> 16);
            block.data()[i + 1] = 0x38; // a finite half whatever the low byte
          }
          sink->writeTile(block, column, row, level, face);
        }
}

std::string panelText(ViewerFixture& f) {
  f.renderer->clearCalls();
  f.viewer->render();
  const auto texts = f.renderer->callsNamed("renderText");
  return texts.empty() ? std::string() : texts[0].text;
}

TEST(TransferPanel, RemoteImageShowsBytesAndRequestsSoFarAndOfTheFirstFrame) {
  registerImageContainers();
  testsupport::TempFolder folder;
  writeNoisyCube(folder.file("cube.exr"));
  testsupport::NginxServer nginx(folder.path());

  const std::regex transferred("\ntransferred \t: [0-9]+ K in ([0-9]+) requests\n");
  const std::regex first("\nfirst frame \t: [0-9]+ K in ([0-9]+) requests\n");
  {
    ViewerFixture f;
    f.open(nginx.url("/cube.exr"));
    f.viewer->infoFlags = showInformation | showServiceInformation;
    const std::string text = panelText(f);
    std::smatch sofar, atFirst;
    ASSERT_TRUE(std::regex_search(text, sofar, transferred)) << text;
    ASSERT_TRUE(std::regex_search(text, atFirst, first)) << text;
    // The header, offset tables and six roots were fetched before the first frame.
    EXPECT_GE(std::stoi(atFirst[1]), 7);
    EXPECT_GE(std::stoi(sofar[1]), std::stoi(atFirst[1]));
  }
  {
    ViewerFixture f;
    f.open("memory:CUBE:4096x4096:512");
    f.viewer->infoFlags = showInformation | showServiceInformation;
    const std::string text = panelText(f);
    EXPECT_NE(text.find("Service Information"), std::string::npos) << text;
    EXPECT_EQ(text.find("transferred"), std::string::npos) << text;
    EXPECT_EQ(text.find("first frame"), std::string::npos) << text;
  }
}

} // namespace
