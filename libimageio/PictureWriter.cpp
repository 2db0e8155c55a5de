#include "libimageio/PictureWriter.h"

#include "libutil/Exceptions.h"
#include "libutil/FileHandling.h"
#include "libutil/Translate.h"

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <sstream>

namespace {
// OpenImageIO's name of the format for the file's extension; empty when none fits.
std::string formatFor(const std::string& path) {
  const std::string name = fileName(path);
  const std::string::size_type dot = name.rfind('.');
  if (dot == std::string::npos)
    return std::string();
  std::string extension = name.substr(dot + 1);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (extension == "png")
    return "png";
  if (extension == "jpg" || extension == "jpeg")
    return "jpeg";
  if (extension == "tif" || extension == "tiff")
    return "tiff";
  return std::string();
}

[[noreturn]] void throwEncodingFailure(const std::string& path, const std::string& reason) {
  throw EIosFailure(std::ostringstream()
                    << translate("Error writing picture '%1': %2", {path, fullStop(reason)}));
}

// The frame's red, green and blue, one byte each, rows top first and gap-free.
std::vector<unsigned char> opaquePixels(const ImageData& frame) {
  const std::size_t width = static_cast<std::size_t>(frame.width());
  std::vector<unsigned char> pixels(width * static_cast<std::size_t>(frame.height()) * 3);
  unsigned char* out = pixels.data();
  for (std::int32_t y = 0; y < frame.height(); ++y) {
    const unsigned char* in = &frame(0, y, 0, 0);
    for (std::size_t x = 0; x < width; ++x, in += 4) {
      *out++ = in[0];
      *out++ = in[1];
      *out++ = in[2];
    }
  }
  return pixels;
}
} // namespace

bool isPictureFileName(const std::string& path) { return !formatFor(path).empty(); }

void writePicture(const std::string& path, const ImageData& frame,
                  const std::vector<PictureText>& texts) {
  const std::string format = formatFor(path);
  if (format.empty())
    throw EInvalidParameter(std::ostringstream() << translate(
                                "Can not write the picture '%1': its name must end in .png, "
                                ".jpg, .jpeg, .tif or .tiff.",
                                {path}));
  KALVORA_CHECK(frame.pixelFormat().isRGBA() && frame.pixelFormat().isUChar() &&
                    frame.width() > 0 && frame.height() > 0,
                "writePicture");

  OIIO::ImageSpec spec(frame.width(), frame.height(), 3, OIIO::TypeDesc::UINT8);
  std::string description;
  for (const PictureText& text : texts) {
    description += text.first + ": " + text.second + "\n";
    spec.attribute(text.first, text.second);
  }
  if (!description.empty())
    spec.attribute("ImageDescription", description.substr(0, description.size() - 1));
  spec.attribute("Software", "KalvoraViewer");
  if (format == "jpeg")
    spec.attribute("CompressionQuality", 95);
  // zlib's fastest level: a frame of 1920 x 1080 takes a tenth of the default's
  // time, for files some 15 % larger.
  if (format == "png")
    spec.attribute("png:compressionLevel", 1);
  if (format == "tiff")
    spec.attribute("compression", "zip:1");

  std::vector<unsigned char> encoded;
  OIIO::Filesystem::IOVecOutput memory(encoded);
  std::unique_ptr<OIIO::ImageOutput> output = OIIO::ImageOutput::create(format, &memory);
  if (!output)
    throwEncodingFailure(path, OIIO::geterror());
  // With the proxy the name is only named in the writer's messages: the bytes stay
  // in `encoded`.
  const std::vector<unsigned char> pixels = opaquePixels(frame);
  if (!output->open(path, spec) || !output->write_image(OIIO::TypeDesc::UINT8, pixels.data()) ||
      !output->close())
    throwEncodingFailure(path, output->geterror());
  writeFile(path, std::string(encoded.begin(), encoded.end()));
}
