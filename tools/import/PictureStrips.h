#pragma once
// A picture read through OpenImageIO a strip of rows at a time, as linear RGB
// floats, so that a picture larger than memory can be converted. 8-bit pictures
// (JPEG, PNG, 8-bit TIFF) are taken as sRGB and made linear; wider integer and
// floating-point samples are taken as linear already. One channel is grey; a
// fourth (alpha) is left out.

#include <memory>
#include <string>

class PictureStrips {
public:
  // Throws EIosFailure naming the file when it cannot be opened or is not a
  // picture OpenImageIO reads.
  explicit PictureStrips(const std::string& path);
  PictureStrips(const PictureStrips&) = delete;
  PictureStrips& operator=(const PictureStrips&) = delete;
  ~PictureStrips();

  int width() const { return columns; }
  int height() const { return rows; }
  const std::string& path() const { return file; }
  // "float", "half", "uint8", ... as OpenImageIO names the stored samples.
  const std::string& sampleType() const { return samples; }

  // Rows first .. first + count - 1 (counted from the top) into `rgb`, three
  // floats a pixel, row after row. Rows must be asked for from the top down:
  // some formats can only be read in order. Throws EIosFailure naming the file
  // when the file is damaged or cut short.
  void read(int first, int count, float* rgb);

private:
  struct Reader;
  std::unique_ptr<Reader> reader;
  std::string file;
  std::string samples;
  int columns = 0;
  int rows = 0;
};
