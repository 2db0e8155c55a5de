#pragma once
// What a reader of a picture of the view may want to know of how it was made: the
// image shown, the view in degrees, and the tone settings as the frame applies
// them. The window and kalvora-snapshot write the same texts for the same view.

#include "libimageio/PictureWriter.h"

#include <vector>

class KalvoraViewer;

// "Image" (the current image's name, passwords hidden; left out with no image),
// "View", "Tone" and "Software", in that order. Numbers have the C locale's point
// in any language: the texts are read by programs.
std::vector<PictureText> pictureTexts(const KalvoraViewer& viewer);
