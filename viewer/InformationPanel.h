#pragma once
// Bits of the viewer's infoFlags: which parts of the information panel are shown.
// Without any bit the panel shows only the zoom, and only above 100 %.

enum InformationPanel : int {
  // The viewer's state: f-stop, white balance, field of view, zoom, image, loading.
  showInformation = 0x1,
  // Adds the service lines: backend, cursor, gamma, saturation, level, memory, fps.
  showServiceInformation = 0x2,
};
