// kalvora-snapshot run as a user runs it: a separate process without a display,
// its pictures read back through OpenImageIO, its messages from standard error.

#include "libimageio/ImageContainerRegistry.h"
#include "libimageio/ImageTileContainer.h"
#include "libutil/MemoryBlock.h"
#include "tests/support/HttpServers.h"
#include "tests/support/RunningProgram.h"
#include "tests/support/TempFolder.h"

#include <Imath/half.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfOutputFile.h>
#include <OpenImageIO/imageio.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using testsupport::TempFolder;

namespace {

constexpr double degree = M_PI / 180;

using ToolRun = testsupport::ProgramRun;

// Runs the tool with `arguments` and DISPLAY unset; killed after two minutes, so
// that a tool that hangs fails its test.
ToolRun runSnapshot(const std::vector<std::string>& arguments) {
  std::vector<std::string> all = {KALVORA_SNAPSHOT};
  all.insert(all.end(), arguments.begin(), arguments.end());
  testsupport::ProgramSettings settings;
  settings.unset = {"DISPLAY", "KALVORA_RENDERER"};
  const ToolRun run = testsupport::runProgram(all, settings, std::chrono::minutes(2));
  EXPECT_FALSE(run.timedOut) << "kalvora-snapshot did not end within two minutes";
  return run;
}

struct Picture {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
  std::array<int, 3> at(int x, int y) const {
    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
};

Picture readPicture(const std::string& path) {
  Picture picture;
  auto input = OIIO::ImageInput::open(path);
  if (!input) {
    ADD_FAILURE() << "cannot read " << path << ": " << OIIO::geterror();
    return picture;
  }
  const OIIO::ImageSpec& spec = input->spec();
  picture.width = spec.width;
  picture.height = spec.height;
  picture.rgb.resize(static_cast<std::size_t>(spec.width) * spec.height * 3);
  EXPECT_TRUE(input->read_image(0, 0, 0, 3, OIIO::TypeDesc::UINT8, picture.rgb.data()));
  return picture;
}

// The largest difference of any channel of any pixel.
int largestDifference(const Picture& a, const Picture& b) {
  if (a.width != b.width || a.height != b.height)
    return 256;
  int worst = 0;
  for (std::size_t i = 0; i < a.rgb.size(); ++i)
    worst = std::max(worst, std::abs(a.rgb[i] - b.rgb[i]));
  return worst;
}

// The sample panorama, made once for the suite: faces of 1024 pixels in tiles of
// 256, three levels, so that a view at full resolution waits for tiles of the
// finest level.
class Snapshot : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    sampleFolder = new TempFolder;
    const std::string command = std::string(KALVORA_SAMPLE_TOOL) +
                                " --face-size 1024 --tile-size 256 " +
                                sampleFolder->file("sample.exr") + " > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  static void TearDownTestSuite() {
    delete sampleFolder;
    sampleFolder = nullptr;
  }
  static std::string sample() { return sampleFolder->file("sample.exr"); }

  // Nothing but `expected` in the output folder: no picture or half-written file
  // left by a failure.
  void expectOnly(const std::vector<std::string>& expected) const {
    std::vector<std::string> entries = testsupport::folderEntries(out.path());
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, expected);
  }

  static TempFolder* sampleFolder;
  TempFolder out;
};
TempFolder* Snapshot::sampleFolder = nullptr;

// The sample has a coloured disc straight ahead of each cube face: looking along
// each of the six directions the centre of the picture shows that disc.
TEST_F(Snapshot, EachCubeDirectionShowsItsDisc) {
  const struct {
    const char* view;
    const char* colour;
    std::array<bool, 3> lit; // red, green, blue well above the others
  } directions[] = {
      {"0,90,40", "red (+z)", {true, false, false}},
      {"90,90,40", "yellow (+x)", {true, true, false}},
      {"180,90,40", "green (-z)", {false, true, false}},
      {"270,90,40", "cyan (-x)", {false, true, true}},
      {"0,0.5,40", "magenta (+y)", {true, false, true}},
      {"0,179.5,40", "blue (-y)", {false, false, true}},
  };
  for (const auto& d : directions) {
    SCOPED_TRACE(d.colour);
    const std::string picture = out.file("view.png");
    const ToolRun run = runSnapshot({"--size", "160x120", "--view", d.view, sample(), picture});
    ASSERT_EQ(run.status, 0) << run.err;
    const Picture p = readPicture(picture);
    ASSERT_EQ(p.width, 160);
    ASSERT_EQ(p.height, 120);
    const std::array<int, 3> centre = p.at(80, 60);
    for (int c = 0; c < 3; ++c)
      EXPECT_EQ(centre[c] > 150, d.lit[c])
          << "channel " << c << " of " << centre[0] << ", " << centre[1] << ", " << centre[2];
    for (int c = 0; c < 3; ++c) {
      if (!d.lit[c]) {
        EXPECT_LT(centre[c], 90) << "channel " << c;
      }
    }
  }
}

// The picture keeps its name, view and tone settings, as the settings left them
// after the viewer's limits: a gamma of 0 is the viewer's lowest, 0.1.
TEST_F(Snapshot, WritesItsSettingsIntoThePicture) {
  const std::string picture = out.file("view.tif");
  const ToolRun run = runSnapshot({"--size", "64x48", "--view", "30,80,70", "--gamma", "0",
                                   "--saturation", "0.5", "--fstop", "1.5", sample(), picture});
  ASSERT_EQ(run.status, 0) << run.err;
  auto input = OIIO::ImageInput::open(picture);
  ASSERT_TRUE(input);
  const std::string description = input->spec().get_string_attribute("ImageDescription");
  EXPECT_NE(description.find("Image: " + sample()), std::string::npos) << description;
  EXPECT_NE(description.find("View: phi 30, theta 80, fov 70"), std::string::npos) << description;
  EXPECT_NE(description.find("f-stop 1.50, gamma 0.10, saturation 0.50"), std::string::npos)
      << description;
}

// The tile folder of the sample, one OpenEXR file per tile, as a web server would
// serve it; the tiles of every level but the finest are pure green, so that a
// picture that shows any of them gives itself away.
void writeTileFolder(const std::string& image, const std::string& folder) {
  std::unique_ptr<IImageTileSource> source(openImageSourceForReading(image));
  const int side = source->tileSize();
  for (int level = 0; level <= source->maxLevel(); ++level)
    for (int face = 0; face < 6; ++face)
      for (int row = 0; row < source->tilesY(level); ++row)
        for (int column = 0; column < source->tilesX(level); ++column) {
          MemoryBlock<char> tile(source->bytesPerTile());
          source->readTile(tile, column, row, level, face);
          if (level < source->maxLevel()) {
            half* samples = reinterpret_cast<half*>(tile.data());
            for (int i = 0; i < side * side * 3; ++i)
              samples[i] = half(i % 3 == 1 ? 1.0f : 0.0f);
          }
          const Imath::Box2i area(Imath::V2i(column * side, row * side),
                                  Imath::V2i(column * side + side - 1, row * side + side - 1));
          Imf::Header header(area, area);
          header.compression() = Imf::ZIP_COMPRESSION;
          Imf::FrameBuffer frame;
          const char* names[] = {"R", "G", "B"};
          for (int c = 0; c < 3; ++c) {
            header.channels().insert(names[c], Imf::Channel(Imf::HALF));
            frame.insert(names[c], Imf::Slice::Make(Imf::HALF, tile.data() + 2 * c, area, 6,
                                                    static_cast<std::size_t>(side) * 6));
          }
          char name[64];
          std::snprintf(name, sizeof name, "%d_%d_%02d_%02d.exr", level, face, row, column);
          Imf::OutputFile file((folder + "/" + name).c_str(), header);
          file.setFrameBuffer(frame);
          file.writePixels(side);
        }
}

// A snapshot never shows a view still loading: over a server that sends every
// tile slowly the picture is the one taken from the folder on the disk, and
// neither shows a green tile of a coarser level.
TEST_F(Snapshot, ASlowServerGivesTheSamePictureAsTheDisk) {
  TempFolder tiles;
  writeTileFolder(sample(), tiles.path());
  // About a third of a second for each tile of the finest level.
  testsupport::NginxServer server(tiles.path(), "limit_rate 64k;");
  const std::vector<std::string> view = {"--size", "320x240", "--view", "20,95,30"};
  std::vector<std::string> local = view, remote = view;
  local.insert(local.end(), {tiles.path() + "/", out.file("local.png")});
  remote.insert(remote.end(), {server.url("/"), out.file("remote.png")});
  const ToolRun fromDisk = runSnapshot(local);
  ASSERT_EQ(fromDisk.status, 0) << fromDisk.err;
  const ToolRun fromServer = runSnapshot(remote);
  ASSERT_EQ(fromServer.status, 0) << fromServer.err;
  const Picture fromFolder = readPicture(out.file("local.png"));
  const Picture fromUrl = readPicture(out.file("remote.png"));
  EXPECT_LE(largestDifference(fromFolder, fromUrl), 2);
  int green = 0;
  for (int y = 0; y < fromUrl.height; ++y)
    for (int x = 0; x < fromUrl.width; ++x) {
      const std::array<int, 3> pixel = fromUrl.at(x, y);
      green += pixel[1] > 150 && pixel[0] < 80 && pixel[2] < 80;
    }
  EXPECT_EQ(green, 0);
}

// The marks of a saved measurements file stand where their directions project:
// a point measured above the view's centre, and a direction measured in the first
// image at a larger pan angle, which lies to the right (as the key 6 looks right).
// Found as the pixels that differ from the same picture without the marks; the
// mark (a dot) lies at the projected pixel, its label to its right.
TEST_F(Snapshot, PointsOfAMeasurementsFileAreDrawnWhereTheyProject) {
  const int width = 400, height = 300;
  const double fov = 60 * degree;
  // Pixels per unit of tangent: half the diagonal over the tangent of half the
  // diagonal field of view.
  const double focal = std::hypot(width, height) / 2 / std::tan(fov / 2);
  const double up = 8 * degree, side = 12 * degree;
  const struct {
    const char* record;
    double x, y; // where the mark belongs
  } cases[] = {
      {"P1 \t0, 0.702736, 5\n", width / 2.0, height / 2.0 - focal * std::tan(up)},
      {"A \t1\t0.20944, 1.5708\n", width / 2.0 + focal * std::tan(side), height / 2.0},
  };
  const std::vector<std::string> view = {"--size",  "400x300",   "--view",
                                         "0,90,60", "--sharpen", "0"};
  std::vector<std::string> plain = view;
  plain.insert(plain.end(), {sample(), out.file("plain.png")});
  const ToolRun bare = runSnapshot(plain);
  ASSERT_EQ(bare.status, 0) << bare.err;
  const Picture without = readPicture(out.file("plain.png"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    const std::string records = out.write("measurements.txt", c.record);
    std::vector<std::string> marked = view;
    marked.insert(marked.end(), {"--points", records, sample(), out.file("marked.png")});
    const ToolRun run = runSnapshot(marked);
    ASSERT_EQ(run.status, 0) << run.err;
    const Picture with = readPicture(out.file("marked.png"));
    // The changed pixels: the dot and its label.
    int left = width, right = -1, top = height, bottom = -1;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        if (with.at(x, y) != without.at(x, y)) {
          left = std::min(left, x);
          right = std::max(right, x);
          top = std::min(top, y);
          bottom = std::max(bottom, y);
        }
    ASSERT_GE(right, 0) << "no mark drawn";
    EXPECT_NEAR(left, c.x, 4);
    EXPECT_LT(right - left, 30);
    EXPECT_NEAR(bottom, c.y, 8);
    EXPECT_LT(bottom - top, 24);
  }
}

// Each failure: a message naming what is wrong on standard error, a non-zero
// exit, and nothing written.
TEST_F(Snapshot, BadInputEndsWithAMessageAndNoFile) {
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    std::string message;
  } cases[] = {
      {"unknown image",
       {out.file("no such image.exr"), out.file("view.png")},
       out.file("no such image.exr")},
      {"bad --view",
       {"--view", "10,abc", sample(), out.file("view.png")},
       "--view wants three angles in degrees like 0,90,75"},
      {"unknown output format",
       {sample(), out.file("view.bmp")},
       "its name must end in .png, .jpg, .jpeg, .tif or .tiff"},
      {"unwritable output",
       {sample(), out.file("no such folder/view.png")},
       "Error writing file '" + out.file("no such folder/view.png") + "'"},
      {"unreadable measurements",
       {"--points", out.file("missing.txt"), sample(), out.file("view.png")},
       out.file("missing.txt")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolRun run = runSnapshot(c.arguments);
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    expectOnly({});
  }
  // A server that never answers, made just before it is asked: it closes on its own
  // after a while.
  testsupport::SilentTcpServer silent(testsupport::SilentTcpServer::Silence::afterConnecting);
  const ToolRun run = runSnapshot({"--timeout", "1", silent.url("/tiles/"), out.file("view.png")});
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.err.find("did not end within"), std::string::npos) << run.err;
  expectOnly({});
}

} // namespace
