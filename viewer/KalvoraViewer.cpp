#include "viewer/KalvoraViewer.h"

#include "libimageio/ImageTileContainer.h"
#include "libutil/Exceptions.h"
#include "libutil/StringConversion.h"
#include "libutil/Translate.h"
#include "viewer/Behaviors.h"
#include "viewer/DemandLoader.h"
#include "viewer/Flat.h"
#include "viewer/Hotspots.h"
#include "viewer/Image.h"
#include "viewer/ImageOpening.h"
#include "viewer/Measurement.h"
#include "viewer/Renderer.h"
#include "viewer/TextureStore.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <iostream>
#include <limits>
#include <sstream>
#include <utility>
#include <vector>

// ---------------------------------------------------------------- loader end

void KalvoraViewer::OnTerminateDemandLoader::onTerminate(const IThread* thread) {
  if (thread->getState() == IThread::terminated)
    return;
  viewer->internalHandler->showError(thread->getMessage());
}

namespace {
// Used when the host gives no application handler: every slot does nothing.
IEventHandler silentHost;
} // namespace

// ---------------------------------------------------------------- lifecycle

KalvoraViewer::KalvoraViewer(IInternalEventHandler* internalHandler, IRenderer* renderer,
                             IEventHandler* eventHandler)
    : view(this), renderer(renderer), textures(std::make_unique<TextureStore>(*renderer)),
      internalHandler(internalHandler), eventHandler(eventHandler ? eventHandler : &silentHost) {
  tickStopwatch.start();
}

KalvoraViewer::~KalvoraViewer() {
  abandonOpenings();
  if (!images.empty())
    closeImages();
  objects.clear();
  behaviors.clear();
  textures.reset();
  renderer.reset();
}

void KalvoraViewer::resetView() {
  view.reset();
  renderer->init();
  toneSettings.gamma = 2.0f;
  toneSettings.desaturation = 0.3f;
  renderer->setToneSettings(toneSettings);
}

void KalvoraViewer::resize(unsigned width, unsigned height) {
  drawnTiles.viewDrawn = false;
  view.setViewport(width, height);
  renderer->setViewport(width, height);
  setFov(getFov());
  requestRedraw();
}

void KalvoraViewer::setGamma(float gamma) {
  // The tone curve raises to 1 / gamma: 0 divides by zero and below it the picture
  // turns white. A tenth, the lowest key step above 0, is already near black.
  toneSettings.gamma = std::max(gamma, minimumGamma);
  requestRedraw();
}

void KalvoraViewer::setDesaturation(float desaturation) {
  toneSettings.desaturation = std::min(std::max(desaturation, 0.0f), 1.0f);
  requestRedraw();
}

void KalvoraViewer::setSharpenAmount(float amount) {
  sharpenAmount = std::max(amount, 0.0f);
  requestRedraw();
}

void KalvoraViewer::notifyViewChanged() {
  drawnTiles.viewDrawn = false;
  eventHandler->viewChanged();
  requestRedraw();
}

void KalvoraViewer::onTimer() {
  pollOpenings();
  if (!notice.empty()) {
    if (noticeStopwatch.elapsed() >= noticeSeconds) {
      notice.clear();
      requestRedraw();
    }
  }
  if (!images.empty()) {
    tickStopwatch.stop();
    const double dt = std::min(tickStopwatch.elapsed(), 0.08);
    tickStopwatch.start();
    animate(dt);
  }
  if (redrawRequested)
    internalHandler->refresh();
}

bool KalvoraViewer::animate(double dt) {
  // A running transition takes the whole tick.
  if (view.advanceTransition(dt))
    return false;
  const bool handled = offerToBehaviors([dt](IBehavior& b) { return b.onTimer(dt); });
  if (!handled && loader && loader->takeRefreshNeeded())
    requestRedraw();
  return handled;
}

// ---------------------------------------------------------------- images

namespace {
std::string failureText(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return translate("Unknown exception.");
  }
}
} // namespace

int KalvoraViewer::openImage(const std::string& pathOrUrl) {
  if (pathOrUrl.empty())
    return -1;
  // Started first: on a software renderer the loading frame costs as much as
  // reading the image's roots.
  openings.push_back(ImageOpening::start(pathOrUrl, wakeOnOpeningEnd()));
  try {
    render(true);
  } catch (...) {
    openings.back()->abandon();
    openings.pop_back();
    throw;
  }
  return static_cast<int>(images.size() + openings.size()) - 1;
}

void KalvoraViewer::openImagesInstead(const std::vector<std::string>& pathsOrUrls) {
  // A typo in a URL must not cost the images being looked at: they go only once
  // the set that replaces them is there.
  const bool keepShown = !images.empty();
  std::deque<std::shared_ptr<ImageOpening>> started;
  auto giveUp = [&started] {
    for (const auto& opening : started)
      opening->abandon();
  };
  try {
    for (const std::string& pathOrUrl : pathsOrUrls)
      if (!pathOrUrl.empty())
        started.push_back(ImageOpening::start(pathOrUrl, wakeOnOpeningEnd()));
  } catch (...) {
    giveUp();
    throw;
  }
  if (started.empty())
    return;
  abandonOpenings();
  (keepShown ? replacement : openings) = started;
  try {
    render(!keepShown);
  } catch (...) {
    giveUp();
    openings.clear();
    replacement.clear();
    throw;
  }
}

int KalvoraViewer::openImageAndWait(const std::string& pathOrUrl, long ms) {
  if (openImage(pathOrUrl) < 0)
    return -1;
  const std::shared_ptr<ImageOpening> mine = openings.back();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    pollOpenings();
    if (std::find(openings.begin(), openings.end(), mine) == openings.end())
      break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      throw ETimeout(std::ostringstream()
                     << translate("Opening the image '%1' did not end within %2 ms.",
                                  {urlForDisplay(pathOrUrl), std::to_string(ms)}));
    // The first opening in line holds up the joining of all after it.
    openings.front()->waitForEnd(std::min<long>(static_cast<long>(left.count()), 100));
  }
  if (const std::exception_ptr failure = mine->getFailure())
    std::rethrow_exception(failure);
  return mine->joinedId;
}

int KalvoraViewer::pollOpenings() {
  // A host call below may run an event loop of its own (a message box) whose
  // ticks come back here; the outer call carries on with whatever has ended then.
  if (pollingOpenings)
    return 0;
  pollingOpenings = true;
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{pollingOpenings};
  int ended = 0;
  // Re-read at every step: a host call may close the images or open others.
  while (!openings.empty() && openings.front()->hasEnded()) {
    const std::shared_ptr<ImageOpening> opening = openings.front();
    openings.pop_front();
    ++ended;
    std::string failure;
    if (const std::exception_ptr failed = opening->getFailure())
      failure = failureText(failed);
    else
      opening->joinedId = joinImage(opening->takeImage());
    // The frame that showed "loading..." gives way to the images, or to what was
    // there before a failure.
    requestRedraw();
    eventHandler->openingEnded(opening->getUrl(), failure);
  }
  if (!replacement.empty() && std::all_of(replacement.begin(), replacement.end(),
                                          [](const std::shared_ptr<ImageOpening>& opening) {
                                            return opening->hasEnded();
                                          })) {
    ended += static_cast<int>(replacement.size());
    settleReplacement();
  }
  return ended;
}

void KalvoraViewer::joinEndedOpenings() {
  if (pollOpenings() > 0 && redrawRequested)
    internalHandler->refresh();
}

std::function<void()> KalvoraViewer::wakeOnOpeningEnd() {
  IInternalEventHandler* handler = internalHandler;
  return [handler] { handler->openingFinished(); };
}

void KalvoraViewer::settleReplacement() {
  std::deque<std::shared_ptr<ImageOpening>> set;
  set.swap(replacement);
  std::vector<std::pair<std::string, std::string>> reports;
  for (const auto& opening : set)
    if (const std::exception_ptr failed = opening->getFailure())
      reports.emplace_back(opening->getUrl(), failureText(failed));
  if (reports.empty()) {
    closeImages();
    // Joined whole before anyone hears of it: a host call below may close or open
    // images, and must find the set complete.
    for (const auto& opening : set) {
      opening->joinedId = joinImage(opening->takeImage());
      reports.emplace_back(opening->getUrl(), std::string());
    }
  }
  // The images of a failed set that did open are dropped here, unseen.
  set.clear();
  requestRedraw();
  for (const auto& report : reports)
    eventHandler->openingEnded(report.first, report.second);
}

int KalvoraViewer::joinImage(std::unique_ptr<IImage> image) {
  images.push_back(std::move(image));

  // The reference is the geometric mean of the images' chromaticities.
  for (int c = 0; c < 3; ++c) {
    double logSum = 0;
    for (const auto& image : images)
      logSum += std::log(image->getChromaticity()[c]);
    whiteBalanceReference[c] = std::exp(logSum / static_cast<double>(images.size()));
  }
  if (images.size() == 1) {
    makeCurrent(0);
  } else {
    // Even out colour and brightness between the images of a set.
    auto brightness = [](const IImage& image) {
      const double* a = image.getAverageColour();
      return (a[0] + a[1] + a[2]) / 3;
    };
    double darkest = brightness(*images[0]);
    for (const auto& image : images)
      darkest = std::min(darkest, brightness(*image));
    for (auto& image : images) {
      double* factors = image->getWhiteBalanceFactors();
      for (int c = 0; c < 3; ++c)
        factors[c] =
            image->getChromaticity()[c] / whiteBalanceReference[c] * brightness(*image) / darkest;
    }
  }
  if (!loader) {
    loader = std::make_unique<DemandLoader>();
    loader->setOnTerminate(new OnTerminateDemandLoader(this));
  }
  renderFailed = false;
  requestRedraw();
  setMode(images.size() == 1   ? ViewerMode::navigation
          : images.size() == 2 ? ViewerMode::lineMeasurement
                               : ViewerMode::angleMeasurement);
  eventHandler->imagesChanged(static_cast<int>(images.size()));
  return static_cast<int>(images.size()) - 1;
}

bool KalvoraViewer::abandonOpenings() {
  if (openings.empty() && replacement.empty())
    return false;
  std::deque<std::shared_ptr<ImageOpening>> leaving;
  leaving.swap(openings);
  leaving.insert(leaving.end(), replacement.begin(), replacement.end());
  replacement.clear();
  for (const auto& opening : leaving)
    opening->abandon();
  return true;
}

void KalvoraViewer::closeImages() {
  if (abandonOpenings())
    requestRedraw(); // the loading frame goes
  if (images.empty())
    return;
  // Reads waiting for a server end now, not when (or if) the server answers.
  for (const auto& image : images)
    image->getTileSource()->cancel();
  if (loader) {
    // Reads ended by cancelling, or left behind, are nothing to report.
    loader->setOnTerminate(nullptr);
    loader->terminate();
    loader->wait(-1);
  }
  clearBehaviors();
  clearConstraints();
  makeCurrent(-1);
  // The nodes withdraw from the loader as they go: it goes after them.
  images.clear();
  loader.reset();
  // Textures of evicted and dropped tiles still waiting to be recycled.
  textures->releaseFree();
  objects.clear();
  hoveredObjects.clear();
  requestRedraw();
  setMode(ViewerMode::none);
  eventHandler->imagesChanged(0);
}

void KalvoraViewer::selectImage(int id) {
  if (static_cast<unsigned>(id) >= images.size())
    throw Eyae(std::ostringstream() << translate(
                   "invalid image id '%1' in KalvoraViewer::selectImage", {std::to_string(id)}));
  makeCurrent(id);
  notifyViewChanged();
}

void KalvoraViewer::makeCurrent(int id) {
  drawnTiles.viewDrawn = false;
  currentImage = id >= 0 ? images[static_cast<std::size_t>(id)].get() : nullptr;
  currentImageId = id;
  view.setShownImage(currentImage);
  if (!currentImage)
    return;
  const ViewKind kind =
      dynamic_cast<Flat*>(currentImage) != nullptr ? ViewKind::flat : ViewKind::panorama;
  if (kind == viewKind)
    return;
  // A panorama's direction means nothing on a flat image and a flat image's pan
  // offset moves the eye out of a panorama's centre.
  const bool restart = viewKind != ViewKind::any;
  viewKind = kind;
  if (restart) {
    view.reset();
    if (mode != ViewerMode::none)
      installBehaviors();
  }
}

IImage* KalvoraViewer::getImage(int id) const {
  KALVORA_CHECK(0 <= id && id < static_cast<int>(images.size()), "KalvoraViewer::getImage");
  return images[static_cast<std::size_t>(id)].get();
}

std::string KalvoraViewer::getImageName(int id) const {
  KALVORA_CHECK(0 <= id && id < static_cast<int>(images.size()), "KalvoraViewer::getImageName");
  return images[static_cast<std::size_t>(id)]->getTileSource()->url;
}

// ---------------------------------------------------------------- objects

int KalvoraViewer::addIconHotspot(double u, double v, const std::string& iconFile,
                                  const std::string& selectedIconFile, int imageIndex) {
  return addObject(new IconHotspot(u, v, iconFile, selectedIconFile, renderer.get(), imageIndex));
}

int KalvoraViewer::addPointHotspot(const MeasurementPoint* point, const std::string& label) {
  return addObject(new PointHotspot(renderer.get(), *point, label));
}

int KalvoraViewer::addLineHotspot(const MeasurementLine* line, const std::string&,
                                  bool showLength) {
  return addObject(new LineHotspot(renderer.get(), *line, -1, showLength));
}

int KalvoraViewer::addLineHotspot(int pointId1, int pointId2, const std::string& label,
                                  bool showLength) {
  PointHotspot* first = objects.find<PointHotspot>(pointId1);
  PointHotspot* second = objects.find<PointHotspot>(pointId2);
  KALVORA_CHECK(first && second, "KalvoraViewer::addLineHotspot");
  const MeasurementLine line(first->point, second->point);
  return addLineHotspot(&line, label, showLength);
}

int KalvoraViewer::addObject(Object* object) {
  const int id = objects.add(std::unique_ptr<Object>(object));
  requestRedraw();
  return id;
}

void KalvoraViewer::removeObject(int id) {
  getObject(id);
  objects.remove(id);
  hoveredObjects.remove(id);
  requestRedraw();
}

Object* KalvoraViewer::getObject(int id) const {
  Object* object = objects.find(id);
  if (!object)
    throw Eyae(std::ostringstream() << translate(
                   "invalid object id '%1' in KalvoraViewer::getObject", {std::to_string(id)}));
  return object;
}

IconHotspot* KalvoraViewer::getTypedObjectChecked(int id) const {
  auto* icon = dynamic_cast<IconHotspot*>(getObject(id));
  KALVORA_CHECK(icon, "KalvoraViewer::getTypedObjectChecked");
  return icon;
}

void KalvoraViewer::setIconPosition(int id, double u, double v) {
  IconHotspot* icon = getTypedObjectChecked(id);
  icon->u = u;
  icon->v = v;
  requestRedraw();
}

void KalvoraViewer::setIconOffset(int id, double angle, double distance) {
  IconHotspot* icon = getTypedObjectChecked(id);
  icon->offsetAngle = angle;
  icon->offsetDistance = distance;
  requestRedraw();
}

void KalvoraViewer::selectIcon(int id) {
  getTypedObjectChecked(id)->selected = true;
  requestRedraw();
}

void KalvoraViewer::deselectIcon(int id) {
  getTypedObjectChecked(id)->selected = false;
  requestRedraw();
}

int KalvoraViewer::pickObjects(std::list<int>& ids) const {
  ids = objects.hitAt(lastX, lastY);
  return static_cast<int>(ids.size());
}

// ---------------------------------------------------------------- view

double KalvoraViewer::zoomToFov(double zoom) const {
  KALVORA_CHECK(currentImage && renderer, "KalvoraViewer::zoomToFov");
  return view.zoomToFov(zoom);
}

double KalvoraViewer::fovToZoom(double value) const {
  KALVORA_CHECK(currentImage && renderer, "KalvoraViewer::fovToZoom");
  return view.fovToZoom(value);
}

ImageCoordinates KalvoraViewer::pixelToImage(int x, int y) const {
  KALVORA_CHECK(currentImage, "KalvoraViewer::pixelToImage");
  return view.pixelToImage(x, y);
}

// ---------------------------------------------------------------- input

void KalvoraViewer::updateHover(ModifierState state) {
  std::list<int> hits;
  pickObjects(hits);
  if (hits != hoveredObjects) {
    hoveredObjects = hits;
    eventHandler->hoverChanged(lastX, lastY, (state & ~buttonBits) | buttons,
                               static_cast<int>(hoveredObjects.size()));
  }
}

bool KalvoraViewer::onMouseDown(int x, int y, int button, ModifierState state) {
  lastX = x;
  lastY = y;
  buttons |= static_cast<ModifierState>(button) & buttonBits;
  updateHover(state);
  // Ctrl-click sets measure points only in a stereo pair; with one image it would
  // do nothing, and say nothing.
  if (button == leftButton && (state & controlKey) != 0 && images.size() == 1 &&
      hoveredObjects.empty())
    showNotice(translate("Measuring needs the two images of a stereo pair."));
  if (offerToBehaviors([&](IBehavior& b) { return b.onMouseDown(x, y, button, state); }))
    return true;
  eventHandler->mouseButton(button, true, x, y, (state & ~buttonBits) | buttons,
                            static_cast<int>(hoveredObjects.size()));
  return false;
}

bool KalvoraViewer::onMouseUp(int x, int y, int button, ModifierState state) {
  lastX = x;
  lastY = y;
  buttons &= ~(static_cast<ModifierState>(button) & buttonBits);
  updateHover(state);
  if (offerToBehaviors([&](IBehavior& b) { return b.onMouseUp(x, y, button, state); }))
    return true;
  eventHandler->mouseButton(button, false, x, y, (state & ~buttonBits) | buttons,
                            static_cast<int>(hoveredObjects.size()));
  return false;
}

bool KalvoraViewer::onMouseMove(int x, int y, ModifierState state) {
  lastX = x;
  lastY = y;
  updateHover(state);
  if (offerToBehaviors([&](IBehavior& b) { return b.onMouseMove(x, y, state); }))
    return true;
  if (infoFlags != 0)
    requestRedraw();
  return false;
}

bool KalvoraViewer::onMouseWheel(int steps, int x, int y, ModifierState state) {
  lastX = x;
  lastY = y;
  return offerToBehaviors([&](IBehavior& b) { return b.onMouseWheel(steps, x, y, state); });
}

bool KalvoraViewer::onChar(char key, ModifierState state) {
  // The help panel turns its pages with or without images, and no behavior takes "p".
  if (showHelp && key == 'p') {
    helpPage = helpPage == std::numeric_limits<int>::max() ? 0 : helpPage + 1;
    requestRedraw();
    return true;
  }
  const bool handled = offerToBehaviors([&](IBehavior& b) { return b.onChar(key, state); });
  if (!handled && key == 'h' && behaviors.empty())
    showHelp = !showHelp;
  requestRedraw();
  return handled;
}

bool KalvoraViewer::onKeyDown(char key, ModifierState state) {
  const bool handled = offerToBehaviors([&](IBehavior& b) { return b.onKeyDown(key, state); });
  requestRedraw();
  return handled;
}

bool KalvoraViewer::onKeyUp(char key, ModifierState state) {
  const bool handled = offerToBehaviors([&](IBehavior& b) { return b.onKeyUp(key, state); });
  requestRedraw();
  return handled;
}

void KalvoraViewer::showNotice(const std::string& text) {
  notice = text;
  noticeStopwatch.restart();
  requestRedraw();
}

ViewerCursor KalvoraViewer::getCursor() const {
  for (const auto& behavior : behaviors)
    if (const ViewerCursor cursor = behavior->getCursor(); cursor != ViewerCursor::none)
      return cursor;
  return ViewerCursor::none;
}

// ---------------------------------------------------------------- behaviors and modes

void KalvoraViewer::pushBehavior(IBehavior* behavior) {
  behaviors.emplace_front(behavior);
  behavior->attach(this);
}

void KalvoraViewer::clearBehaviors() { behaviors.clear(); }

KalvoraViewer::IStereoMeasurement* KalvoraViewer::frontStereoMeasurement() const {
  return behaviors.empty() ? nullptr : dynamic_cast<IStereoMeasurement*>(behaviors.front().get());
}

void KalvoraViewer::setMode(ViewerMode newMode) {
  if (newMode == mode) {
    requestRedraw();
    return;
  }
  // Stereo measurement works on a pair; with any other number of images the mode
  // stays as it was.
  if ((newMode == ViewerMode::pointMeasurement || newMode == ViewerMode::lineMeasurement) &&
      images.size() != 2) {
    internalHandler->showError(translate("Stereo measurement needs exactly two open images."));
    return;
  }
  mode = newMode;
  installBehaviors();
}

void KalvoraViewer::installBehaviors() {
  // A stereo measurement in progress survives a change between the stereo modes.
  std::unique_ptr<IBehavior> kept;
  if (frontStereoMeasurement()) {
    kept = std::move(behaviors.front());
    behaviors.pop_front();
  }
  clearBehaviors();
  clearConstraints();
  if (currentImage)
    addConstraints(currentImage->getConstraints());
  const bool flat = viewKind == ViewKind::flat;
  // A flat image is always navigated as one: panorama navigation would turn the
  // view off its plane.
  auto navigation = [flat]() -> IBehavior* {
    return flat ? static_cast<IBehavior*>(new FlatBehavior) : new SphericalBehavior;
  };
  switch (mode) {
  case ViewerMode::navigation:
  case ViewerMode::angleMeasurement:
  case ViewerMode::pointMeasurement:
  case ViewerMode::lineMeasurement:
    pushBehavior(navigation());
    if (flat) {
      // The flat limits apply at once: the view looks straight at the plane and
      // shows as much of the image as fits.
      setPhi(getPhi());
      setTheta(getTheta());
      setFov(getFov());
    }
    pushBehavior(new MoveIconHotspotBehavior);
    if (mode != ViewerMode::navigation)
      if (IBehavior* measurement = makeMeasurementBehavior(mode))
        pushBehavior(measurement);
    break;
  case ViewerMode::none: break;
  }
  if (kept)
    if (IStereoMeasurement* taker = frontStereoMeasurement())
      taker->takeOverMeasurement(*dynamic_cast<IStereoMeasurement*>(kept.get()));
  kept.reset();
  requestRedraw();
}

// ---------------------------------------------------------------- stereo orientation

std::string KalvoraViewer::serializeImageOrientation() const {
  const IStereoMeasurement* stereo = frontStereoMeasurement();
  KALVORA_CHECK(stereo, "KalvoraViewer::serializeImageOrientation");
  IImage* lower = getImage(stereo->getLowerImageId());
  std::ostringstream text;
  guardedInsert(text, lower ? lower->getOrientation()[0] : 0.0);
  guardedInsert(text, " ");
  guardedInsert(text, stereo->getHeadingSampleCount());
  guardedInsert(text, " ");
  guardedInsert(text, static_cast<unsigned>(stereo->getUpperImageId()));
  guardedInsert(text, " ");
  guardedInsert(text, stereo->getLowerImageId());
  return text.str();
}

void KalvoraViewer::deserializeImageOrientation(const std::string& text) {
  IStereoMeasurement* stereo = frontStereoMeasurement();
  KALVORA_CHECK(stereo, "KalvoraViewer::deserializeImageOrientation");
  stereo->deserialize(text);
}
