#pragma once
// What the tile pyramid needs of the demand loader.

#include <cstdint>

class CMutex;
class TileNode;

class ITileLoader {
public:
  virtual ~ITileLoader();
  // Queues a node that is not ready; a node already requested is ignored. A node
  // newly requested remembers the loader, to withdraw from it before it goes.
  virtual void request(TileNode* node) = 0;
  // Called for a requested node before it is destroyed: afterwards no list of the
  // loader refers to it, its pixels no longer count against the budget, and a read
  // of it still in progress ends without touching it.
  virtual void forget(TileNode* node) = 0;
  // Called as a frame starts to draw; returns the frame's number, counted from 1.
  // Tiles drawn in the latest frame are on screen: the budget keeps them.
  virtual std::uint32_t startFrame() = 0;
  // Held by whoever draws tiles, drops them or evicts them.
  virtual CMutex& getEvictionMutex() = 0;
};
