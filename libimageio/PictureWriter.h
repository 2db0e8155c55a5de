#pragma once
// Pictures of what the viewer shows, for reports and scripts: a frame read back
// from a renderer written as a PNG, JPEG or TIFF file, the kind chosen by the
// file name's extension, with texts (image name, view, tone settings) in its
// metadata. Encoded by OpenImageIO in memory and then written all or nothing
// (writeFile): a failure leaves no half-written picture under the name, and an
// old file of that name as it was.

#include "libutil/ImageData.h"

#include <string>
#include <utility>
#include <vector>

// Name and value of one metadata text, such as {"View", "phi 10, theta 90, fov 90"}.
using PictureText = std::pair<std::string, std::string>;

// Whether `path` ends in an extension that writePicture knows (.png, .jpg, .jpeg,
// .tif, .tiff, in any case).
bool isPictureFileName(const std::string& path);

// Writes `frame` (8-bit RGBA, top row first, as IRenderer::readFrame returns it) to
// `path` without its alpha channel: the window shows every pixel opaque. Every
// text goes into the picture's description, one "name: value" line each, and
// under its own name where the format keeps named texts (PNG, TIFF). Throws
// EInvalidParameter for an extension it does not know, EIosFailure naming the
// file when encoding or writing fails.
void writePicture(const std::string& path, const ImageData& frame,
                  const std::vector<PictureText>& texts);
