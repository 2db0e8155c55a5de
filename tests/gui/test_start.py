"""Start-up: the command line, images that cannot be opened, the open dialog, the
German catalog, and an error that ends the tile loader on its own thread."""

import contextlib
import ctypes
import os
import subprocess
import time
import unittest

from guitest import (PROGRAM, GuiTestCase, brightness, make_image, mark_colour, wait_for,
                     xlib_connection)

OPEN_TITLE = "Choose one or two images to open..."
GERMAN_OPEN_TITLE = "Wählen Sie ein oder zwei Bilder zum Öffnen..."


def require_german_locale(test):
    """The C library takes LANG=de_DE.UTF-8 only once the locale is generated."""
    listed = subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout.split()
    if "de_DE.utf8" not in listed:
        test.skipTest("no German locale on this system (scripts/install-deps test generates it)")


class CommandLine(unittest.TestCase):
    """Answers that need no display."""

    def run_program(self, *args, lang="C.UTF-8"):
        env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
        env.update(LANG=lang, LC_ALL=lang, LANGUAGE="")
        return subprocess.run([PROGRAM] + list(args), env=env, capture_output=True, text=True,
                              timeout=60)

    def test_version_help_and_unknown_options(self):
        if not PROGRAM:
            self.skipTest("KALVORA_PROGRAM is not set")
        version = self.run_program("--version")
        self.assertEqual((version.returncode, version.stdout), (0, "KalvoraViewer 0.1.0\n"))
        helped = self.run_program("--help")
        self.assertEqual(helped.returncode, 0)
        self.assertTrue(helped.stdout.startswith("Usage: KalvoraViewer [IMAGE]..."))
        unknown = self.run_program("--frobnicate")
        self.assertEqual(unknown.returncode, 2)
        self.assertIn("unknown option '--frobnicate'", unknown.stderr)

    def test_help_in_german(self):
        if not PROGRAM:
            self.skipTest("KALVORA_PROGRAM is not set")
        require_german_locale(self)
        helped = self.run_program("--help", lang="de_DE.UTF-8")
        self.assertEqual(helped.returncode, 0)
        self.assertTrue(helped.stdout.startswith("Aufruf: KalvoraViewer [BILD]..."),
                        helped.stdout)


class StartUp(GuiTestCase):
    def open_dialog(self, viewer, title):
        return wait_for(lambda: [w for w in viewer.dialogs() if viewer.name(w) == title],
                        "the open dialog '%s'" % title)[0]

    def test_missing_file_gives_one_error_then_the_open_dialog(self):
        viewer = self.start(self.path("missing.exr"))
        error = viewer.wait_for_dialog("the error box")
        self.assertEqual(viewer.dialogs(), [error], "one box only")
        self.assertEqual(viewer.name(error), "")
        viewer.dismiss(error)
        dialog = self.open_dialog(viewer, OPEN_TITLE)
        self.assertEqual(viewer.dialogs(), [dialog])
        viewer.dismiss(dialog, "Escape")
        viewer.assert_no_dialog_for(1.0)
        self.assertEqual(viewer.title(), "KalvoraViewer")
        viewer.close()

    def test_an_idle_window_without_images_costs_no_cpu(self):
        # Drawing 50 frames a second in software costs a large part of a core; the
        # timer's ticks alone cost well under a percent.
        viewer = self.start(self.path("missing.exr"))
        viewer.dismiss(viewer.wait_for_dialog("the error box"))
        viewer.dismiss(self.open_dialog(viewer, OPEN_TITLE), "Escape")
        viewer.assert_no_dialog_for(1.0)
        self.assertLess(viewer.idle_cpu(), 0.03, "after cancelling the open dialog")
        viewer.close()

        viewer = self.start()
        viewer.shown()
        viewer.key("c")
        wait_for(lambda: viewer.title() == "KalvoraViewer", "the images to close")
        viewer.assert_no_dialog_for(1.0)
        self.assertLess(viewer.idle_cpu(), 0.03, "after closing the images")
        viewer.close()

    def test_open_dialog_opens_the_typed_image(self):
        image = make_image(self.path("typed.exr"), "--flat", "0.2,0.2,0.2", "--face-size", "512",
                           "--tile-size", "256")
        viewer = self.start(self.path("missing.exr"))
        viewer.dismiss(viewer.wait_for_dialog("the error box"))
        dialog = self.open_dialog(viewer, OPEN_TITLE)
        viewer._xdotool("windowfocus", "--sync", dialog)
        # A leading "/" opens the chooser's location field.
        viewer._xdotool("type", "--delay", 20, image)
        # The chooser completes a typed path a moment later; a Return that comes
        # sooner is lost.
        time.sleep(1)
        viewer._xdotool("key", "Return")
        wait_for(lambda: viewer.title() == image, "the chosen image's name as title")
        viewer.assert_no_dialog_for(0.5)
        viewer.close()

    def test_a_typo_in_open_image_url_keeps_the_images_shown(self):
        image = make_image(self.path("shown.exr"), "--flat", "0.5,0.5,0.5", "--face-size", "512",
                           "--tile-size", "256")
        viewer = self.start(image)
        wait_for(lambda: viewer.title() == image, "the image's name as title")

        def centre_of(shot):
            return shot.pixel(shot.width // 2, shot.height // 2)

        # A steady picture may still be the window's blank background on a slow
        # machine: the image is grey, neither blank white nor black.
        before = viewer.wait_for_picture(
            lambda shot: (40 < brightness(centre_of(shot)) < 250, "centre %s" % (centre_of(shot),)),
            "the grey image drawn")
        viewer.key("l")
        dialog = viewer.wait_for_dialog("the URL dialog")
        self.assertEqual(viewer.name(dialog), "Open image URL")
        viewer._xdotool("windowfocus", "--sync", dialog)
        viewer._xdotool("type", "--delay", 20, "/nonexistent.exr")
        viewer._xdotool("key", "Return")
        error = wait_for(lambda: [w for w in viewer.dialogs() if w != dialog], "the error box")[0]
        viewer.dismiss(error)
        viewer.wait_until_no_dialog()
        # The image is still there: not a black window.
        self.assertEqual(viewer.title(), image)
        shot = viewer.settled()
        self.assertEqual(centre_of(shot), centre_of(before))
        viewer.close()

    def test_german_labels(self):
        require_german_locale(self)
        viewer = self.start(self.path("missing.exr"), lang="de_DE.UTF-8")
        viewer.dismiss(viewer.wait_for_dialog("the error box"))
        dialog = self.open_dialog(viewer, GERMAN_OPEN_TITLE)
        viewer.dismiss(dialog, "Escape")
        self.assertIn("using language 'de_DE'", viewer.output())
        viewer.close()

    def test_error_boxes_speak_german(self):
        # Each detail is a text of its own in the catalog, inside the long-translated
        # "Error opening image": an untranslated one would show up in English here.
        require_german_locale(self)
        huge = "99999999999999999999"
        cases = (
            ("odbc://dsn/table/" + huge,
             "Die URL 'odbc://dsn/table/%s' kann nicht gelesen werden: Die Bildnummer %s ist "
             "größer als 9223372036854775807." % (huge, huge)),
            ("https://127.0.0.1:9/tiles/",
             "Fehler beim Öffnen des Ordners 'https://127.0.0.1:9/tiles/': Ordner auf einem "
             "Webserver werden nur über http: gelesen, nicht über https:."),
        )
        for url, detail in cases:
            with self.subTest(url):
                viewer = self.start(url, lang="de_DE.UTF-8")
                box = viewer.wait_for_dialog("the error box")
                # What the box says is logged as it opens.
                expected = "ERROR: Fehler beim Öffnen des Bildes '%s' zum Lesen: %s" % (url, detail)
                lines = [line for line in viewer.output().splitlines() if " ERROR: " in line]
                self.assertEqual(len(lines), 1, viewer.output())
                self.assertTrue(lines[0].endswith(expected), lines[0])
                viewer.dismiss(box)
                viewer.dismiss(self.open_dialog(viewer, GERMAN_OPEN_TITLE), "Escape")
                viewer.close()

    def test_unavailable_direct3d_request_is_reported_and_opengl_draws(self):
        viewer = self.start(environment={"KALVORA_RENDERER": "d3d9"}, boxes_before_frame=1)
        self.assertEqual(viewer.early_boxes, [""])
        # Two equal screenshots can come before the first frame on a loaded machine.
        wait_for(lambda: mark_colour(viewer.shown().centre()) == "red",
                 "the red mark ahead, drawn by OpenGL")
        viewer.assert_no_dialog_for(0.5)
        viewer.close()

    def test_a_loader_failure_is_shown_once_and_the_viewer_keeps_running(self):
        image = make_image(self.path("big.exr"), "--flat", "0.2,0.2,0.2", "--face-size", "4096",
                           "--tile-size", "256")
        viewer = self.start(image)
        wait_for(lambda: viewer.title() == image, "the image to open")
        viewer.shown()
        # The open file loses its tiles: the finer levels a zoom asks for fail to
        # load, which ends the loader thread with a message.
        with open(image, "r+b") as stream:
            stream.truncate(4096)
        viewer.key("plus", repeat=25)
        error = viewer.wait_for_dialog("the loader's error box")
        viewer.dismiss(error)
        viewer.key("plus")
        viewer.assert_no_dialog_for(2.0)
        viewer.close()

    def test_a_window_manager_that_died_leaves_nothing_in_the_way(self):
        # A window manager ended by a crash or a kill leaves its check property on
        # the root window, naming a window that is gone. Text drawing once opened a
        # display connection of its own that read the property and ended the
        # program with status 1 before its first frame.
        with stale_window_manager_check(self.display.name):
            viewer = self.start()
            before = viewer.shown()
            viewer.key("h")
            with_help = viewer.settled(changed_from=before)
            viewer.assert_running()
            # The help panel's text: white pixels over the panel's dark backing.
            def white(shot):
                return sum(1 for y in range(30, 200) for x in range(120, 300)
                           if min(shot.pixel(x, y)) > 220)
            self.assertGreater(white(with_help) - white(before), 100)
            viewer.close()


@contextlib.contextmanager
def stale_window_manager_check(display_name):
    """Sets _NET_SUPPORTING_WM_CHECK on the root window to a window that does not
    exist (of the last client slot, which no test reaches), and removes it after."""
    with xlib_connection(display_name) as (x11, display):
        x11.XDefaultRootWindow.restype = ctypes.c_ulong
        x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x11.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong,
                                        ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                        ctypes.c_void_p, ctypes.c_int]
        x11.XDeleteProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong]
        x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        root = x11.XDefaultRootWindow(display)
        check = x11.XInternAtom(display, b"_NET_SUPPORTING_WM_CHECK", 0)
        gone = (ctypes.c_ulong * 1)(0x1FE00007)
        x11.XChangeProperty(display, root, check, 33, 32, 0, gone, 1)  # XA_WINDOW, replace
        x11.XSync(display, 0)
        try:
            yield
        finally:
            x11.XDeleteProperty(display, root, check)
            x11.XSync(display, 0)


if __name__ == "__main__":
    unittest.main()
