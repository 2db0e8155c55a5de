"""The message catalog: the committed template matches the sources, the German
translation covers every message, the texts that the core translates from
tables still exist where the template says they are used, and no message that
the program throws is left out of the catalog."""

import os
import re
import subprocess
import tempfile
import unittest

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
LOCALE = os.path.join(ROOT, "locale")
# The layers whose exception texts reach the user's error boxes.
MESSAGE_LAYERS = ("libutil", "libimageio", "viewer", "render", "d3d9", "app")
# Calls whose string literal is in the catalog: translate() and _() translate it,
# wxTRANSLATE() and translatable() mark a kept text that is translated where it is shown.
MARKERS = ("translate", "_", "wxTRANSLATE", "translatable")
# Message constants kept apart from the code that throws them, as
# "<Class>::<name> = <literal>": the prefixes of the exception classes.
MESSAGE_CONSTANTS = ("prefix",)


def msgids(po_file):
    """The message ids of a .po or .pot file, without the header's empty one."""
    text = open(po_file, encoding="utf-8").read()
    ids = set()
    for block in re.findall(r'^msgid ((?:".*"\n)+)', text, re.M):
        ids.add("".join(re.findall(r'"((?:[^"\\]|\\.)*)"', block)))
    ids.discard("")
    return ids


def tokens(text):
    """The string literals, names and punctuation of C++ source `text` as
    (kind, value, offset); comments and character literals are left out."""
    pattern = re.compile(r'//[^\n]*|/\*.*?\*/|R"([^(]*)\((?:.|\n)*?\)\1"|"(?:[^"\\\n]|\\.)*"'
                         r"|'(?:[^'\\\n]|\\.)*'|[A-Za-z_]\w*|\d[\w.]*|\S", re.S)
    for match in pattern.finditer(text):
        token = match.group(0)
        if token.startswith(("//", "/*", "'")):
            continue
        if token.startswith('"') or token.startswith('R"'):
            yield ("literal", token, match.start())
        elif token[0].isalpha() or token[0] == "_":
            yield ("name", token, match.start())
        else:
            yield ("punct", token, match.start())


def statements(items, start):
    """The tokens after items[start] up to the ";" that ends its statement, each
    with the index (in the result) of its innermost enclosing opening bracket."""
    result, open_brackets = [], []
    for item in items[start + 1:]:
        if item[0] == "punct" and item[1] in ")]}":
            if not open_brackets:
                break
            open_brackets.pop()
        elif item[0] == "punct" and item[1] == ";" and not open_brackets:
            break
        result.append((item, open_brackets[-1] if open_brackets else None))
        if item[0] == "punct" and item[1] in "([{":
            open_brackets.append(len(result) - 1)
    return result


def is_marked(statement, index):
    """Whether the literal at `index` is an argument of translate() or one of its kin."""
    opener = statement[index][1]
    if opener is None or statement[opener][0][1] != "(" or opener == 0:
        return False
    return statement[opener - 1][0][1] in MARKERS


def unmarked_messages(path):
    """(line, literal) of every literal in a throw statement, in a call of a
    throw...() helper, or in a message constant, that is not marked."""
    with open(path, encoding="utf-8") as source:
        text = source.read()
    items = list(tokens(text))
    found = []
    for i, (kind, value, offset) in enumerate(items):
        if kind != "name":
            continue
        helper = re.match(r"throw[A-Z]", value) and i + 1 < len(items) and items[i + 1][1] == "("
        # A helper's own definition ("void throwX(...) {") is no call of it.
        defined = (helper and i > 0 and items[i - 1][0] == "name"
                   and items[i - 1][1] not in ("return", "else", "do"))
        constant = (value in MESSAGE_CONSTANTS and i > 0 and items[i - 1][1] == ":"
                    and i + 1 < len(items) and items[i + 1][1] == "=")
        if not (value == "throw" or (helper and not defined) or constant):
            continue
        statement = statements(items, i)
        for index, ((kind2, literal, offset2), _) in enumerate(statement):
            # Even punctuation glued between the pieces ("': ") would keep a
            # translator from writing the sentence whole; only "" carries nothing.
            if kind2 == "literal" and literal != '""' and not is_marked(statement, index):
                found.append((text.count("\n", 0, offset2) + 1, literal))
    return found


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
        for name in ("viewer/Frame.cpp", "libimageio/OpenEXRHeaderTexts.cpp"):
            sources += open(os.path.join(ROOT, name), encoding="utf-8").read()
        table = open(os.path.join(LOCALE, "table-texts.txt"), encoding="utf-8").read()
        for text in re.findall(r'translate\("((?:[^"\\]|\\.)*)"\)', table):
            self.assertIn('"%s"' % text, sources, "no longer in the core: remove it")

    def test_every_thrown_message_is_marked(self):
        # A message built from plain literals stays English in every language;
        # translators need each one whole, with %1.. for its values.
        offenders = []
        for layer in MESSAGE_LAYERS:
            for folder, _, names in os.walk(os.path.join(ROOT, layer)):
                for name in sorted(names):
                    if name.endswith((".cpp", ".h")):
                        path = os.path.join(folder, name)
                        for line, literal in unmarked_messages(path):
                            offenders.append("%s:%d: %s" % (os.path.relpath(path, ROOT), line,
                                                            literal))
        self.assertEqual(offenders, [], "messages not passed through translate() or _():\n" +
                         "\n".join(offenders))


if __name__ == "__main__":
    unittest.main()
