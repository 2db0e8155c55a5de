/*
 * Supplies defaults that report each event as not handled, so that it passes on to the next
 * behavior.
 */
#include "viewer/IBehavior.h"

IBehavior::~IBehavior() = default;
bool IBehavior::onMouseDown(int, int, int&, ModifierState) { return false; }
bool IBehavior::onMouseUp(int, int, int&, ModifierState) { return false; }
bool IBehavior::onMouseMove(int, int, ModifierState) { return false; }
bool IBehavior::onMouseWheel(int, int, int, ModifierState) { return false; }
bool IBehavior::onChar(char, ModifierState) { return false; }
bool IBehavior::onKeyDown(char, ModifierState) { return false; }
bool IBehavior::onKeyUp(char, ModifierState) { return false; }
bool IBehavior::onTimer(double) { return false; }
bool IBehavior::draw(IRenderer&) { return false; }
// `viewer` is null until this runs; an override that relies on it must call this version.
void IBehavior::attach(KalvoraViewer* newViewer) { viewer = newViewer; }
ViewerCursor IBehavior::getCursor() { return ViewerCursor::none; }
