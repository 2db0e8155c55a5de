#pragma once
// Images read through an ODBC data source, in two tables like the PostgreSQL
// container's: TABLE holds the image rows, TABLE + "_data" the tile rows.
//
//   odbc://[PASSWORD:][USER@]DSN/TABLE/ID
//
// TABLE runs to the last "/" and may contain "/" ("schema/pano" is one table
// name); it is quoted as an identifier, ID must be a decimal integer and travels
// as a parameter. Images read this way are ZIP-compressed half-float cubes; the
// image row gives only the id and the sizes. The password is only in the
// connection: `url` holds the URL with it replaced by "***".
//
// A failing ODBC step is reported on standard output ("Error while STEP" and the
// driver's diagnostic line). After a failed tile query the source releases its
// connection; every later read then fails at once.
//
// Threads: one thread at a time; the handles are this object's alone.

#include "libimageio/ImageTileContainer.h"

#include <cstdint>
#include <string>

class ODBCImageTileSource : public IImageTileBlobSource {
public:
  explicit ODBCImageTileSource(const std::string& url);
  ~ODBCImageTileSource() override;

  void readBlob(MemoryBlock<char>& blob, int column, int row, int level, int face) override;

  // Where the tiles are read from, for messages and tests.
  const std::string& getImageTable() const { return imageTable; }
  const std::string& getDataTable() const { return dataTable; }
  std::uint32_t getImageId() const { return imageId; }

private:
  // Disconnects (when connected) and frees the connection and environment handles.
  void release();

  void* environment = nullptr; // SQLHENV
  void* connection = nullptr;  // SQLHDBC
  bool connected = false;
  std::uint32_t imageId = 0;
  std::string idText;
  std::string imageTable;
  std::string dataTable;
};

// Factory (see ImageTileContainer.h): answers for URLs beginning with "odbc://",
// compared without regard to case.
IImageTileSource* openODBCSource(const std::string& url);
