#pragma once
// Work left running on a thread that nobody waits for: an image opening or a tile
// read given up when the viewer closed while a server kept it waiting. Such a
// thread may still be blocked when the program ends; it must then not meet the
// static objects that the end of the program destroys (the pixel pool, the
// translator, the output streams). The program asks running() as it ends and,
// when work is left, leaves without destroying them.
//
// Threads: any thread; the count is one atomic.

class DetachedWork {
public:
  // Counts this piece of work as running until it is destroyed. Make it the first
  // object of the thread's function, so that it goes last.
  DetachedWork();
  DetachedWork(const DetachedWork&) = delete;
  DetachedWork& operator=(const DetachedWork&) = delete;
  ~DetachedWork();

  // Pieces of work counted now.
  static int running();
};
