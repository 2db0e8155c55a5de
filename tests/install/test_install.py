"""The installed KalvoraViewer: `cmake --install` into a temporary prefix that is
then moved (an installed tree must not depend on where it was put), and the
Debian package made by cpack, unpacked into a temporary root. Each installed
program must open the sample panorama when given no image, find its catalogs and
its Direct3D 9 library, and the package must carry what the install carries,
with control fields that let apt install it."""

import glob
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from guitest import Display, Viewer, mark_colour, wait_for
from test_start import require_german_locale

BUILD = os.environ.get("KALVORA_BUILD_DIR", "")
VERSION = os.environ.get("KALVORA_VERSION", "")
SOURCE = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)


def run(*command, **options):
    return subprocess.run(list(command), check=True, capture_output=True, text=True,
                          **options).stdout


def files_under(root):
    """Every file and link below root, as paths relative to it."""
    found = set()
    for folder, _, names in os.walk(root):
        for name in names:
            found.add(os.path.relpath(os.path.join(folder, name), root))
    return found


def png_size(path):
    with open(path, "rb") as stream:
        header = stream.read(24)
    if header[:8] != b"\x89PNG\r\n\x1a\n":
        raise AssertionError("%s is not a PNG file" % path)
    return int.from_bytes(header[16:20], "big"), int.from_bytes(header[20:24], "big")


def desktop_entry(path):
    entry = {}
    with open(path, encoding="utf-8") as stream:
        for line in stream:
            if "=" in line and not line.startswith("#"):
                key, value = line.rstrip("\n").split("=", 1)
                entry[key] = value
    return entry


class InstalledTree:
    """Checks shared by every way of installing: `prefix` is the folder that holds
    bin/, lib/ and share/. A way of installing says in `install` how it puts the
    tree into a temporary folder, which goes with the class's private display
    however its tests end."""

    prefix = ""
    display = None

    @classmethod
    def install(cls, folder):
        """Installs into `folder`; returns the prefix."""
        raise NotImplementedError

    @classmethod
    def setUpClass(cls):
        if not BUILD:
            raise unittest.SkipTest("KALVORA_BUILD_DIR is not set")
        cls.folder = tempfile.mkdtemp(prefix="kalvora-%s-" % cls.__name__.lower())
        try:
            cls.prefix = cls.install(cls.folder)
            cls.display = Display()
        except BaseException:
            shutil.rmtree(cls.folder, ignore_errors=True)
            raise

    @classmethod
    def tearDownClass(cls):
        cls.display.stop()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def program(self):
        return os.path.join(self.prefix, "bin", "KalvoraViewer")

    def start(self, *args, **options):
        folder = tempfile.mkdtemp(prefix="kalvora-installed-run-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        viewer = Viewer(self.display, folder, args, program=self.program(), **options)
        self.addCleanup(viewer.kill)
        return viewer

    def test_every_part_is_installed(self):
        installed = files_under(self.prefix)
        expected = {"bin/KalvoraViewer", "bin/copy_image", "lib/KalvoraViewer/libkvd3d9.so",
                    "share/KalvoraViewer/sample-panorama.exr",
                    "share/KalvoraViewer/mip_map_image.sql",
                    "share/locale/de/LC_MESSAGES/KalvoraViewer.mo",
                    "share/applications/KalvoraViewer.desktop"}
        expected |= {"share/icons/hicolor/%dx%d/apps/KalvoraViewer.png" % (n, n)
                     for n in ICON_SIZES}
        # Each man page that lies in the sources, whichever tool brought it.
        expected |= {"share/man/man1/%s.gz" % os.path.basename(page)
                     for page in glob.glob(os.path.join(SOURCE, "share", "man", "*.1"))}
        self.assertEqual(expected - installed, set())
        for size in ICON_SIZES:
            self.assertEqual(png_size(os.path.join(
                self.prefix, "share/icons/hicolor/%dx%d/apps/KalvoraViewer.png" % (size, size))),
                (size, size))
        for page in glob.glob(os.path.join(self.prefix, "share/man/man1/*.gz")):
            text = run("man", "-l", page, env=dict(os.environ, MANWIDTH="80"))
            self.assertIn("NAME", text, page)
            # Each page is of a program the install brings.
            program = os.path.basename(page)[:-len(".1.gz")]
            self.assertTrue(os.access(os.path.join(self.prefix, "bin", program), os.X_OK),
                            "a man page of '%s', which is not installed" % program)

    def test_menu_entry_starts_the_installed_program_with_its_icon(self):
        path = os.path.join(self.prefix, "share/applications/KalvoraViewer.desktop")
        subprocess.run(["desktop-file-validate", path], check=True)
        entry = desktop_entry(path)
        command = entry["Exec"].split()
        self.assertEqual(command, ["KalvoraViewer", "%F"])
        self.assertTrue(os.access(os.path.join(self.prefix, "bin", command[0]), os.X_OK))
        self.assertTrue(os.path.exists(os.path.join(
            self.prefix, "share/icons/hicolor/48x48/apps/%s.png" % entry["Icon"])))
        types = entry["MimeType"].rstrip(";").split(";")
        self.assertIn("image/x-exr", types)
        self.assertIn("inode/directory", types)

    def test_the_program_loads_its_direct3d_library_from_the_installed_tree(self):
        # Nothing in the installed program may point back into the build folder,
        # where a library of the same name lies beside the built program.
        dynamic = run("readelf", "-d", self.program())
        self.assertNotIn(os.path.realpath(BUILD), dynamic)
        # Drawn by the library: it was found where the installed program looks.
        viewer = self.start(environment={"KALVORA_RENDERER": "d3d9"})
        wait_for(lambda: mark_colour(viewer.shown().centre()) == "red",
                 "the sample's red mark, drawn by Direct3D 9")
        self.assertIn("Direct3D 9 from libkvd3d9.so", viewer.output())
        viewer.assert_no_dialog_for(0.5)
        viewer.close()

    def test_without_an_image_the_installed_sample_opens(self):
        sample = os.path.join(os.path.realpath(self.prefix), "share/KalvoraViewer",
                              "sample-panorama.exr")
        viewer = self.start()
        wait_for(lambda: viewer.title() == sample, "the installed sample's path as title")
        wait_for(lambda: mark_colour(viewer.shown().centre()) == "red",
                 "the sample's red mark ahead")
        viewer.assert_no_dialog_for(0.5)
        viewer.close()

    def test_the_installed_catalog_speaks_german(self):
        require_german_locale(self)
        env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
        env.update(LANG="de_DE.UTF-8", LC_ALL="de_DE.UTF-8", LANGUAGE="")
        helped = run(self.program(), "--help", env=env)
        self.assertTrue(helped.startswith("Aufruf: KalvoraViewer [BILD]..."), helped)


class CMakeInstall(InstalledTree, unittest.TestCase):
    @classmethod
    def install(cls, folder):
        first = os.path.join(folder, "first")
        run("cmake", "--install", BUILD, "--prefix", first)
        # Moved after installing: nothing may point back at the first place.
        prefix = os.path.join(folder, "moved", "elsewhere")
        os.makedirs(os.path.dirname(prefix))
        os.rename(first, prefix)
        return prefix


class DebianPackage(InstalledTree, unittest.TestCase):
    @classmethod
    def install(cls, folder):
        output = os.path.join(folder, "out")
        run("cpack", "--config", os.path.join(BUILD, "CPackConfig.cmake"), "-B", output)
        packages = glob.glob(os.path.join(output, "*.deb"))
        if len(packages) != 1:
            raise AssertionError("cpack made %s" % packages)
        cls.package = packages[0]
        cls.root = os.path.join(folder, "root")
        run("dpkg-deb", "-x", cls.package, cls.root)
        # What cmake --install puts, to compare the package with.
        cls.manifest_root = os.path.join(folder, "manifest")
        run("cmake", "--install", BUILD, "--prefix", cls.manifest_root)
        return os.path.join(cls.root, "usr")

    def field(self, name):
        return run("dpkg-deb", "-f", self.package, name).strip()

    def test_control_fields(self):
        architecture = run("dpkg", "--print-architecture").strip()
        self.assertEqual(os.path.basename(self.package),
                         "kalvoraviewer_%s_%s.deb" % (VERSION, architecture))
        self.assertEqual(self.field("Package"), "kalvoraviewer")
        self.assertEqual(self.field("Version"), VERSION)
        self.assertEqual(self.field("Architecture"), architecture)
        self.assertRegex(self.field("Maintainer"), r"^.+ <[^@ ]+@[^@ ]+>$")
        self.assertEqual(self.field("Section"), "graphics")
        depends = {re.split(r"[ (]", item.strip())[0]
                   for item in self.field("Depends").split(",")}
        # What the programs link (found by dpkg-shlibdeps) and what they only open
        # at run time.
        for package in ("libwxgtk3.2-1", "libpqxx-6.4", "libglew2.2", "fonts-liberation",
                        "libgl1-mesa-dri"):
            self.assertIn(package, depends)
        self.assertTrue(any(p.startswith("libopenexr") for p in depends), depends)

    def test_apt_can_resolve_the_dependencies(self):
        # A simulation: nothing is installed, apt only shows what it would do.
        result = subprocess.run(["apt-get", "install", "--simulate", "--no-install-recommends",
                                 self.package], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertRegex(result.stdout, r"(?m)^Inst kalvoraviewer ")

    def test_the_package_holds_what_cmake_install_installs(self):
        self.assertEqual(files_under(self.root),
                         {os.path.join("usr", path) for path in files_under(self.manifest_root)})


if __name__ == "__main__":
    unittest.main()
