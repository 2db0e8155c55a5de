"""Saving the view as a picture from the window: `e` or the context menu, a file
dialog, a wait for the view's tiles that Escape gives up, and a PNG, JPEG or TIFF
file that shows what the window shows. The pictures are read back with
ImageMagick, not with the library that wrote them."""

import os
import subprocess
import unittest

from guitest import GuiTestCase, Image, brightness, mark_colour, wait_for
from test_stalled import StallingServer, start_stalled

CONVERT = "/usr/bin/convert"
DIALOG = "Save view as picture..."


def read_picture(path):
    """The picture's pixels as an Image, decoded by ImageMagick."""
    ppm = subprocess.run([CONVERT, path, "-strip", "-depth", "8", "ppm:-"], check=True,
                         capture_output=True).stdout
    return Image(ppm)


def mean_difference(a, b):
    """The mean of the absolute differences of every channel of every pixel."""
    return sum(abs(x - y) for x, y in zip(a.pixels, b.pixels)) / len(a.pixels)


class SavePicture(GuiTestCase):
    def save_picture(self, viewer, path, how="key"):
        """`e` (or the menu entry below the measurements' one), then the file's
        name in the dialog."""
        if how == "key":
            viewer.key("e")
        else:
            viewer.click(3, 20, 20)
            viewer.wait_for_dialog("the context menu")
            # Open, Open URL and Save view; saving measurements is disabled
            # without a stereo pair.
            viewer._xdotool("key", "--delay", 50, "Down", "Down", "Down", "Return")
        return viewer.name_file(DIALOG, path)

    def test_each_format_holds_what_the_window_shows(self):
        viewer = self.start()
        shown = viewer.shown()
        for name, how in (("view.png", "key"), ("view.jpg", "menu"), ("view.TIFF", "key")):
            with self.subTest(name):
                if name == "view.TIFF":
                    # With the information panel, drawn over the view.
                    viewer.key("i")
                    viewer.settled(changed_from=shown)
                path = self.path(name)
                self.save_picture(viewer, path, how)
                wait_for(lambda: os.path.exists(path), "the picture " + name)
                viewer.wait_until_no_dialog("the dialog to close")
                picture = read_picture(path)
                self.assertEqual((picture.width, picture.height), (shown.width, shown.height))
                self.assertEqual(mark_colour(picture.centre()), "red", picture.centre())
                # The window's own screenshot, overlays (the footer's text) and all;
                # JPEG alone may differ a little.
                difference = mean_difference(picture, viewer.screenshot())
                print("%s: mean difference %.3f" % (name, difference))
                self.assertLess(difference, 3.0 if name.endswith(".jpg") else 0.5)
        # Nothing but the pictures: no temporary file stays beside them.
        self.assertEqual(sorted(n for n in os.listdir(self.folder) if n.startswith("view")),
                         ["view.TIFF", "view.jpg", "view.png"])
        viewer.close()

    def test_an_existing_file_is_replaced_only_on_yes(self):
        viewer = self.start()
        viewer.shown()
        path = self.path("view.png")
        with open(path, "w") as f:
            f.write("kept\n")
        self.save_picture(viewer, path)
        question = wait_for(lambda: [w for w in viewer.dialogs() if viewer.name(w) != DIALOG],
                            "the overwrite question")[0]
        viewer.dismiss(question, "Escape")
        viewer.dismiss(viewer.wait_for_dialog("the picture dialog"), "Escape")
        viewer.assert_no_dialog_for(1.0)
        with open(path) as f:
            self.assertEqual(f.read(), "kept\n")
        viewer.close()

    def test_escape_gives_up_a_picture_still_waiting_for_its_tiles(self):
        # A tile folder whose server never answers: the view never loads.
        server = StallingServer(None)
        self.addCleanup(server.stop)
        viewer = start_stalled(self, server.url("/pano/"), lambda: server.request_count() > 0,
                               "the viewer's request")
        before = viewer.settled()
        path = self.path("never.png")
        self.save_picture(viewer, path)
        viewer.wait_until_no_dialog("the dialog to close")
        # The progress line stands below the middle while the window waits, and
        # the window still answers.
        waiting = viewer.settled(changed_from=before)
        self.assertFalse(os.path.exists(path))
        viewer.key("Escape")
        viewer.wait_for_picture(lambda shot: (shot.pixels == before.pixels, "the line still shown"),
                                "the progress line to go", changed_from=waiting)
        viewer.assert_no_dialog_for(1.0)
        self.assertEqual([n for n in os.listdir(self.folder) if "never" in n], [])
        viewer.assert_running()
        viewer.kill()  # the opening never ends; leaving is another test's concern

    def test_an_unwritable_file_is_reported_and_nothing_is_left(self):
        viewer = self.start()
        viewer.shown()
        # No file can be made in /proc, not even by root.
        self.save_picture(viewer, "/proc/view.png")
        box = wait_for(lambda: [w for w in viewer.dialogs() if viewer.name(w) != DIALOG],
                       "the error box")[0]
        viewer.dismiss(box)
        viewer.wait_until_no_dialog("the boxes to close")
        self.assertFalse(os.path.exists("/proc/view.png"))
        # A name of no known picture kind is refused the same way.
        self.save_picture(viewer, self.path("view.bmp"))
        box = wait_for(lambda: [w for w in viewer.dialogs() if viewer.name(w) != DIALOG],
                       "the error box for '.bmp'")[0]
        viewer.dismiss(box)
        viewer.wait_until_no_dialog("the boxes to close")
        self.assertEqual([n for n in os.listdir(self.folder) if n.startswith("view")], [])
        viewer.close()


if __name__ == "__main__":
    unittest.main()
