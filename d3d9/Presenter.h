#pragma once
// Puts a device's back buffer into its X11 window: through a shared-memory image
// where the server offers MIT-SHM and shares the machine, through XPutImage
// otherwise. The device's thread only.

#include <cstdint>
#include <memory>

namespace kvd3d9 {

class Presenter {
public:
  // Null when the window is gone or its visual has no 8-bit red, green and blue
  // channels in the order of the back buffer.
  static std::unique_ptr<Presenter> create(void* display, unsigned long window);
  virtual ~Presenter() = default;

  virtual void windowSize(int& width, int& height) = 0;
  // Copies `width` x `height` pixels (0xAARRGGBB) to the window's top-left corner.
  virtual bool put(const std::uint32_t* pixels, int width, int height) = 0;
  virtual bool usesSharedMemory() const = 0;
};

} // namespace kvd3d9
