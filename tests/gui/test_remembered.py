"""What the program keeps in the user's configuration from one run to the next:
the window's size and place, and the wish not to see the reduced-quality notice
again (runs where OpenGL lacks its shader path and Direct3D is missing, so OpenGL
draws on its CPU path). Each test starts the program several times in one home
folder."""

import os
import unittest

from guitest import FRAME_SIZE, SCREEN, WITHOUT_SHADER_PATH, GuiTestCase, wait_for


def notice_or_image(viewer):
    """The notice's window when it comes, else None once the image has opened:
    the program opens its images only after the notice has gone."""
    wait_for(lambda: viewer.dialogs() or viewer.title() != "KalvoraViewer",
             "the notice or the opened image")
    dialogs = viewer.dialogs()
    return dialogs[0] if dialogs else None


class Remembered(GuiTestCase):
    def test_size_and_place_but_not_full_screen(self):
        viewer = self.start()
        viewer.shown()
        self.assertEqual(viewer.geometry(), FRAME_SIZE, "the size of a first run")
        viewer.place(40, 60, 620, 430)
        viewer.close()

        viewer = self.start()
        viewer.shown()
        self.assertEqual(viewer.placement(), (40, 60, 620, 430))
        # Changed once more, then ended in full screen: the size it had before
        # full screen is the one remembered.
        viewer.place(40, 60, 580, 450)
        viewer.key("f")
        wait_for(lambda: viewer.geometry()[0] >= SCREEN[0] and viewer.geometry()[1] >= SCREEN[1],
                 "full screen")
        viewer.close()

        viewer = self.start()
        viewer.shown()
        self.assertEqual(viewer.placement(), (40, 60, 580, 450))
        viewer.close()

    def test_the_notice_stays_away_once_ticked(self):
        # Dismissed without ticking "Do not show this again": it comes back.
        for run in ("first run", "after dismissing it"):
            viewer = self.start(environment=WITHOUT_SHADER_PATH)
            notice = notice_or_image(viewer)
            self.assertIsNotNone(notice, "no notice on the %s" % run)
            if run == "after dismissing it":
                viewer._xdotool("windowfocus", "--sync", notice)
                viewer._xdotool("key", "alt+d")  # the box's mnemonic
            viewer.dismiss(notice)
            viewer.close()

        viewer = self.start(environment=WITHOUT_SHADER_PATH)
        self.assertIsNone(notice_or_image(viewer), "the notice came back after ticking the box")
        viewer.assert_no_dialog_for(1.0)
        self.assertTrue(os.path.isfile(self.path("home/.config/KalvoraViewer.conf")))
        viewer.close()

    def test_a_configuration_that_cannot_be_written_is_logged(self):
        with open(self.path("a-file"), "w"):
            pass
        viewer = self.start(environment=dict(WITHOUT_SHADER_PATH,
                                             XDG_CONFIG_HOME=self.path("a-file/config")))
        notice = notice_or_image(viewer)
        viewer._xdotool("windowfocus", "--sync", notice)
        viewer._xdotool("key", "alt+d")
        viewer.dismiss(notice)
        viewer.shown()
        viewer.assert_no_dialog_for(0.5)
        # Ends normally, with the failure among the log lines.
        viewer.close()
        self.assertIn("could not write the user configuration '%s'"
                      % self.path("a-file/config/KalvoraViewer.conf"), viewer.output())


if __name__ == "__main__":
    unittest.main()
