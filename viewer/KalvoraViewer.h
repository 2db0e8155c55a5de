#pragma once
// The viewer: open images, the objects drawn on them, the view, the renderer, the
// tile loader and the interaction behaviors. It has no window of its own: the host
// window feeds it sizes, paints, timer ticks and raw input, and hears back through
// IInternalEventHandler (repaint, cursor, errors) and IEventHandler (the application).

#include "libutil/Thread.h"
#include "viewer/Geometry.h"
#include "viewer/IBehavior.h"
#include "viewer/IConstraints.h"
#include "viewer/IEventHandler.h"
#include "viewer/IInternalEventHandler.h"
#include "viewer/IStereoMeasurement.h"
#include "viewer/InformationPanel.h"
#include "viewer/MeasurementLine.h"
#include "viewer/MeasurementPoint.h"
#include "viewer/ModifierState.h"
#include "viewer/ObjectRegistry.h"
#include "viewer/Stopwatch.h"
#include "viewer/ToneSettings.h"
#include "viewer/View.h"
#include "viewer/ViewCompleteness.h"
#include "viewer/ViewerCursor.h"
#include "viewer/ViewerMode.h"

#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

class IRenderer;
class IImage;
class ImageOpening;
class DemandLoader;
class ITileLoader;
class TextureStore;
class Object;
class IconHotspot;

class KalvoraViewer : private View::IObserver {
public:
  // The interfaces that belong to the viewer, under the names its hosts know.
  using IBehavior = ::IBehavior;
  using IConstraints = ::IConstraints;
  using IEventHandler = ::IEventHandler;
  using IInternalEventHandler = ::IInternalEventHandler;
  using IStereoMeasurement = ::IStereoMeasurement;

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

  // Images. An image opens on a thread of its own (ImageOpening), so that a source
  // that never answers cannot stop the window: openImage draws the loading frame,
  // starts the opening and returns at once. While any such opening is in progress
  // every frame is the loading frame. The timer tick, or the host as soon as an
  // opening tells it that it has ended (openingFinished), joins the openings that
  // have ended, strictly in the order asked for (image 0 of a stereo pair stays the
  // upper one whichever opens first): the image joins the set (white balance, current image,
  // loader, mode, imagesChanged), then the host hears openingEnded; a failure is
  // reported there only and leaves the set as it was.
  // Returns -1 for an empty path (nothing happens), else the id the image gets
  // unless an image asked for before it fails. Throws what the loading frame or the
  // start of the thread throws; nothing is opened then.
  int openImage(const std::string& pathOrUrl);
  // For callers without a timer (tests, benchmarks, tools): openImage, then joins
  // openings until this one has ended, for at most `ms` milliseconds. Returns the
  // image's id (-1 for an empty path); throws the opening's failure, or ETimeout
  // when it has not ended in time (it then goes on). Blocks: not for a window's
  // GUI thread.
  int openImageAndWait(const std::string& pathOrUrl, long ms);
  // Opens `pathsOrUrls` (empty ones are skipped) as a set that takes the place of
  // the images shown, giving up the openings in progress. The images shown stay,
  // drawn and answering under a "loading..." line, until every opening of the new
  // set has ended: when all opened, the images shown are closed (closeImages) and
  // the new ones join in the order given, each reported by openingEnded; when any
  // failed, the failures are reported, the images of the set that did open are
  // dropped unreported and the images shown stay as they were. With no image shown
  // each image joins as it opens, as after openImage. Throws what the loading frame
  // or the start of a thread throws; nothing of the set opens then.
  void openImagesInstead(const std::vector<std::string>& pathsOrUrls);
  // True while any opening is in progress, a set that replaces the images shown
  // included.
  bool isOpening() const { return !openings.empty() || !replacement.empty(); }
  // True while the frames are loading frames, without an image.
  bool isLoadingShown() const { return !openings.empty(); }
  // Joins the openings that have ended, as above; stops at the first one still
  // running. Returns how many ended. onTimer calls it; a call made from inside one
  // of the host calls it makes does nothing.
  int pollOpenings();
  // What the host does when told openingFinished: joins the openings that have
  // ended and asks for the repaint that shows them.
  void joinEndedOpenings();
  // Gives up the openings in progress (their sources are cancelled and their
  // threads end on their own, dropping what they built), cancels the reads of the
  // open images' sources, stops the loader, then closes the images.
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
  // A point hotspot on image 0 with a copy of the point.
  int addPointHotspot(const MeasurementPoint* point, const std::string& label);
  // A line hotspot shown on every image; the label is not shown.
  int addLineHotspot(const MeasurementLine* line, const std::string& label, bool showLength);
  // The line between two point hotspots.
  int addLineHotspot(int pointId1, int pointId2, const std::string& label, bool showLength);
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
  const ObjectRegistry& getObjects() const { return objects; }

  // View; the operations apply the current image's limits (see View).
  View& getView() { return view; }
  const View& getView() const { return view; }
  void setPhi(double value) { view.setPhi(value); }
  void setTheta(double value) { view.setTheta(value); }
  void setFov(double value) { view.setFov(value); }
  void setX(double value) { view.setX(value); }
  void setY(double value) { view.setY(value); }
  void setZ(double value) { view.setZ(value); }
  void setFStop(double value) { view.setFStop(value); }
  double getPhi() const { return view.getPhi(); }
  double getTheta() const { return view.getTheta(); }
  double getFov() const { return view.getFov(); }
  double getX() const { return view.getX(); }
  double getY() const { return view.getY(); }
  double getZ() const { return view.getZ(); }
  double getFStop() const { return view.getFStop(); }
  double getMinFov() const { return view.getMinFov(); }
  void zoomIn(int steps, int x, int y) { view.zoomIn(steps, x, y); }
  void zoomOut(int steps, int x, int y) { view.zoomOut(steps, x, y); }
  void zoomAt(double newFov, int x, int y) { view.zoomAt(newFov, x, y); }
  void increaseFStop(int steps) { view.increaseFStop(steps); }
  void decreaseFStop(int steps) { view.decreaseFStop(steps); }
  void startTransition(double targetPhi, double targetTheta, double targetFov, double seconds) {
    view.startTransition(targetPhi, targetTheta, targetFov, seconds);
  }
  // Need a current image.
  double zoomToFov(double zoom) const;
  double fovToZoom(double fov) const;
  vec3 pixelToDirection(int x, int y) const { return view.pixelToDirection(x, y); }
  ImageCoordinates pixelToImage(int x, int y) const;
  vec3 viewDirection() const { return view.viewDirection(); }
  vec3 viewUp() const { return view.viewUp(); }
  unsigned getViewportWidth() const { return view.getViewportWidth(); }
  unsigned getViewportHeight() const { return view.getViewportHeight(); }

  // Input; each returns whether a behavior handled it.
  bool onMouseDown(int x, int y, int button, ModifierState state);
  bool onMouseUp(int x, int y, int button, ModifierState state);
  bool onMouseMove(int x, int y, ModifierState state);
  bool onMouseWheel(int steps, int x, int y, ModifierState state);
  bool onChar(char key, ModifierState state);
  bool onKeyDown(char key, ModifierState state);
  bool onKeyUp(char key, ModifierState state);
  ViewerCursor getCursor() const;

  // A line shown in the middle of the window for noticeSeconds, for what the user
  // tried and cannot do (a box would stop the work for less).
  void showNotice(const std::string& text);
  const std::string& getNotice() const { return notice; }
  static constexpr double noticeSeconds = 4;

  // Behaviors and constraints.
  void pushBehavior(IBehavior* behavior);
  void clearBehaviors();
  void addConstraints(IConstraints* constraints) { view.addConstraints(constraints); }
  void clearConstraints() { view.clearConstraints(); }
  void setMode(ViewerMode mode);
  ViewerMode getMode() const { return mode; }
  const std::list<std::unique_ptr<IBehavior>>& getBehaviors() const { return behaviors; }

  // The stereo orientation text: heading, heading samples, upper id, lower id.
  std::string serializeImageOrientation() const;
  void deserializeImageOrientation(const std::string& text);

  bool hasCurrentImage() const { return currentImage != nullptr; }

  IRenderer* getRenderer() const { return renderer.get(); }
  // Gamma and desaturation as the keys leave them; each frame adds its exposure and
  // white balance and hands the whole to the renderer.
  ToneSettings& getToneSettings() { return toneSettings; }
  const ToneSettings& getToneSettings() const { return toneSettings; }
  // The picture's settings within their limits, for keys and tools alike: gamma at
  // least minimumGamma, desaturation (1 - the saturation shown) from 0 to 1,
  // sharpening at least 0.
  static constexpr float minimumGamma = 0.1f;
  void setGamma(float gamma);
  void setDesaturation(float desaturation);
  void setSharpenAmount(float amount);

  DemandLoader* getLoader() const { return loader.get(); }
  IInternalEventHandler* getInternalHandler() const { return internalHandler; }
  IEventHandler* getEventHandler() const { return eventHandler; }
  const double* getWhiteBalanceReference() const { return whiteBalanceReference; }
  int getLastPointerX() const { return lastX; }
  int getLastPointerY() const { return lastY; }
  ModifierState getButtons() const { return buttons; }
  bool isRedrawRequested() const { return redrawRequested; }
  // What the last frame drew of the current view at the target level, with the
  // loader's failure if it has stopped on one. A picture of the view is taken once
  // a frame is complete: render(), ask, and while incomplete render again as tiles
  // arrive (onTimer, or takeRefreshNeeded of the loader). Cheap: counted while the
  // frame is drawn. GUI thread.
  ViewCompleteness getViewCompleteness() const;
  bool isRenderFailed() const { return renderFailed; }
  int getFrameRate() const { return frameRate.getRate(); }

  // Flags that behaviors and the window read and write.
  bool autoWhiteBalance = false;
  float sharpenAmount = 1.8f;
  int infoFlags = 0; // InformationPanel bits
  bool showHelp = false;
  // The help panel's page, counted on and on: the panel takes it modulo its pages,
  // which depend on the window's size.
  int helpPage = 0;
  bool showHotspots = true;
  bool sharpenEnabled = true;

private:
  // View::IObserver
  void viewChanged() override { notifyViewChanged(); }
  void positionChanged() override {
    drawnTiles.viewDrawn = false;
    requestRedraw();
  }

  // Frame pieces, in Frame.cpp.
  std::string informationText();
  void drawInformationPanel(const std::string& text);
  void drawLoadingMessage();
  // A line centred across the window, `linesBelow` of its own heights under its middle.
  void drawCentredLine(const std::string& text, int linesBelow);
  void drawHelpPanel();
  void drawFrame(bool loading);
  // The tone settings of a frame of the current image.
  ToneSettings frameToneSettings() const;

  // Makes image `id` (or none, with -1) current. A change between a panorama and a
  // flat image starts the view afresh, as if the image had been opened alone.
  void makeCurrent(int id);
  // The behaviors and limits of the mode for the current image.
  void installBehaviors();
  // Adds an opened image to the set; returns its id.
  int joinImage(std::unique_ptr<IImage> image);
  // False when no opening was in progress.
  bool abandonOpenings();
  // Closes the images shown and joins the set that replaces them once all of it has
  // opened, or drops it once any of it has failed.
  void settleReplacement();
  // What an opening's thread calls when it ends: tells the host to join it.
  std::function<void()> wakeOnOpeningEnd();
  void updateHover(ModifierState state);
  IStereoMeasurement* frontStereoMeasurement() const;
  // Offers an event to the behaviors, front first, until one takes it. Nothing of
  // the list is touched after that: taking a key may close the images and with
  // them the behaviors.
  template <typename Offer> bool offerToBehaviors(const Offer& offer) {
    for (auto& behavior : behaviors)
      if (offer(*behavior))
        return true;
    return false;
  }

  View view;
  ToneSettings toneSettings;
  double whiteBalanceReference[3] = {1, 1, 1};
  std::list<std::unique_ptr<IBehavior>> behaviors;
  ModifierState buttons = 0;
  int lastX = -1;
  int lastY = -1;
  ObjectRegistry objects;
  std::vector<std::unique_ptr<IImage>> images;
  // Openings in progress, in the order asked for.
  std::deque<std::shared_ptr<ImageOpening>> openings;
  // The openings of a set that takes the place of the images shown, in order.
  std::deque<std::shared_ptr<ImageOpening>> replacement;
  bool pollingOpenings = false;
  IImage* currentImage = nullptr;
  int currentImageId = -1;
  // The kind of image the view was last set up for; at first it suits any.
  enum class ViewKind { any, panorama, flat } viewKind = ViewKind::any;
  std::unique_ptr<IRenderer> renderer;
  // The textures of the images' tiles on `renderer`.
  std::unique_ptr<TextureStore> textures;
  // Outlives the images whose tiles it loads.
  std::unique_ptr<DemandLoader> loader;
  bool renderFailed = false;
  bool redrawRequested = false;
  // Counted by the last frame; viewDrawn drops as the view, the size or the image
  // changes.
  ViewCompleteness drawnTiles;
  Stopwatch tickStopwatch;
  FrameRateCounter frameRate;
  ViewerMode mode = ViewerMode::none;
  IInternalEventHandler* internalHandler;
  IEventHandler* eventHandler;
  std::list<int> hoveredObjects;
  std::string notice;
  Stopwatch noticeStopwatch;
};
