#pragma once
// The application: message translation, the user's configuration, the main frame
// with its viewer window, the notice about slow drawing, and the images to start
// with.

#include <wx/app.h>

#include <string>
#include <vector>

class MyApp : public wxApp {
public:
  // Makes the process's locale object, so that it exists before OnInit.
  MyApp();
  ~MyApp() override;
  bool OnInit() override;
  int OnExit() override;
};

wxDECLARE_APP(MyApp);

// The images to open at start-up, as the bytes of the command line (which need not
// be UTF-8). With none, the sample panorama is opened when it can be found.
void setStartImages(std::vector<std::string> images);

// Routes translate() through wxWidgets' loaded catalogs.
void installTranslator();
void removeTranslator();
