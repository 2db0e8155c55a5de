#pragma once
// The Direct3D 9 backend: the renderer and its texture table.

#include "render/d3d/D3DRenderer.h"
#include "render/d3d/D3DTexturer.h"
