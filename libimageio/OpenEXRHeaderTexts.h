#pragma once
// What OpenEXR headers say as the texts of a container: the compression by its
// name, and the header attributes as the `info` texts shown for them. Tiled files
// and tile folders keep both the same way.

#include "libimageio/ImageTileContainerParameters.h"

#include <OpenEXR/ImfCompression.h>
#include <OpenEXR/ImfForward.h>

#include <map>
#include <string>

// "NONE", "ZIP", "RLE", "PIZ" or "PXR24" and back; the name is compared in upper
// case. Both throw EInvalidParameter for anything else.
std::string compressionName(Imf::Compression compression);
Imf::Compression compressionOf(const std::string& name);

// Makes `parameters` those of a new OpenEXR file of our own: the compression named
// as the table spells it, and half RGB pixels where no pixel format is given.
// Returns the compression; throws EInvalidParameter for a compression OpenEXR
// does not name or another pixel format.
Imf::Compression takeOpenEXROutputFormat(ImageTileContainerParameters& parameters);

// The attributes the header holds, as display label -> display text.
void readInfo(const Imf::Header& header, std::map<std::string, std::string>& info);
// Numbers are read from the start of the text, so units behind them do no harm.
void writeInfo(const std::map<std::string, std::string>& info, Imf::Header& header);
