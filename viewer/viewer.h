#pragma once
// The viewer core: geometry, constraints, renderer interface, image pyramid, loader
// and the viewer itself.

#include "viewer/Constraints.h"
#include "viewer/DemandLoader.h"
#include "viewer/Geometry.h"
#include "viewer/Image.h"
#include "viewer/KalvoraViewer.h"
#include "viewer/Renderer.h"
#include "viewer/ViewInfo.h"
