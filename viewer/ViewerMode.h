#pragma once
// The viewer's interaction modes and the behaviors each installs (front first).
// The numbers are those the host's menu and the measurement records have always
// used; any other value installs no behaviors.

enum class ViewerMode : int {
  // No image.
  none = 0,
  // One image: icon dragging, then navigation of a panorama or a flat image.
  navigation = 1,
  // Three or more images: angle measurement, icon dragging, panorama navigation.
  angleMeasurement = 5,
  // Stereo points: point measurement, icon dragging, panorama navigation.
  pointMeasurement = 6,
  // Stereo lines (two images): line measurement, icon dragging, panorama navigation.
  lineMeasurement = 7,
};
