#pragma once
// The input bit set that travels with every pointer and key event, from the window
// through the viewer to its behaviors and back to the host.

#include <cstdint>

// Button codes of presses and releases use the same values as the held bits.
using ModifierState = std::uint32_t;
enum : ModifierState {
  leftButton = 0x01,
  rightButton = 0x02,
  middleButton = 0x04,
  shiftKey = 0x10,
  controlKey = 0x20,
  altKey = 0x40,
  buttonBits = leftButton | rightButton | middleButton,
};
