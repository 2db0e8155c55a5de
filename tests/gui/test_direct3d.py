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
