#include "libimageio/PictureWriter.h"
#include "libutil/Exceptions.h"
#include "tests/support/MessageOf.h"
#include "tests/support/TempFolder.h"

#include <OpenImageIO/imageio.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// A frame like a renderer's: RGBA8, top row first. The top half is a red-to-blue
// ramp across, the bottom half green, so that a picture stored upside down, mirrored,
// or with its channels in another order is told apart; alpha varies, as a frame's
// may where translucent panels were drawn.
ImageData sampleFrame(int width, int height) {
  ImageData frame(width, height, PixelFormat("R=8u G=8u B=8u A=8u"));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const bool top = y < height / 2;
      const int ramp = x * 255 / (width - 1);
      frame(x, y, 0, 0) = static_cast<unsigned char>(top ? 255 - ramp : 0);
      frame(x, y, 1, 0) = static_cast<unsigned char>(top ? 0 : 200);
      frame(x, y, 2, 0) = static_cast<unsigned char>(top ? ramp : 0);
      frame(x, y, 3, 0) = static_cast<unsigned char>(x % 256);
    }
  return frame;
}

struct ReadBack {
  OIIO::ImageSpec spec;
  std::vector<unsigned char> pixels;
  int at(int x, int y, int c) const {
    return pixels[(static_cast<std::size_t>(y) * spec.width + x) * spec.nchannels + c];
  }
};

ReadBack readBack(const std::string& path) {
  ReadBack result;
  auto input = OIIO::ImageInput::open(path);
  if (!input) {
    ADD_FAILURE() << "cannot read " << path << ": " << OIIO::geterror();
    return result;
  }
  result.spec = input->spec();
  result.pixels.resize(result.spec.image_bytes());
  EXPECT_TRUE(input->read_image(0, 0, 0, result.spec.nchannels, OIIO::TypeDesc::UINT8,
                                result.pixels.data()));
  return result;
}

const std::vector<PictureText> texts = {
    {"Image", "/data/sample panorama.exr"},
    {"View", "phi 10, theta 90, fov 75"},
    {"Tone", "f-stop 0.5, gamma 2.0, saturation 0.70"},
};

} // namespace

// Each extension the picture writer knows gives a picture of that format with the
// frame's pixels, opaque, the right way up, and the texts in its description. The
// frame is cut from a wider one, so its rows lie apart in memory.
TEST(PictureWriter, WritesEachFormatByItsExtension) {
  const struct {
    const char* name;
    const char* format; // as OpenImageIO names what it reads
    int tolerance;      // JPEG is lossy
  } cases[] = {
      {"view.png", "png", 0},    {"view.PNG", "png", 0},  {"view.jpg", "jpeg", 12},
      {"view.jpeg", "jpeg", 12}, {"view.tif", "tiff", 0}, {"view.TIFF", "tiff", 0},
  };
  testsupport::TempFolder folder;
  const ImageData wide = sampleFrame(80, 48);
  const ImageData frame = wide.subImage(10, 0, 64, 48);
  ASSERT_FALSE(frame.isContiguous());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder.file(c.name);
    writePicture(path, frame, texts);
    const ReadBack back = readBack(path);
    ASSERT_EQ(back.spec.width, 64);
    ASSERT_EQ(back.spec.height, 48);
    ASSERT_EQ(back.spec.nchannels, 3);
    EXPECT_EQ(std::string(OIIO::ImageInput::create(path)->format_name()), c.format);
    int worst = 0;
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x)
        // JPEG blurs the colour of the edge between the halves over its 8 x 8 blocks.
        if (c.tolerance == 0 || std::abs(y - 24) >= 8)
          for (int ch = 0; ch < 3; ++ch)
            worst = std::max(worst, std::abs(back.at(x, y, ch) - frame(x, y, ch, 0)));
    EXPECT_LE(worst, c.tolerance);
    const std::string description = back.spec.get_string_attribute("ImageDescription");
    for (const PictureText& text : texts)
      EXPECT_NE(description.find(text.first + ": " + text.second), std::string::npos)
          << description;
  }
  // Only the pictures: nothing of the writing is left beside them.
  EXPECT_EQ(testsupport::folderEntries(folder.path()).size(), std::size(cases));
}

// PNG keeps each text under its own name too, for tools that look one up.
TEST(PictureWriter, PngKeepsNamedTexts) {
  testsupport::TempFolder folder;
  const std::string path = folder.file("view.png");
  writePicture(path, sampleFrame(16, 16), texts);
  const ReadBack back = readBack(path);
  for (const PictureText& text : texts)
    EXPECT_EQ(back.spec.get_string_attribute(text.first), text.second) << text.first;
}

// A name the writer cannot serve, or a folder it cannot write to: a message that
// names the file, and nothing written; an old picture of that name stays as it was.
TEST(PictureWriter, FailuresNameTheFileAndLeaveNothing) {
  testsupport::TempFolder folder;
  const ImageData frame = sampleFrame(16, 16);
  const std::string bmp = folder.file("view.bmp");
  EXPECT_EQ(messageOf([&] {
              try {
                writePicture(bmp, frame, texts);
              } catch (const EInvalidParameter& e) {
                throw EIosFailure(std::ostringstream() << e.what());
              }
            }),
            "Can not write the picture '" + bmp +
                "': its name must end in .png, .jpg, .jpeg, .tif or .tiff.");
  const std::string noExtension = folder.file("view");
  EXPECT_THROW(writePicture(noExtension, frame, texts), EInvalidParameter);
  EXPECT_TRUE(testsupport::folderEntries(folder.path()).empty());

  const std::string missing = folder.file("no such folder/view.png");
  const std::string message = messageOf([&] { writePicture(missing, frame, texts); });
  EXPECT_EQ(message.rfind("Error writing file '" + missing + "'", 0), 0u) << message;
  EXPECT_TRUE(testsupport::folderEntries(folder.path()).empty());

  // A file where a folder should be.
  const std::string old = folder.write("old.png", "not a picture");
  EXPECT_NE(messageOf([&] { writePicture(old + "/view.png", frame, texts); }).find(old),
            std::string::npos);
  EXPECT_EQ(testsupport::readFileBytes(old), "not a picture");
  EXPECT_EQ(testsupport::folderEntries(folder.path()).size(), 1u);
}
