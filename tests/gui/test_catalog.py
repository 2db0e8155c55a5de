"""The message catalog: the committed template matches the sources, the German
translation covers every message, and the texts that the core translates from
tables still exist where the template says they are used."""

import os
import re
import subprocess
import tempfile
import unittest

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
LOCALE = os.path.join(ROOT, "locale")


def msgids(po_file):
    """The message ids of a .po or .pot file, without the header's empty one."""
    text = open(po_file, encoding="utf-8").read()
    ids = set()
    for block in re.findall(r'^msgid ((?:".*"\n)+)', text, re.M):
        ids.add("".join(re.findall(r'"((?:[^"\\]|\\.)*)"', block)))
    ids.discard("")
    return ids


class Catalog(unittest.TestCase):
    def test_template_is_current(self):
        with tempfile.TemporaryDirectory() as folder:
            fresh = os.path.join(folder, "fresh.pot")
            subprocess.run(["bash", os.path.join(LOCALE, "extract-messages"), fresh], check=True,
                           capture_output=True)
            committed = msgids(os.path.join(LOCALE, "KalvoraViewer.pot"))
            extracted = msgids(fresh)
        self.assertEqual(extracted - committed, set(),
                         "new texts: run locale/update-catalog and translate them")
        self.assertEqual(committed - extracted, set(), "stale texts: run locale/update-catalog")

    def test_every_layer_is_extracted(self):
        # A marked text in a folder that extraction skips would never reach the
        # template, and no test would miss its translation.
        script = open(os.path.join(LOCALE, "extract-messages"), encoding="utf-8").read()
        scanned = set(re.search(r"sources=\$\(find ([^-]*) -name", script).group(1).split())
        layers = set()
        for entry in os.listdir(ROOT):
            folder = os.path.join(ROOT, entry)
            if entry in ("tests", "bench", "build") or entry.startswith(".") \
                    or not os.path.isdir(folder):
                continue
            if any(name.endswith((".cpp", ".h")) for _, _, names in os.walk(folder)
                   for name in names):
                layers.add(entry)
        self.assertEqual(layers - scanned, set(), "folders with sources that are not extracted")

    def test_every_translation_is_complete(self):
        template = msgids(os.path.join(LOCALE, "KalvoraViewer.pot"))
        for po in sorted(f for f in os.listdir(LOCALE) if f.endswith(".po")):
            path = os.path.join(LOCALE, po)
            with self.subTest(po):
                self.assertEqual(msgids(path), template)
                result = subprocess.run(["msgfmt", "--check", "--statistics", "-o",
                                         os.devnull, path], capture_output=True, text=True)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertNotIn("untranslated", result.stderr)
                self.assertNotIn("fuzzy", result.stderr)

    def test_table_texts_still_exist_in_the_core(self):
        sources = ""
        for name in ("viewer/Frame.cpp", "libimageio/OpenEXRImage.cpp"):
            sources += open(os.path.join(ROOT, name), encoding="utf-8").read()
        table = open(os.path.join(LOCALE, "table-texts.txt"), encoding="utf-8").read()
        for text in re.findall(r'translate\("((?:[^"\\]|\\.)*)"\)', table):
            self.assertIn('"%s"' % text, sources, "no longer in the core: remove it")


if __name__ == "__main__":
    unittest.main()
