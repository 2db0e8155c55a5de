#include "ViewerFixture.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

void registerMemoryImages() {
  static std::once_flag once;
  std::call_once(once, [] {
    registerImageContainers();
    IImageTileSource::factories().push_back([](const std::string& url) -> IImageTileSource* {
      if (url.rfind("memory:", 0) != 0)
        return nullptr;
      char geometry[8] = {0};
      int width = 0, height = 0, tile = 0;
      if (std::sscanf(url.c_str(), "memory:%4[A-Z]:%dx%d:%d", geometry, &width, &height, &tile) !=
          4)
        throw EIosFailure(std::ostringstream() << "bad memory URL");
      const bool bytes = url.find(":8bit") != std::string::npos;
      auto source = std::make_unique<MemoryTileSource>(
          geometry, width, height, tile,
          PixelFormat(bytes ? "R=8u G=8u B=8u" : "R=16f G=16f B=16f"));
      if (url.find(":fail") != std::string::npos)
        source->failAt(MemoryTileSource::Address(0, 0, 1, 0), "Error reading file 'tile': gone");
      const std::size_t colour = url.find(":rgb=");
      float rgb[3] = {0, 0, 0};
      if (colour != std::string::npos) {
        if (std::sscanf(url.c_str() + colour, ":rgb=%f,%f,%f", &rgb[0], &rgb[1], &rgb[2]) != 3)
          throw EIosFailure(std::ostringstream() << "bad memory URL");
        source->setColour(rgb[0], rgb[1], rgb[2]);
      }
      if (url.find(":address") != std::string::npos)
        source->useAddressPattern();
      return source.release();
    });
  });
}

ViewerFixture::ViewerFixture(bool fullQuality, unsigned width, unsigned height)
    : renderer(new RecordingRenderer(fullQuality, width, height)),
      viewer(new KalvoraViewer(&host, renderer, &host)) {
  registerMemoryImages();
  setGuiExecutor(&executor);
  viewer->resetView();
  viewer->resize(width, height);
}

ViewerFixture::~ViewerFixture() {
  viewer.reset();
  setGuiExecutor(nullptr);
}

int ViewerFixture::open(const std::string& url) {
  testing::internal::CaptureStdout();
  try {
    const int id = viewer->openImage(url);
    testing::internal::GetCapturedStdout();
    return id;
  } catch (...) {
    testing::internal::GetCapturedStdout();
    throw;
  }
}
