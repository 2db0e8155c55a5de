#include "viewer/KalvoraViewer.h"

#include "libutil/Exceptions.h"
#include "libutil/StringConversion.h"
#include "viewer/Behaviors.h"
#include "viewer/DemandLoader.h"
#include "viewer/Hotspots.h"
#include "viewer/Image.h"
#include "viewer/Measurement.h"
#include "viewer/Renderer.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <sstream>

// ---------------------------------------------------------------- host interfaces

KalvoraViewer::IStereoMeasurement::~IStereoMeasurement() = default;
KalvoraViewer::IEventHandler::~IEventHandler() = default;
void KalvoraViewer::IEventHandler::viewChanged() {}
void KalvoraViewer::IEventHandler::mouseButton(int, bool, int, int, ModifierState, int) {}
void KalvoraViewer::IEventHandler::hoverChanged(int, int, ModifierState, int) {}
void KalvoraViewer::IEventHandler::angleMeasured(AngleMeasurement) {}
void KalvoraViewer::IEventHandler::pointMeasured(const MeasurementPoint*) {}
void KalvoraViewer::IEventHandler::lineMeasured(const MeasurementLine*) {}
void KalvoraViewer::IEventHandler::imagesChanged(int) {}
void KalvoraViewer::IEventHandler::iconHotspotMoved(int, double, double, double, double) {}
KalvoraViewer::IInternalEventHandler::~IInternalEventHandler() = default;

void KalvoraViewer::OnTerminateDemandLoader::onTerminate(const IThread* thread) {
  if (thread->getState() == IThread::terminated)
    return;
  viewer->internalHandler->showError(thread->getMessage());
}

namespace {
// Used when the host gives no application handler: every slot does nothing.
KalvoraViewer::IEventHandler silentHost;
} // namespace

// ---------------------------------------------------------------- lifecycle

KalvoraViewer::KalvoraViewer(IInternalEventHandler* internalHandler, IRenderer* renderer,
                             IEventHandler* eventHandler)
    : renderer(renderer), internalHandler(internalHandler),
      eventHandler(eventHandler ? eventHandler : &silentHost) {
  tickStopwatch.start();
}

KalvoraViewer::~KalvoraViewer() {
  if (!images.empty())
    closeImages();
  objects.clear();
  behaviors.clear();
  renderer.reset();
}

void KalvoraViewer::resetView() {
  phi = 0;
  theta = halfPi;
  fov = halfPi - 1e-6;
  eye[0] = eye[1] = eye[2] = 0;
  renderer->init();
  renderer->setGamma(2.0f);
  renderer->setDesaturation(0.3f);
}

void KalvoraViewer::resize(unsigned width, unsigned height) {
  viewportWidth = width;
  viewportHeight = height;
  renderer->setViewport(width, height);
  setFov(fov);
  requestRedraw();
}

void KalvoraViewer::notifyViewChanged() {
  eventHandler->viewChanged();
  requestRedraw();
}

void KalvoraViewer::onTimer() {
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
  if (transition.elapsed < transition.duration) {
    transition.elapsed = std::min(transition.elapsed + dt, transition.duration);
    const double t = transition.elapsed / transition.duration;
    setPhi((1 - t) * transition.startPhi + t * transition.targetPhi);
    setTheta((1 - t) * transition.startTheta + t * transition.targetTheta);
    setFov((1 - t) * transition.startFov + t * transition.targetFov);
    notifyViewChanged();
    return false;
  }
  bool handled = false;
  for (auto& behavior : behaviors)
    if (behavior->onTimer(dt)) {
      handled = true;
      break;
    }
  if (!handled && loader && loader->takeRefreshNeeded())
    requestRedraw();
  return handled;
}

// ---------------------------------------------------------------- images

ITileLoader* KalvoraViewer::getTileLoader() { return loader.get(); }

int KalvoraViewer::openImage(const std::string& pathOrUrl) {
  if (pathOrUrl.empty())
    return -1;
  render(true);
  images.emplace_back(createImage(this, pathOrUrl));

  // The reference is the geometric mean of the images' chromaticities.
  for (int c = 0; c < 3; ++c) {
    double logSum = 0;
    for (const auto& image : images)
      logSum += std::log(image->getChromaticity()[c]);
    whiteBalanceReference[c] = std::exp(logSum / static_cast<double>(images.size()));
  }
  if (images.size() == 1) {
    currentImage = images[0].get();
    currentImageId = 0;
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
  setMode(images.size() == 1 ? 1 : images.size() == 2 ? 7 : 5);
  eventHandler->imagesChanged(static_cast<int>(images.size()));
  return static_cast<int>(images.size()) - 1;
}

void KalvoraViewer::closeImages() {
  if (images.empty())
    return;
  if (loader) {
    loader->terminate();
    loader->wait(-1);
    // Textures of evicted tiles still waiting to be recycled.
    while (RendererTexture* texture = loader->takeFreeTexture())
      renderer->freeTexture(texture);
    loader.reset();
  }
  clearBehaviors();
  clearConstraints();
  currentImage = nullptr;
  currentImageId = -1;
  images.clear();
  objects.clear();
  hoveredObjects.clear();
  requestRedraw();
  setMode(0);
  eventHandler->imagesChanged(0);
}

void KalvoraViewer::selectImage(int id) {
  if (static_cast<unsigned>(id) >= images.size())
    throw Eyae(std::ostringstream() << "invalid image id"
                                    << " '" << id << "' in "
                                    << "KalvoraViewer::selectImage");
  currentImage = images[static_cast<std::size_t>(id)].get();
  currentImageId = id;
  notifyViewChanged();
}

IImage* KalvoraViewer::getImage(int id) const {
  KALVORA_CHECK(0 <= id && id < static_cast<int>(images.size()), "KalvoraViewer::getImage");
  return images[static_cast<std::size_t>(id)].get();
}

std::string KalvoraViewer::getImageName(int id) const {
  KALVORA_CHECK(0 <= id && id < static_cast<int>(images.size()), "KalvoraViewer::getImageName");
  return images[static_cast<std::size_t>(id)]->getTileSource()->url;
}

double KalvoraViewer::getImageExtentX() const {
  return currentImage ? currentImage->getExtentX() : 0.0;
}

double KalvoraViewer::getImageExtentY() const {
  return currentImage ? currentImage->getExtentY() : 0.0;
}

// ---------------------------------------------------------------- objects

int KalvoraViewer::addIconHotspot(double u, double v, const std::string& iconFile,
                                  const std::string& selectedIconFile, int imageIndex) {
  return addObject(new IconHotspot(u, v, iconFile, selectedIconFile, renderer.get(), imageIndex));
}

int KalvoraViewer::addObject(Object* object) {
  std::unique_ptr<Object> owned(object);
  int id = 1;
  while (objects.count(id))
    ++id;
  owned->id = id;
  objects[id] = std::move(owned);
  requestRedraw();
  return id;
}

void KalvoraViewer::removeObject(int id) {
  getObject(id);
  objects.erase(id);
  hoveredObjects.remove(id);
  requestRedraw();
}

Object* KalvoraViewer::getObject(int id) const {
  auto found = objects.find(id);
  if (found == objects.end())
    throw Eyae(std::ostringstream() << "invalid object id"
                                    << " '" << id << "' in "
                                    << "KalvoraViewer::getObject");
  return found->second.get();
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
  ids.clear();
  for (const auto& entry : objects)
    if (entry.second->hitTest(lastX, lastY))
      ids.push_front(entry.first);
  return static_cast<int>(ids.size());
}

// ---------------------------------------------------------------- view

void KalvoraViewer::setPhi(double value) {
  for (IConstraints* c : constraints)
    value = c->constrainPhi(value);
  phi = value;
  notifyViewChanged();
}

void KalvoraViewer::setTheta(double value) {
  for (IConstraints* c : constraints)
    value = c->constrainTheta(value);
  theta = value;
  notifyViewChanged();
}

void KalvoraViewer::setFov(double value) {
  for (IConstraints* c : constraints)
    value = c->constrainFov(value);
  fov = value;
  // The limits of the position depend on the field of view.
  setX(eye[0]);
  setY(eye[1]);
  notifyViewChanged();
}

void KalvoraViewer::setX(double value) {
  for (IConstraints* c : constraints)
    value = c->constrainX(value);
  eye[0] = value;
  requestRedraw();
}

void KalvoraViewer::setY(double value) {
  for (IConstraints* c : constraints)
    value = c->constrainY(value);
  eye[1] = value;
  requestRedraw();
}

void KalvoraViewer::setZ(double value) {
  for (IConstraints* c : constraints)
    value = c->constrainZ(value);
  eye[2] = value;
  requestRedraw();
}

void KalvoraViewer::setFStop(double value) {
  for (IConstraints* c : constraints)
    value = c->constrainFStop(value);
  fStop = value;
  notifyViewChanged();
}

double KalvoraViewer::getMinFov() const {
  double value = 0;
  for (IConstraints* c : constraints)
    value = c->constrainFov(value);
  return value;
}

void KalvoraViewer::zoomIn(int steps, int x, int y) { zoomAt(fov / std::pow(1.1, steps), x, y); }

void KalvoraViewer::zoomOut(int steps, int x, int y) { zoomAt(fov * std::pow(1.1, steps), x, y); }

void KalvoraViewer::zoomAt(double newFov, int x, int y) {
  if (x != -1 && y != -1) {
    // Both unit length: the construction below works on the chord between them.
    const vec3 c = viewDirection();
    const vec3 p = normalise(pixelToDirection(x, y));
    const double alpha = std::acos(std::max(-1.0, std::min(1.0, dot(c, p))));
    // Only a pointer away from the centre moves the centre.
    if (alpha > 0) {
      const double beta = std::atan(std::tan(newFov / 2) * std::tan(alpha) / std::tan(fov / 2));
      const double gamma = alpha / 2;
      const double k = std::tan(beta - gamma) + std::tan(gamma);
      const vec3 centre = p + (c - p) * (k / (2 * std::tan(gamma)));
      setPhi(vectorToPhi(centre));
      setTheta(vectorToTheta(centre));
    }
  }
  setFov(newFov);
  notifyViewChanged();
}

void KalvoraViewer::increaseFStop(int steps) { setFStop(fStop + 0.5 * steps); }

void KalvoraViewer::decreaseFStop(int steps) { setFStop(fStop - 0.5 * steps); }

void KalvoraViewer::startTransition(double targetPhi, double targetTheta, double targetFov,
                                    double seconds) {
  transition.startPhi = phi;
  transition.startTheta = theta;
  transition.startFov = fov;
  if (targetPhi > phi + M_PI)
    targetPhi -= twoPi;
  else if (targetPhi < phi - M_PI)
    targetPhi += twoPi;
  transition.targetPhi = targetPhi;
  transition.targetTheta = targetTheta;
  transition.targetFov = targetFov;
  transition.duration = seconds;
  transition.elapsed = 0;
}

double KalvoraViewer::zoomToFov(double zoom) const {
  KALVORA_CHECK(currentImage && renderer, "KalvoraViewer::zoomToFov");
  unsigned w = 0, h = 0;
  renderer->getViewport(w, h);
  return currentImage->zoomToFov(zoom, w, h);
}

double KalvoraViewer::fovToZoom(double value) const {
  KALVORA_CHECK(currentImage && renderer, "KalvoraViewer::fovToZoom");
  unsigned w = 0, h = 0;
  renderer->getViewport(w, h);
  return currentImage->fovToZoom(value, w, h);
}

vec3 KalvoraViewer::viewDirection() const { return vec3(sphericalToVector(phi, theta, 1)); }

vec3 KalvoraViewer::viewUp() const { return vec3(sphericalToVector(phi, theta - halfPi, 1)); }

vec3 KalvoraViewer::pixelToDirection(int x, int y) const {
  const double w = viewportWidth, h = viewportHeight;
  // A window not laid out yet has no pixels: every pointer is at the view's centre.
  if (w <= 0 || h <= 0)
    return rotateByAngles(vec3(phi, halfPi - theta, 0), vec3(0, 0, 1));
  const vec3 onScreen(std::tan(horizontalFov(fov, w, h) / 2) * (2 * x / w - 1),
                      std::tan(verticalFov(fov, w, h) / 2) * (1 - 2 * y / h), 1);
  return rotateByAngles(vec3(phi, halfPi - theta, 0), onScreen);
}

ImageCoordinates KalvoraViewer::pixelToImage(int x, int y) const {
  KALVORA_CHECK(currentImage, "KalvoraViewer::pixelToImage");
  const double* o = currentImage->getOrientation();
  const vec3 direction = rotateByAngles(vec3(o[0], o[1], o[2]), pixelToDirection(x, y));
  return currentImage->getGeometry().rayToImage(pointxyz<double>(eye[0], eye[1], eye[2]),
                                                normalise(direction).toPoint());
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
  for (auto& behavior : behaviors)
    if (behavior->onMouseDown(x, y, button, state))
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
  for (auto& behavior : behaviors)
    if (behavior->onMouseUp(x, y, button, state))
      return true;
  eventHandler->mouseButton(button, false, x, y, (state & ~buttonBits) | buttons,
                            static_cast<int>(hoveredObjects.size()));
  return false;
}

bool KalvoraViewer::onMouseMove(int x, int y, ModifierState state) {
  lastX = x;
  lastY = y;
  updateHover(state);
  for (auto& behavior : behaviors)
    if (behavior->onMouseMove(x, y, state))
      return true;
  if (infoFlags != 0)
    requestRedraw();
  return false;
}

bool KalvoraViewer::onMouseWheel(int steps, int x, int y, ModifierState state) {
  lastX = x;
  lastY = y;
  for (auto& behavior : behaviors)
    if (behavior->onMouseWheel(steps, x, y, state))
      return true;
  return false;
}

bool KalvoraViewer::onChar(char key, ModifierState state) {
  bool handled = false;
  // A key may close the images and with them the behaviors: stop at once after it.
  for (auto& behavior : behaviors)
    if (behavior->onChar(key, state)) {
      handled = true;
      break;
    }
  if (!handled && key == 'h' && behaviors.empty())
    showHelp = !showHelp;
  requestRedraw();
  return handled;
}

bool KalvoraViewer::onKeyDown(char key, ModifierState state) {
  bool handled = false;
  for (auto& behavior : behaviors)
    if (behavior->onKeyDown(key, state)) {
      handled = true;
      break;
    }
  requestRedraw();
  return handled;
}

bool KalvoraViewer::onKeyUp(char key, ModifierState state) {
  bool handled = false;
  for (auto& behavior : behaviors)
    if (behavior->onKeyUp(key, state)) {
      handled = true;
      break;
    }
  requestRedraw();
  return handled;
}

int KalvoraViewer::getCursorId() const {
  for (const auto& behavior : behaviors)
    if (const int id = behavior->getCursorId())
      return id;
  return 0;
}

// ---------------------------------------------------------------- behaviors and modes

void KalvoraViewer::pushBehavior(IBehavior* behavior) {
  behaviors.emplace_front(behavior);
  behavior->attach(this);
}

void KalvoraViewer::clearBehaviors() { behaviors.clear(); }

void KalvoraViewer::addConstraints(IConstraints* c) {
  constraints.push_front(c);
  c->setViewer(this);
}

void KalvoraViewer::clearConstraints() { constraints.clear(); }

KalvoraViewer::IStereoMeasurement* KalvoraViewer::frontStereoMeasurement() const {
  return behaviors.empty() ? nullptr : dynamic_cast<IStereoMeasurement*>(behaviors.front().get());
}

void KalvoraViewer::setMode(int newMode) {
  if (newMode == mode) {
    requestRedraw();
    return;
  }
  // A stereo measurement in progress survives a change between the stereo modes.
  std::unique_ptr<IBehavior> kept;
  if (frontStereoMeasurement()) {
    kept = std::move(behaviors.front());
    behaviors.pop_front();
  }
  mode = newMode;
  clearBehaviors();
  clearConstraints();
  if (currentImage)
    addConstraints(currentImage->getConstraints());
  const bool flat = currentImage && dynamic_cast<Flat*>(currentImage) != nullptr;
  switch (mode) {
  case 1:
    if (flat) {
      pushBehavior(new FlatBehavior);
      setFov(fov); // the flat limits apply at once
    } else {
      pushBehavior(new SphericalBehavior);
    }
    pushBehavior(new MoveIconHotspotBehavior);
    break;
  case 5:
  case 6:
  case 7:
    pushBehavior(new SphericalBehavior);
    pushBehavior(new MoveIconHotspotBehavior);
    if (IBehavior* measurement = makeMeasurementBehavior(mode))
      pushBehavior(measurement);
    break;
  default: break;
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
  std::istringstream in(text);
  double heading = 0;
  unsigned samples = 0, upper = 0;
  int lower = 0;
  in >> heading >> samples >> upper >> lower;
  KALVORA_CHECK(!in.fail(), "DefaultStereoPointMeasurementBehavior::deserialize");
  IImage* lowerImage = getImage(lower);
  stereo->setOrientationState(samples, static_cast<int>(upper), lower);
  lowerImage->getOrientation()[0] = heading;
  lowerImage->getPosition()[1] = -stereo->getBaseDistance();
  std::cout << heading << " " << samples << " " << upper << " " << lower << std::endl;
}
