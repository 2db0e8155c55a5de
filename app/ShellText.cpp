/*
 * Converts text between UTF-8 bytes and wxString, and logs each error message before showing it in
 * a modal box.
 */
#include "app/ShellText.h"

#include "libutil/Exceptions.h"

#include <wx/msgdlg.h>

wxString toWx(const std::string& bytes) {
  wxString text = wxString::FromUTF8(bytes.data(), bytes.size());
  // FromUTF8 returns an empty string for invalid bytes; the lone byte 0xE9, for example, is then
  // read as é.
  if (text.empty() && !bytes.empty())
    text = wxString(bytes.data(), wxConvISO8859_1, bytes.size());
  return text;
}

std::string fromWx(const wxString& text) {
  const wxScopedCharBuffer bytes = text.utf8_str();
  return std::string(bytes.data(), bytes.length());
}

void showErrorBox(const std::exception& error) { showErrorBox(std::string(error.what())); }

void showErrorBox(const std::string& message) {
  // The log keeps what the box said after it is dismissed.
  logMessage(LOG_ERROR, message);
  wxMessageBox(toWx(message), wxEmptyString, wxOK | wxICON_ERROR);
}
