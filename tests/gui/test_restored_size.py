"""The picture fills the window from the start, also when the window comes back
at the size remembered from the last run: with either renderer, on a bare X
server and under a window manager. Judged by the screenshot's covered area: the
window's geometry was right even when the picture stayed in a corner."""

import os
import shutil
import tempfile
import unittest

from guitest import WINDOW_MANAGER, GuiTestCase, WindowManager, mark_centres, wait_for
from test_direct3d import DIRECT3D_LINE, OPENGL_LINE

# The size saved by the first run; unlike the first run's, it must be restored.
SAVED_PLACE = (40, 60, 620, 430)
# Runs with the remembered size after the one that saved it: a window that kept
# its first size came back in most of them, not in all.
RESTARTS = 3

# What GTK paints where nothing is drawn: the default theme's window background
# (#f6f5f4). The sample panorama has no such colour; its sun's halo is bluish.
BACKGROUND = (246, 245, 244)
STEP = 2  # screenshots are judged on every other pixel in each direction

RENDERERS = {
    "opengl": {"options": {"environment": {"KALVORA_RENDERER": "opengl"}},
               "line": OPENGL_LINE},
    # With the library there, no notice of reduced performance.
    "d3d9": {"options": {"environment": {"KALVORA_RENDERER": "d3d9"}, "direct3d": True,
                         "dismiss_notice": False},
             "line": DIRECT3D_LINE},
}


def is_background(rgb):
    return all(abs(c - b) <= 4 for c, b in zip(rgb, BACKGROUND))


def covered(shot):
    """The bounding box (x0, y0, x1, y1) of the sampled pixels the program drew,
    and the share of sampled pixels left as background."""
    x0 = y0 = None
    x1 = y1 = -1
    bare = total = 0
    for y in range(0, shot.height, STEP):
        for x in range(0, shot.width, STEP):
            total += 1
            if is_background(shot.pixel(x, y)):
                bare += 1
                continue
            x0 = x if x0 is None else min(x0, x)
            y0 = y if y0 is None else min(y0, y)
            x1, y1 = max(x1, x), max(y1, y)
    return (x0, y0, x1, y1), bare / total


def fills_the_window(shot):
    box, bare = covered(shot)
    # The drawn area reaches every edge of the window (to within the sampling),
    # and hardly any pixel inside it is background.
    reaches = (box[0] is not None and box[0] < STEP and box[1] < STEP
               and box[2] >= shot.width - 1 - STEP and box[3] >= shot.height - 1 - STEP)
    return (reaches and bare < 0.01,
            "drawn within %s of a %dx%d window, %.1f %% background"
            % (box, shot.width, shot.height, 100 * bare))


class RestoredSize:
    """Starts with a size to remember, then with the remembered size, for each
    renderer; a mixin for the X servers below."""

    def start_with(self, renderer):
        viewer = self.start(**RENDERERS[renderer]["options"])
        # The renderer is made with the window, before the frame shows.
        self.assertIn(RENDERERS[renderer]["line"], viewer.output())
        return viewer

    def assert_fills(self, viewer, what):
        wait_for(lambda: viewer.title() not in ("", "KalvoraViewer"), "an image to open")
        return viewer.wait_for_picture(fills_the_window,
                                       "the picture of %s filling the window" % what)

    def check_starts(self, renderer):
        viewer = self.start_with(renderer)
        self.assert_fills(viewer, "the first run")
        first_size = viewer.geometry()
        viewer.place(*SAVED_PLACE)
        viewer.close()
        for run in range(1, RESTARTS + 1):
            viewer = self.start_with(renderer)
            # A window manager may add its frame to the size; the size differs
            # from the first run's either way.
            self.assertNotEqual(viewer.geometry(), first_size,
                                "restart %d did not bring back the remembered size" % run)
            shown = self.assert_fills(viewer, "restart %d at the remembered size" % run)
            if run == 1:
                self.assert_as_after_resizing_by_hand(viewer, shown)
            viewer.close()

    def assert_as_after_resizing_by_hand(self, viewer, shown):
        """A picture that covers the window could still be one drawn for another
        size and stretched: it must be the one a resize by hand brings."""
        x, y, width, height = viewer.placement()
        viewer.place(x, y, width - 40, height - 30)
        viewer.place(x, y, width, height)
        resized = viewer.settled()
        self.assertEqual((resized.width, resized.height), (shown.width, shown.height))
        marks, expected = mark_centres(shown), mark_centres(resized)
        self.assertEqual(sorted(marks), sorted(expected), "the marks in view")
        for colour, (mark_x, mark_y) in expected.items():
            self.assertAlmostEqual(marks[colour][0], mark_x, delta=1.5, msg=colour)
            self.assertAlmostEqual(marks[colour][1], mark_y, delta=1.5, msg=colour)

    def test_opengl(self):
        self.check_starts("opengl")

    def test_direct3d(self):
        self.check_starts("d3d9")


class OnBareServer(RestoredSize, GuiTestCase):
    """Xvfb alone: windows are mapped at once, at the size the program asks for."""


class UnderWindowManager(RestoredSize, GuiTestCase):
    """A window manager that frames, places and sizes the windows, on an X server
    of its own: one that has ended leaves a stale check window named on the root
    window, and the program would start in that other situation."""

    @classmethod
    def setUpClass(cls):
        if not os.access(WINDOW_MANAGER, os.X_OK):
            raise unittest.SkipTest("the window manager %s is not installed "
                                    "(scripts/install-deps test installs it)" % WINDOW_MANAGER)
        super().setUpClass()
        cls.manager_folder = tempfile.mkdtemp(prefix="kalvora-window-manager-")
        try:
            cls.manager = WindowManager(cls.display, cls.manager_folder)
        except BaseException:
            shutil.rmtree(cls.manager_folder, ignore_errors=True)
            super().tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        try:
            cls.manager.stop()
        finally:
            shutil.rmtree(cls.manager_folder, ignore_errors=True)
            super().tearDownClass()


if __name__ == "__main__":
    unittest.main()
