/*
 * Copies finished 32-bit frames into an X11 window, through a shared memory segment if the server
 * attaches one and as ordinary image requests otherwise. The factory first checks that the
 * window's visual takes the pixels unconverted. Each put then fills one cached image, rebuilt when
 * the frame size changes, and waits for the server. A non-null segment address marks the cached
 * image as shared, which decides how it is sent and how it is freed. The display and window are
 * borrowed and must outlive the presenter.
 */
#include "Presenter.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstring>
#include <string>

namespace kvd3d9 {

namespace {

// X errors arrive through a process-wide handler; the attach of a shared segment
// is the one request here whose failure is expected (a server on another
// machine), so only that one is caught.
bool attachFailed = false;
// Returning lets the program go on, where Xlib's default handler would exit.
int recordAttachError(Display*, XErrorEvent*) {
  attachFailed = true;
  return 0;
}

// Goes by the name alone: ":0" passes, "localhost:10.0" does not and gets plain images without an
// attach being tried.
bool isLocal(Display* display) {
  const char* name = DisplayString(display);
  return name && (name[0] == ':' || std::strncmp(name, "unix:", 5) == 0);
}

class X11Presenter final : public Presenter {
public:
  X11Presenter(Display* display, Window window, Visual* visual, int depth)
      : display(display), window(window), visual(visual), depth(depth) {
    gc = XCreateGC(display, window, 0, nullptr);
    shared = XShmQueryExtension(display) && isLocal(display);
  }
  ~X11Presenter() override {
    dropImage();
    XFreeGC(display, gc);
  }

  void windowSize(int& width, int& height) override {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) {
      width = height = 0;
      return;
    }
    width = attributes.width;
    height = attributes.height;
  }

  bool put(const std::uint32_t* pixels, int width, int height) override {
    // An empty frame counts as shown and leaves the cached image alone.
    if (width <= 0 || height <= 0)
      return true;
    if (!image || imageWidth != width || imageHeight != height) {
      dropImage();
      if (!makeImage(width, height))
        return false;
    }
    // One copy is enough because both kinds of image have rows of exactly width * 4 bytes; 640 by
    // 480 gives 1228800. The cast comes first so that the product is not computed in int.
    const std::size_t bytes = static_cast<std::size_t>(width) * height * 4;
    std::memcpy(image->data, pixels, bytes);
    if (segment.shmaddr)
      XShmPutImage(display, window, gc, image, 0, 0, 0, 0, static_cast<unsigned>(width),
                   static_cast<unsigned>(height), False);
    else
      XPutImage(display, window, gc, image, 0, 0, 0, 0, static_cast<unsigned>(width),
                static_cast<unsigned>(height));
    // The image is rewritten by the next frame: the server must be done with it.
    XSync(display, False);
    return true;
  }

  bool usesSharedMemory() const override { return segment.shmaddr != nullptr; }

private:
  bool makeImage(int width, int height) {
    if (shared) {
      image =
          XShmCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &segment,
                          static_cast<unsigned>(width), static_cast<unsigned>(height));
      // Padded rows or another pixel size would break the single copy in put, so such an image is
      // given up for a plain one.
      if (image && image->bits_per_pixel == 32 && image->bytes_per_line == width * 4) {
        segment.shmid =
            shmget(IPC_PRIVATE, static_cast<std::size_t>(image->bytes_per_line) * height,
                   IPC_CREAT | 0600);
        if (segment.shmid >= 0) {
          void* address = shmat(segment.shmid, nullptr, 0);
          if (address != reinterpret_cast<void*>(-1)) {
            segment.shmaddr = image->data = static_cast<char*>(address);
            segment.readOnly = False;
            // Errors of earlier requests are drained to the previous handler, so they are not
            // mistaken for a failed attach.
            XSync(display, False);
            attachFailed = false;
            XErrorHandler previous = XSetErrorHandler(recordAttachError);
            XShmAttach(display, &segment);
            // The attach has no reply; its error is certain to have arrived only after this round
            // trip, so the handler stays until then.
            XSync(display, False);
            XSetErrorHandler(previous);
            // Marked for removal now, it goes when both sides have detached.
            shmctl(segment.shmid, IPC_RMID, nullptr);
            if (!attachFailed) {
              imageWidth = width;
              imageHeight = height;
              return true;
            }
            shmdt(segment.shmaddr);
          } else {
            shmctl(segment.shmid, IPC_RMID, nullptr);
          }
        }
      }
      if (image) {
        // XDestroyImage would pass the pixels to free, which must not happen to memory from shmat.
        image->data = nullptr;
        XDestroyImage(image);
        image = nullptr;
      }
      // A leftover address would make put and dropImage treat the plain image as shared.
      segment = XShmSegmentInfo{};
      shared = false; // once refused, not tried again
    }
    const std::size_t bytes = static_cast<std::size_t>(width) * height * 4;
    char* data = static_cast<char*>(std::malloc(bytes));
    if (!data)
      return false;
    image =
        XCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, 0, data,
                     static_cast<unsigned>(width), static_cast<unsigned>(height), 32, width * 4);
    // The image owns the pixels only once it exists; until then they are freed here.
    if (!image) {
      std::free(data);
      return false;
    }
    image->byte_order = LSBFirst;
    imageWidth = width;
    imageHeight = height;
    return true;
  }

  void dropImage() {
    if (!image)
      return;
    if (segment.shmaddr) {
      XShmDetach(display, &segment);
      XSync(display, False);
      image->data = nullptr;
      XDestroyImage(image);
      shmdt(segment.shmaddr);
      segment = XShmSegmentInfo{};
    } else {
      XDestroyImage(image); // frees the pixels too
    }
    image = nullptr;
  }

  Display* display;
  Window window;
  Visual* visual;
  int depth;
  GC gc;
  bool shared;
  XImage* image = nullptr;
  XShmSegmentInfo segment{};
  int imageWidth = 0, imageHeight = 0;
};

} // namespace

std::unique_ptr<Presenter> Presenter::create(void* displayHandle, unsigned long window) {
  Display* display = static_cast<Display*>(displayHandle);
  XWindowAttributes attributes;
  if (!display || !XGetWindowAttributes(display, window, &attributes))
    return nullptr;
  const Visual* visual = attributes.visual;
  // Red, green and blue must sit as in 0xRRGGBB; a 16-bit visual, for instance, yields null.
  if ((attributes.depth != 24 && attributes.depth != 32) || visual->red_mask != 0xFF0000 ||
      visual->green_mask != 0xFF00 || visual->blue_mask != 0xFF)
    return nullptr;
  return std::make_unique<X11Presenter>(display, window, attributes.visual, attributes.depth);
}

} // namespace kvd3d9
