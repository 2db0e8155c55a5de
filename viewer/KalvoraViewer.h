#pragma once
// The viewer: open images, the objects drawn on them, the view, the renderer, the
// tile loader and the interaction behaviors. It has no window of its own: the host
// window feeds it sizes, paints, timer ticks and raw input, and hears back through
// IInternalEventHandler (repaint, cursor, errors) and IEventHandler (the application).

#include "libutil/Thread.h"
#include "viewer/Geometry.h"
#include "viewer/Stopwatch.h"
#include "viewer/TileHost.h"
#include "viewer/ViewInfo.h"

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

class IRenderer;
class IImage;
class DemandLoader;
class ITileLoader;
class Object;
class IconHotspot;
struct MeasurementPoint;
struct MeasurementLine;

// Input bits: 0x01 left, 0x02 right, 0x04 middle button, 0x10 shift, 0x20 control,
// 0x40 alt. Button codes use the same values.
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

// A direction taken in one image (angle measurement).
struct AngleMeasurement {
  int imageIndex = 0;
  double phi = 0;
  double theta = 0;
};

class KalvoraViewer : public IViewInfo, public IImageHost {
public:
  // Limits every view parameter the viewer is asked to take. The base class
  // leaves every value unchanged.
  class IConstraints {
  public:
    virtual ~IConstraints();
    virtual double constrainPhi(double phi);
    virtual double constrainTheta(double theta);
    virtual double constrainFov(double fov);
    virtual double constrainX(double x);
    virtual double constrainY(double y);
    virtual double constrainZ(double z);
    virtual double constrainFStop(double fStop);
    virtual void setViewer(IViewInfo* viewer);

  protected:
    IViewInfo* viewer = nullptr; // not owned
  };

  // Receives the viewer's input, ticks and drawing; the first behavior that reports
  // an event as handled ends its dispatch. The defaults handle nothing.
  class IBehavior {
  public:
    virtual ~IBehavior();
    virtual bool onMouseDown(int x, int y, int& button, ModifierState state);
    virtual bool onMouseUp(int x, int y, int& button, ModifierState state);
    virtual bool onMouseMove(int x, int y, ModifierState state);
    virtual bool onMouseWheel(int steps, int x, int y, ModifierState state);
    virtual bool onChar(char key, ModifierState state);
    virtual bool onKeyDown(char key, ModifierState state);
    virtual bool onKeyUp(char key, ModifierState state);
    // Seconds since the last tick, at most 0.08.
    virtual bool onTimer(double seconds);
    // True stops the drawing of the behaviors behind this one.
    virtual bool draw(IRenderer& renderer);
    virtual void attach(KalvoraViewer* viewer);
    // Index into the window's cursor table; 0 means no wish.
    virtual int getCursorId();

  protected:
    KalvoraViewer* viewer = nullptr; // not owned
  };

  // What the viewer needs of a stereo measurement behavior: the state that survives
  // a change between the stereo modes and the stereo orientation text.
  class IStereoMeasurement {
  public:
    virtual ~IStereoMeasurement();
    virtual unsigned getHeadingSampleCount() const = 0;
    virtual int getUpperImageId() const = 0;
    virtual int getLowerImageId() const = 0;
    virtual double getBaseDistance() const = 0;
    virtual void setOrientationState(unsigned headingSamples, int upperId, int lowerId) = 0;
    // Continues the measurement that `previous` had in progress.
    virtual void takeOverMeasurement(IStereoMeasurement& previous) = 0;
  };

  // From the viewer to the application; every slot does nothing by default.
  class IEventHandler {
  public:
    virtual ~IEventHandler();
    virtual void viewChanged();
    virtual void mouseButton(int button, bool pressed, int x, int y, ModifierState state,
                             int hoveredObjects);
    virtual void hoverChanged(int x, int y, ModifierState state, int hoveredObjects);
    virtual void angleMeasured(AngleMeasurement measurement);
    virtual void pointMeasured(const MeasurementPoint* point);
    virtual void lineMeasured(const MeasurementLine* line);
    virtual void imagesChanged(int imageCount);
    virtual void iconHotspotMoved(int id, double u, double v, double offsetDistance,
                                  double offsetAngle);
  };

  // From the viewer to its window.
  class IInternalEventHandler {
  public:
    virtual ~IInternalEventHandler();
    // Repaint the window soon.
    virtual void refresh() = 0;
    // Set the window's cursor to getCursorId().
    virtual void updateCursor() = 0;
    // Show the message to the user; may be called from the loader thread.
    virtual void showError(const std::string& message) = 0;
  };

  // Reports a loader that ended other than by termination to the window.
  class OnTerminateDemandLoader : public IThread::IOnTerminate {
  public:
    explicit OnTerminateDemandLoader(KalvoraViewer* viewer) : viewer(viewer) {}
    void onTerminate(const IThread* thread) override;

  private:
    KalvoraViewer* viewer;
  };

  // Takes ownership of the renderer.
  KalvoraViewer(IInternalEventHandler* internalHandler, IRenderer* renderer,
                IEventHandler* eventHandler);
  KalvoraViewer(const KalvoraViewer&) = delete;
  KalvoraViewer& operator=(const KalvoraViewer&) = delete;
  ~KalvoraViewer() override;

  // Lifecycle and drawing.
  void resetView();
  void resize(unsigned width, unsigned height);
  // Draws one frame; false when an earlier frame failed (nothing is drawn then).
  bool render(bool loading = false);
  void onTimer();
  bool animate(double seconds);
  void requestRedraw() { redrawRequested = true; }
  void notifyViewChanged();

  // Images.
  int openImage(const std::string& pathOrUrl);
  void closeImages();
  void selectImage(int id);
  unsigned getImageCount() const { return static_cast<unsigned>(images.size()); }
  int getCurrentImageId() const { return currentImageId; }
  IImage* getCurrentImage() const { return currentImage; }
  IImage* getImage(int id) const;
  std::string getImageName(int id) const;

  // Objects; ids count from 1.
  int addIconHotspot(double u, double v, const std::string& iconFile,
                     const std::string& selectedIconFile, int imageIndex);
  int addObject(Object* object);
  void removeObject(int id);
  Object* getObject(int id) const;
  IconHotspot* getTypedObjectChecked(int id) const;
  void setIconPosition(int id, double u, double v);
  void setIconOffset(int id, double angle, double distance);
  void selectIcon(int id);
  void deselectIcon(int id);
  // Ids of the objects hit at the last pointer position, highest first.
  int pickObjects(std::list<int>& ids) const;
  const std::map<int, std::unique_ptr<Object>>& getObjects() const { return objects; }

  // View.
  void setPhi(double value);
  void setTheta(double value);
  void setFov(double value);
  void setX(double value);
  void setY(double value);
  void setZ(double value);
  void setFStop(double value);
  double getPhi() const { return phi; }
  double getTheta() const { return theta; }
  double getFov() const override { return fov; }
  double getX() const { return eye[0]; }
  double getY() const { return eye[1]; }
  double getZ() const { return eye[2]; }
  double getFStop() const { return fStop; }
  double getMinFov() const;
  void zoomIn(int steps, int x, int y);
  void zoomOut(int steps, int x, int y);
  // Zooms to `newFov` keeping the direction under pixel (x, y) in place; -1, -1 zooms
  // about the centre.
  void zoomAt(double newFov, int x, int y);
  void increaseFStop(int steps);
  void decreaseFStop(int steps);
  void startTransition(double targetPhi, double targetTheta, double targetFov, double seconds);
  double zoomToFov(double zoom) const override;
  double fovToZoom(double fov) const;
  // The view direction through window pixel (x, y), before the image's orientation.
  vec3 pixelToDirection(int x, int y) const;
  ImageCoordinates pixelToImage(int x, int y) const;
  vec3 viewDirection() const;
  vec3 viewUp() const;

  // Input; each returns whether a behavior handled it.
  bool onMouseDown(int x, int y, int button, ModifierState state);
  bool onMouseUp(int x, int y, int button, ModifierState state);
  bool onMouseMove(int x, int y, ModifierState state);
  bool onMouseWheel(int steps, int x, int y, ModifierState state);
  bool onChar(char key, ModifierState state);
  bool onKeyDown(char key, ModifierState state);
  bool onKeyUp(char key, ModifierState state);
  int getCursorId() const;

  // Behaviors and constraints.
  void pushBehavior(IBehavior* behavior);
  void clearBehaviors();
  void addConstraints(IConstraints* constraints);
  void clearConstraints();
  void setMode(int mode);
  int getMode() const { return mode; }
  const std::list<std::unique_ptr<IBehavior>>& getBehaviors() const { return behaviors; }

  // The stereo orientation text: heading, heading samples, upper id, lower id.
  std::string serializeImageOrientation() const;
  void deserializeImageOrientation(const std::string& text);

  // IViewInfo and IImageHost.
  bool hasCurrentImage() const override { return currentImage != nullptr; }
  unsigned getViewportWidth() const override { return viewportWidth; }
  unsigned getViewportHeight() const override { return viewportHeight; }
  double getImageExtentX() const override;
  double getImageExtentY() const override;
  IRenderer* getRenderer() override { return renderer.get(); }
  ITileLoader* getTileLoader() override;

  DemandLoader* getLoader() const { return loader.get(); }
  IInternalEventHandler* getInternalHandler() const { return internalHandler; }
  IEventHandler* getEventHandler() const { return eventHandler; }
  const double* getWhiteBalanceReference() const { return whiteBalanceReference; }
  int getLastPointerX() const { return lastX; }
  int getLastPointerY() const { return lastY; }
  ModifierState getButtons() const { return buttons; }
  bool isRedrawRequested() const { return redrawRequested; }
  bool isRenderFailed() const { return renderFailed; }
  int getFrameRate() const { return frameRate.getRate(); }

  // Flags that behaviors and the window read and write.
  bool autoWhiteBalance = false;
  float sharpenAmount = 1.8f;
  int infoFlags = 0;
  bool showHelp = false;
  bool showHotspots = true;
  bool sharpenEnabled = true;

private:
  // Frame pieces, in Frame.cpp.
  std::string informationText();
  void drawInformationPanel(const std::string& text);
  void drawLoadingMessage();
  void drawHelpPanel();
  void drawFrame(bool loading);

  void updateHover(ModifierState state);
  IStereoMeasurement* frontStereoMeasurement() const;

  double phi = 0;
  double theta = halfPi;
  double fov = halfPi - 1e-6;
  double fStop = 0;
  double eye[3] = {0, 0, 0};
  double whiteBalanceReference[3] = {1, 1, 1};
  unsigned viewportWidth = 0;
  unsigned viewportHeight = 0;
  std::list<std::unique_ptr<IBehavior>> behaviors;
  std::list<IConstraints*> constraints; // owned by the images
  ModifierState buttons = 0;
  int lastX = -1;
  int lastY = -1;
  std::map<int, std::unique_ptr<Object>> objects;
  std::vector<std::unique_ptr<IImage>> images;
  IImage* currentImage = nullptr;
  int currentImageId = -1;
  std::unique_ptr<IRenderer> renderer;
  std::unique_ptr<DemandLoader> loader;
  bool renderFailed = false;
  bool redrawRequested = false;
  Stopwatch tickStopwatch;
  FrameRateCounter frameRate;
  int mode = 0;
  IInternalEventHandler* internalHandler;
  IEventHandler* eventHandler;
  std::list<int> hoveredObjects;
  struct Transition {
    double startPhi = 0, startTheta = 0, startFov = 0;
    double targetPhi = 0, targetTheta = 0, targetFov = 0;
    double elapsed = 0, duration = 0;
  } transition;
};
