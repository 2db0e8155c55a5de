#pragma once
// One image opened away from the GUI thread: its tile source is made and its root
// tiles are read on a thread of its own, so that a server that never answers holds
// up that thread only while the window goes on drawing and answering.
//
// Threads: start() hands the work to a detached thread; the GUI thread asks whether
// it has ended, takes the image or the failure, or abandons the opening. The thread
// calls `ended` once it has kept its outcome, under the lock, so that an opening
// not abandoned has a viewer to wake: the GUI thread need not wait for its timer
// to find the image. The thread shares this record and the source, and owns the
// image it builds, so an abandoned opening may end whenever its read returns, long
// after the viewer has gone: it then drops its image on its own thread and reaches
// nobody. The image is built knowing nothing of the viewer: renderer, textures and
// loader come with each frame it draws, on the GUI thread, and an image that never
// joined the viewer has no texture and no request at a loader.
//
// Locks: one mutex guards the source, the outcome and the flags. The source is
// cancelled outside it, through a shared copy, so a read that a cancel wakes can
// end (and destroy its image) at once.

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class DetachedWork;
class IImage;
class IImageTileSource;

class ImageOpening {
public:
  // Starts opening `url`; `ended` (may be empty) is called on the opening's
  // thread once the outcome can be taken, unless the opening was abandoned first.
  // Throws EIosFailure when no thread can be had.
  static std::shared_ptr<ImageOpening> start(const std::string& url,
                                             std::function<void()> ended = nullptr);

  ImageOpening(const ImageOpening&) = delete;
  ImageOpening& operator=(const ImageOpening&) = delete;
  ~ImageOpening();

  const std::string& getUrl() const { return url; }
  bool hasEnded() const;
  // True once the opening has ended; waits at most `ms` milliseconds.
  bool waitForEnd(long ms) const;
  // Once ended: the failure, or null when the image was built.
  std::exception_ptr getFailure() const;
  // Once ended without failure: the image, handed over once.
  std::unique_ptr<IImage> takeImage();
  // Cancels the source's reads (once the factory has made the source) and gives up
  // the outcome; the thread ends on its own and drops what it built.
  void abandon();

  // The id the image got when it joined the viewer, -1 before; GUI thread only.
  int joinedId = -1;

private:
  ImageOpening(std::string url, std::function<void()> ended);
  // The thread's function; the work counts from before the thread starts.
  static void run(std::unique_ptr<DetachedWork> counted, std::shared_ptr<ImageOpening> self);
  // Makes the source reachable for abandon(); false when the opening was given up.
  bool publish(const std::shared_ptr<IImageTileSource>& source);
  // Keeps the outcome unless the opening was given up; then hands the image back
  // to be dropped by the caller, outside the lock.
  // A kept outcome also drops `self`, under the lock, while the GUI thread still
  // holds the record.
  static std::unique_ptr<IImage> finish(std::shared_ptr<ImageOpening>& self,
                                        std::unique_ptr<IImage> image, std::exception_ptr failure);

  const std::string url;
  const std::function<void()> whenEnded;
  mutable std::mutex mutex;
  mutable std::condition_variable ended;
  std::shared_ptr<IImageTileSource> source; // while the thread builds the image
  std::unique_ptr<IImage> image;
  std::exception_ptr failure;
  bool done = false;
  bool abandoned = false;
};
