/*
 * Ignores every notification, so the viewer can call a slot whether or not the host cares. The
 * measurement pointers are not read here, so null does no harm.
 */
#include "viewer/IEventHandler.h"

IEventHandler::~IEventHandler() = default;
void IEventHandler::viewChanged() {}
void IEventHandler::mouseButton(int, bool, int, int, ModifierState, int) {}
void IEventHandler::hoverChanged(int, int, ModifierState, int) {}
void IEventHandler::angleMeasured(AngleMeasurement) {}
void IEventHandler::pointMeasured(const MeasurementPoint*) {}
void IEventHandler::lineMeasured(const MeasurementLine*) {}
void IEventHandler::imagesChanged(int) {}
void IEventHandler::iconHotspotMoved(int, double, double, double, double) {}
void IEventHandler::openingEnded(const std::string&, const std::string&) {}
