#pragma once
// Texts crossing between the core (UTF-8 byte strings) and wxWidgets, and the
// standard error box that every GUI entry point shows a caught exception in.

#include <wx/string.h>

#include <exception>
#include <string>

// UTF-8 bytes as a wxString; bytes that are not UTF-8 (an odd file name) are read
// as Latin-1, so the text is never lost.
wxString toWx(const std::string& bytes);
std::string fromWx(const wxString& text);

// A modal box with the exception's text, no caption, an OK button and the error
// icon, without a parent.
void showErrorBox(const std::exception& error);
void showErrorBox(const std::string& message);
