#pragma once
// The program's pictures as wxWidgets objects.

#include "app/Pictures.h"

#include <wx/cursor.h>
#include <wx/icon.h>
#include <wx/image.h>

wxImage pictureImage(const Picture& picture);
// One of the names of cursorPicture(), with its hot spot at (16, 16).
wxCursor viewerCursor(const std::string& name);
wxIcon programIcon();
