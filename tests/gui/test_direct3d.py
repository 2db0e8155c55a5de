"""The Direct3D 9 renderer on the software device in the real window: forced by
KALVORA_RENDERER, and chosen by the program itself on an X server without GLX,
where OpenGL cannot start at all."""

import unittest

import test_panorama
from guitest import GuiTestCase, mark_colour, wait_for

DIRECT3D_LINE = "Direct3D 9 from libkvd3d9.so"
OPENGL_LINE = "OpenGL vendor"


class ForcedDirect3D(test_panorama.SamplePanorama):
    """The sample panorama's picture, panels and navigation, drawn by Direct3D."""

    def start(self, *args, **options):
        # Asked for: on this machine OpenGL's shader path works, and would be chosen.
        options.setdefault("environment", {"KALVORA_RENDERER": "d3d9"})
        viewer = super().start(*args, direct3d=True, **options)
        # The renderer is made with the window, before the frame shows.
        self.assertIn(DIRECT3D_LINE, viewer.output())
        self.assertNotIn(OPENGL_LINE, viewer.output())
        return viewer

    # The service panel names the renderer, so its width is OpenGL's alone.
    def test_information_panel_keys(self):
        viewer = self.start()
        viewer.move(250, 250)
        plain = viewer.wait_for_picture(test_panorama.centre_is("red"), "the view ahead")

        def panel(right, bottom):
            def check(shot):
                found = (test_panorama.darkened_extent(plain, shot, 5, 6, 1, 0),
                         test_panorama.darkened_extent(plain, shot, 7, 5, 0, 1))
                expected = (None, None) if right is None else ((right, 6), (7, bottom))
                return found == expected, "a panel reaching %s" % (found,)
            return check
        viewer.key("i")
        shot = viewer.wait_for_picture(panel(120, 126), "'i'", plain)
        viewer.key("backslash")
        viewer.wait_for_picture(
            lambda s: (test_panorama.darkened_extent(plain, s, 7, 5, 0, 1) == (7, 280),
                       "the service lines below"), "backslash", shot)
        viewer.close()

    # This backend cannot show half tiles at full quality, so the help panel
    # carries a notice and is taller: its rows of text fall elsewhere. Some row
    # of it is darkened over its full width.
    def test_help_panel_by_h_and_f1(self):
        viewer = self.start()
        plain = viewer.wait_for_picture(test_panorama.centre_is("red"), "the view ahead")

        def panel(shown):
            def check(shot):
                widths = set()
                for row in range(20, 480, 2):
                    left = test_panorama.darkened_extent(plain, shot, 250, row, -1, 0, 0.9)
                    right = test_panorama.darkened_extent(plain, shot, 250, row, 1, 0, 0.9)
                    widths.add((left and left[0], right and right[0]))
                found = (95, 404) in widths
                return found == shown, "panel %s" % ("shown" if found else "hidden")
            return check
        test_panorama.toggle_help_panel(viewer, panel, plain)
        viewer.close()

    # Left to the OpenGL runs: sharpening (nothing on this backend), the menu and
    # full-screen mode, which do not depend on the renderer.
    test_sharpening_is_on_from_the_start = None
    test_right_click_opens_the_menu_and_a_right_drag_does_not = None
    test_menu_skips_the_disabled_measurement_items = None
    test_ctrl_q_ends_the_program = None
    test_a_lost_capture_ends_the_drag = None
    test_full_screen_on_and_off = None


class WithoutGlx(GuiTestCase):
    display_options = ("-extension", "GLX")

    def test_the_program_draws_with_direct3d_where_opengl_cannot_start(self):
        # Saturation and sharpening are lost: the notice says so first.
        viewer = self.start(direct3d=True, dismiss_notice=True)
        self.assertIn("OpenGL shader path unavailable: The X server offers no GLX",
                      viewer.output())
        wait_for(lambda: mark_colour(viewer.shown().centre()) == "red",
                 "the red mark ahead, drawn by Direct3D")
        viewer.assert_no_dialog_for(0.5)
        viewer.assert_running()
        self.assertIn(DIRECT3D_LINE, viewer.output())
        viewer.close()


if __name__ == "__main__":
    unittest.main()
