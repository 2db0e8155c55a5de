"""The sample panorama in the real window: what it shows, the keys that turn and
tone the view, the panels, the context menu and full-screen mode."""

import os
import subprocess
import time
import unittest

from guitest import FRAME_SIZE, SCREEN, GuiTestCase, brightness, mark_colour, wait_for


def darkened_extent(before, after, x, y, dx, dy, factor=0.8):
    """Walks from (x, y) in steps (dx, dy) while `after` is darker than `before` by
    at least `factor`; returns the last darkened position."""
    last = None
    while 0 <= x < after.width and 0 <= y < after.height:
        if brightness(after.pixel(x, y)) > factor * brightness(before.pixel(x, y)):
            break
        last = (x, y)
        x, y = x + dx, y + dy
    return last


def red_pixels(shot):
    """The size of the red mark around the middle of the window."""
    return sum(1 for y in range(100, 400) for x in range(100, 400)
               if mark_colour(shot.pixel(x, y)) == "red")


def difference(a, b):
    """The sum of the absolute differences of two pictures' bytes."""
    return sum(abs(x - y) for x, y in zip(a.pixels, b.pixels))


def toggle_help_panel(viewer, panel, plain):
    """'h' and F1 each show the help panel and hide it again; panel(shown) makes
    the check of a screenshot for wait_for_picture."""
    shot = plain
    for key in ("h", "F1"):
        viewer.key(key)
        shot = viewer.wait_for_picture(panel(True), "'%s'" % key, shot)
        viewer.key(key)
        shot = viewer.wait_for_picture(panel(False), "'%s' again" % key, shot)


def help_panel(plain):
    """The check of a screenshot for a help panel centred in the window: some row
    of it is darkened from the middle to edges the same distance away."""
    def panel(shown):
        def check(shot):
            found = False
            for row in range(20, shot.height - 20, 4):
                left = darkened_extent(plain, shot, shot.width // 2, row, -1, 0, 0.9)
                right = darkened_extent(plain, shot, shot.width // 2, row, 1, 0, 0.9)
                if left and right and right[0] - left[0] > 200 and \
                        abs(left[0] + right[0] - (shot.width - 1)) <= 1:
                    found = True
                    break
            return found == shown, "panel %s" % ("shown" if found else "hidden")
        return check
    return panel


def centre_is(colour):
    def check(shot):
        found = mark_colour(shot.centre())
        return found == colour, "%s (%s) in the middle" % (found, shot.centre())
    return check


class SamplePanorama(GuiTestCase):
    def test_opens_the_sample_when_no_image_is_named(self):
        viewer = self.start()
        wait_for(lambda: os.path.basename(viewer.title()) == "sample-panorama.exr",
                 "the sample's name in the title")

        # Straight ahead: the red mark on the horizon, sky above, ground below.
        def scene(shot):
            sky = shot.mean(10, 20, 150, 80)
            ground = shot.mean(10, 400, 150, 460)
            ok = (mark_colour(shot.centre()) == "red" and sky[2] > sky[0] + 40
                  and brightness(sky) > 1.5 * brightness(ground))
            return ok, "middle %s, sky %s, ground %s" % (shot.centre(), sky, ground)
        viewer.wait_for_picture(scene, "the sample panorama")
        viewer.close()

    def test_number_keys_turn_towards_each_cube_direction(self):
        viewer = self.start()
        # 20 presses turn by 90 degrees: each press turns by a twentieth of the
        # field of view, which starts at 90 degrees.
        turns = [
            ("6", 20, "yellow"),   # right: +x
            ("6", 20, "green"),    # behind: -z
            ("6", 20, "cyan"),     # left: -x
            ("6", 20, "red"),      # ahead again: +z
            ("4", 20, "cyan"),     # back to the left
            ("6", 20, "red"),
            ("8", 20, "magenta"),  # up: +y
            ("2", 40, "blue"),     # down: -y
            ("Page_Up", 20, "red"),  # page up looks up, like "8"
        ]
        shot = viewer.wait_for_picture(centre_is("red"), "the view ahead")
        for key, presses, expected in turns:
            viewer.key(key, repeat=presses)
            shot = viewer.wait_for_picture(centre_is(expected),
                                           "%d x '%s'" % (presses, key), changed_from=shot)
        viewer.close()

    def test_information_panel_keys(self):
        viewer = self.start()
        viewer.move(250, 250)
        plain = viewer.wait_for_picture(centre_is("red"), "the view ahead")

        # The panel darkens what lies beneath it from (5, 5); its size follows from its
        # text (test_panels checks that it holds it).
        def panel(shown, below=0):
            def check(shot):
                found = (darkened_extent(plain, shot, 5, 6, 1, 0),
                         darkened_extent(plain, shot, 7, 5, 0, 1))
                ok = (None not in found and found[0][0] > 50 and found[1][1] > below
                      if shown else found == (None, None))
                return ok, "a panel reaching %s" % (found,)
            return check
        viewer.key("i")
        shot = viewer.wait_for_picture(panel(True), "'i'", plain)
        bottom = darkened_extent(plain, shot, 7, 5, 0, 1)[1]
        viewer.key("i")
        shot = viewer.wait_for_picture(panel(False), "'i' again", shot)
        # The service section adds its lines below.
        viewer.key("backslash")
        viewer.wait_for_picture(panel(True, bottom + 100), "backslash", shot)
        viewer.close()

    def test_help_panel_by_h_and_f1(self):
        viewer = self.start()
        plain = viewer.wait_for_picture(centre_is("red"), "the view ahead")
        toggle_help_panel(viewer, help_panel(plain), plain)
        viewer.close()

    def test_right_click_opens_the_menu_and_a_right_drag_does_not(self):
        viewer = self.start()
        before = viewer.wait_for_picture(centre_is("red"), "the view ahead")
        mark = red_pixels(before)
        viewer.click(3)
        menu = viewer.wait_for_dialog("the context menu")
        viewer.dismiss(menu, "Escape")
        viewer.wait_until_no_dialog("the menu to close")
        # wxWidgets finishes the closed menu on later turns of its loop; a press
        # arriving before that loses its motion to the menu's grab.
        viewer.settled()
        # A right drag zooms (out, when dragged down): the mark gets smaller and no
        # menu follows.
        viewer.drag(3, (250, 250), (250, 330))
        viewer.assert_no_dialog_for(1.5)
        viewer.wait_for_picture(lambda shot: (red_pixels(shot) < 0.8 * mark,
                                              "%d red pixels" % red_pixels(shot)),
                                "the zoomed-out mark")
        viewer.close()

    def test_sharpening_is_on_from_the_start(self):
        viewer = self.start()
        viewer.move(5, 5)
        sharpened = viewer.wait_for_picture(centre_is("red"), "the view ahead")
        # Nine presses of "," take the starting amount of 1.8 down to none: the
        # edges of the marks and the grid soften.
        viewer.key("comma", repeat=9)
        soft = viewer.wait_for_picture(lambda shot: (True, ""), "the picture without sharpening",
                                       sharpened)
        # Nine of "." bring back the first picture, but for the rounding of the
        # amount's steps.
        softened = difference(soft, sharpened)
        viewer.key("period", repeat=9)
        viewer.wait_for_picture(
            lambda shot: (difference(shot, sharpened) < 0.1 * softened,
                          "%d off the first picture, %d when soft"
                          % (difference(shot, sharpened), softened)),
            "the sharpened picture again", soft)
        viewer.close()

    def test_wheel_zooms_in_and_out(self):
        viewer = self.start()
        plain = viewer.wait_for_picture(centre_is("red"), "the view ahead")
        mark = red_pixels(plain)
        viewer.move(250, 250)
        viewer._xdotool("click", "--repeat", 3, "--delay", 50, 4)
        closer = viewer.wait_for_picture(
            lambda shot: (red_pixels(shot) > 1.5 * mark, "%d red pixels" % red_pixels(shot)),
            "the zoomed-in mark", plain)
        viewer._xdotool("click", "--repeat", 6, "--delay", 50, 5)
        viewer.wait_for_picture(
            lambda shot: (red_pixels(shot) < 0.8 * mark, "%d red pixels" % red_pixels(shot)),
            "the zoomed-out mark", closer)
        viewer.close()

    def test_menu_skips_the_disabled_measurement_items(self):
        viewer = self.start()
        plain = viewer.wait_for_picture(centre_is("red"), "the view ahead")
        # With one image, saving measurements, undo and the two modes are disabled,
        # so after the two open items and saving the view the first enabled one is
        # Help and the third is About.
        viewer.click(3)
        viewer.wait_for_dialog("the context menu")
        viewer._xdotool("key", "--delay", 50, *["Down"] * 4, "Return")
        viewer.wait_until_no_dialog("the menu to close")

        def help_shown(shown):
            def check(shot):
                dark = brightness(shot.pixel(110, 150)) < 0.9 * brightness(plain.pixel(110, 150))
                return dark == shown, "help panel %s" % ("shown" if dark else "hidden")
            return check
        with_help = viewer.wait_for_picture(help_shown(True), "Help from the menu")
        viewer.click(3)
        viewer.wait_for_dialog("the context menu")
        viewer._xdotool("key", "--delay", 50, *["Down"] * 6, "Return")
        about = wait_for(lambda: [w for w in viewer.dialogs()
                                  if viewer.name(w) == "About KalvoraViewer"],
                         "the About box")[0]
        viewer.dismiss(about)
        viewer.key("h")
        viewer.wait_for_picture(help_shown(False), "'h' after Help from the menu", with_help)
        viewer.close()

    def test_ctrl_q_ends_the_program(self):
        # The menu's Exit shows Ctrl+Q beside it.
        viewer = self.start()
        viewer.wait_for_picture(centre_is("red"), "the view ahead")
        viewer.key("ctrl+q")
        try:
            viewer.process.wait(30)
        except subprocess.TimeoutExpired:
            self.fail("the program still runs after Ctrl+Q")
        self.assertEqual(viewer.process.returncode, 0, viewer.output())

    def test_a_lost_capture_ends_the_drag(self):
        # No release follows when something else takes the pointer in the middle
        # of a drag: the view must glide out and stop, not turn on at the drag's
        # speed.
        def open_dialog(viewer):
            viewer.key("o")
            viewer.dismiss(viewer.wait_for_dialog("the open dialog"), "Escape")

        def hide_window(viewer):
            # Another client unmaps the window, as a window manager does to
            # minimise it.
            viewer._xdotool("windowunmap", "--sync", viewer.frame)
            viewer._xdotool("windowmap", "--sync", viewer.frame)
        for name, take_pointer in (("a box of the program", open_dialog),
                                   ("another client hiding the window", hide_window)):
            with self.subTest(name):
                viewer = self.start()
                ahead = viewer.wait_for_picture(centre_is("red"), "the view ahead")
                viewer.move(250, 250)
                viewer._xdotool("mousedown", 1)
                try:
                    for x in range(260, 360, 10):
                        viewer.move(x, 250)
                        time.sleep(0.03)
                    wait_for(lambda: viewer.screenshot().pixels != ahead.pixels,
                             "the drag to turn the view")
                    take_pointer(viewer)
                    viewer.settled()
                finally:
                    viewer._xdotool("mouseup", 1)
                viewer.close()

    def test_full_screen_on_and_off(self):
        viewer = self.start()
        shot = viewer.wait_for_picture(centre_is("red"), "the view ahead")
        self.assertEqual(viewer.geometry(), FRAME_SIZE)
        # Escape outside full screen does nothing.
        viewer.key("Escape")
        viewer.assert_no_dialog_for(0.5)
        self.assertEqual(viewer.geometry(), FRAME_SIZE)

        def covers_screen():
            width, height = viewer.geometry()
            return width >= SCREEN[0] and height >= SCREEN[1]

        def drawn(size_ok):
            def check(shot):
                ok = size_ok((shot.width, shot.height)) and mark_colour(shot.centre()) == "red"
                return ok, "%dx%d, middle %s" % (shot.width, shot.height, shot.centre())
            return check
        for leave in ("Escape", "f"):
            viewer.key("f")
            # Without a window manager wxWidgets sizes the frame itself, a pixel
            # beyond the screen's edges.
            wait_for(covers_screen, "full screen")
            shot = viewer.wait_for_picture(drawn(lambda size: size >= SCREEN),
                                           "the view over the whole screen", shot)
            viewer.key(leave)
            wait_for(lambda: viewer.geometry() == FRAME_SIZE, "the window size again")
            shot = viewer.wait_for_picture(drawn(lambda size: size == FRAME_SIZE),
                                           "the view in the window again after %s" % leave, shot)
        viewer.close()


if __name__ == "__main__":
    unittest.main()
