"""What the program keeps in the user's configuration from one run to the next:
the window's size and place. Each test starts the program several times in one
home folder."""

import unittest

from guitest import FRAME_SIZE, SCREEN, GuiTestCase, wait_for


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

    def test_a_configuration_that_cannot_be_written_is_logged(self):
        with open(self.path("a-file"), "w"):
            pass
        viewer = self.start(environment={"XDG_CONFIG_HOME": self.path("a-file/config")})
        viewer.shown()
        viewer.assert_no_dialog_for(0.5)
        # Ends normally, with the failure among the log lines.
        viewer.close()
        self.assertIn("could not write the user configuration '%s'"
                      % self.path("a-file/config/KalvoraViewer.conf"), viewer.output())


if __name__ == "__main__":
    unittest.main()
