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
  // in `encoded`. The strides leave out the frame's alpha as the rows are encoded,
  // so no opaque copy of the frame is made first.
  if (!output->open(path, spec) ||
      !output->write_image(OIIO::TypeDesc::UINT8, frame.data(), frame.pixelStrideBytes(),
                           frame.rowStrideBytes()) ||
      !output->close())
    throwEncodingFailure(path, output->geterror());
  writeFile(path, std::string(encoded.begin(), encoded.end()));
}
