#include "viewer/ImageOpening.h"

#include "libimageio/ImageTileContainer.h"
#include "libutil/DetachedWork.h"
#include "libutil/Exceptions.h"
#include "libutil/Translate.h"
#include "viewer/ImageFactory.h"

#include <chrono>
#include <system_error>
#include <thread>

ImageOpening::ImageOpening(std::string url, std::function<void()> ended)
    : url(std::move(url)), whenEnded(std::move(ended)) {}

ImageOpening::~ImageOpening() = default;

std::shared_ptr<ImageOpening> ImageOpening::start(const std::string& url,
                                                  std::function<void()> ended) {
  std::shared_ptr<ImageOpening> opening(new ImageOpening(url, std::move(ended)));
  try {
    std::thread(&ImageOpening::run, std::make_unique<DetachedWork>(), opening).detach();
  } catch (const std::system_error& error) {
    throw EIosFailure(std::ostringstream()
                      << translate("Error opening image '%1': no thread could be started: %2",
                                   {urlForDisplay(url), fullStop(error.what())}));
  }
  return opening;
}

void ImageOpening::run(std::unique_ptr<DetachedWork> counted, std::shared_ptr<ImageOpening> self) {
  {
    std::unique_ptr<IImage> built;
    std::exception_ptr failure;
    try {
      std::shared_ptr<IImageTileSource> source(openImageSourceForReading(self->url));
      if (self->publish(source))
        built.reset(createImage(std::move(source)));
    } catch (...) {
      failure = std::current_exception();
    }
    // An image given up comes back, to be dropped here. An outcome that is kept
    // leaves this thread with the last of its share of the record.
    built = finish(self, std::move(built), std::move(failure));
  }
  self.reset();
  // The count goes last: the image, the source or this record may be the last
  // things this thread touches.
  counted.reset();
}

bool ImageOpening::publish(const std::shared_ptr<IImageTileSource>& made) {
  std::lock_guard<std::mutex> lock(mutex);
  if (abandoned)
    return false;
  source = made;
  return true;
}

std::unique_ptr<IImage> ImageOpening::finish(std::shared_ptr<ImageOpening>& self,
                                             std::unique_ptr<IImage> built,
                                             std::exception_ptr failed) {
  ImageOpening& record = *self;
  std::lock_guard<std::mutex> lock(record.mutex);
  record.source.reset();
  record.done = true;
  record.ended.notify_all();
  if (record.abandoned)
    return built;
  record.image = std::move(built);
  record.failure = std::move(failed);
  // Under the lock: abandon() cannot slip in between, so whoever is woken still
  // waits for this outcome. A wake that fails costs only the wait for the timer.
  if (record.whenEnded)
    try {
      record.whenEnded();
    } catch (...) {
    }
  // Not abandoned: the GUI thread still holds the record, and lets go of it only
  // once it has seen `done` under this lock. Dropping this thread's share here
  // leaves the last release, and with it the failure's destruction, to the GUI
  // thread that reads the failure.
  self.reset();
  return nullptr;
}

bool ImageOpening::hasEnded() const {
  std::lock_guard<std::mutex> lock(mutex);
  return done;
}

bool ImageOpening::waitForEnd(long ms) const {
  std::unique_lock<std::mutex> lock(mutex);
  return ended.wait_for(lock, std::chrono::milliseconds(ms), [this] { return done; });
}

std::exception_ptr ImageOpening::getFailure() const {
  std::lock_guard<std::mutex> lock(mutex);
  return failure;
}

std::unique_ptr<IImage> ImageOpening::takeImage() {
  std::lock_guard<std::mutex> lock(mutex);
  return std::move(image);
}

void ImageOpening::abandon() {
  std::shared_ptr<IImageTileSource> reading;
  std::unique_ptr<IImage> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex);
    abandoned = true;
    reading = source;
    dropped = std::move(image);
    failure = nullptr;
  }
  if (reading)
    reading->cancel();
}
