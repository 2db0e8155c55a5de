#pragma once
// A gate that reads of memory tile sources wait at. The test and every source that
// uses it share it, so it outlives them: an opening or a read that the viewer gave
// up keeps its source until the read ends, and the fixture opens every gate as it
// goes, however the test ends.
// Threads: reads wait on the loader's workers or an opening's thread; the test opens
// the gate; a source's cancel() wakes the readers from whichever thread cancels.

#include <condition_variable>
#include <mutex>

class IImageTileSource;

class ReadGate {
public:
  // With `honourCancel` a read of a cancelled source leaves at once with
  // ETerminated, as a database query or a download does; without it the read stays
  // until the gate opens, as one that nothing can interrupt.
  explicit ReadGate(bool honourCancel) : honourCancel(honourCancel) {}

  void open();
  // A read of `source`: waits until the gate opens (or, as above, the source is
  // cancelled). A gate never opened lets it go after a minute with an error, so a
  // broken test ends.
  void pass(const IImageTileSource& source);
  // From a source's cancel(): counts it and wakes the readers.
  void cancelled();

  int waiting() const;
  int passed() const;
  int cancels() const;

private:
  const bool honourCancel;
  mutable std::mutex mutex;
  std::condition_variable changed;
  bool opened = false;
  int readers = 0;
  int through = 0;
  int cancelCount = 0;
};
