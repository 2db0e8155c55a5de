"""The renderer the program chooses by itself, with the Direct3D 9 library beside
it and no KALVORA_RENDERER: OpenGL wherever its shader path works, in software
too (this machine's llvmpipe), so that the keys for saturation reach the
picture; the software device, with the notice, where OpenGL lacks that path."""

import unittest

from guitest import WITHOUT_SHADER_PATH, GuiTestCase, hue, mark_colour, wait_for
from test_panorama import centre_is

DIRECT3D_LINE = "Direct3D 9 from libkvd3d9.so"
OPENGL_LINE = "OpenGL vendor"


def centre_saturation(shot):
    return hue(shot.centre())[1]


class RendererChoice(GuiTestCase):
    def test_software_opengl_with_shaders_is_chosen_and_n_desaturates(self):
        viewer = self.start(direct3d=True)
        plain = viewer.wait_for_picture(centre_is("red"), "the red mark ahead")
        self.assertIn("OpenGL shader path works", viewer.output())
        self.assertIn(OPENGL_LINE, viewer.output())
        self.assertNotIn(DIRECT3D_LINE, viewer.output())
        viewer.assert_no_dialog_for(0.5)
        # Each 'n' takes 0.05 of the saturation away: ten of them leave the red
        # mark a pale pink. A backend that ignores the value shows the same red.
        before = centre_saturation(plain)
        viewer.move(5, 5)
        viewer.key("n", repeat=10)
        viewer.wait_for_picture(
            lambda shot: (centre_saturation(shot) < before - 0.2,
                          "saturation %.2f in the middle, %.2f before"
                          % (centre_saturation(shot), before)),
            "the paler mark", plain)
        viewer.close()

    def test_without_the_shader_path_direct3d_draws_after_the_notice(self):
        viewer = self.start(direct3d=True, environment=WITHOUT_SHADER_PATH)
        notice = viewer.wait_for_dialog("the reduced-quality notice")
        viewer.dismiss(notice)
        wait_for(lambda: mark_colour(viewer.shown().centre()) == "red",
                 "the red mark ahead, drawn by Direct3D")
        output = viewer.output()
        self.assertIn("OpenGL shader path unavailable: The OpenGL driver lacks the extension "
                      "'GL_ARB_texture_float'.", output)
        self.assertIn(DIRECT3D_LINE, output)
        self.assertNotIn(OPENGL_LINE, output)
        viewer.close()


if __name__ == "__main__":
    unittest.main()
