"""The Debian package as dpkg, a software centre and lintian see it: the files it installs and
their modes, its control fields and dependencies, the debug symbols beside it, the AppStream
metainfo, the desktop entry and the manual pages.

Run as `test_package.py <directory of the package build> [unittest args]`: the directory that
build-package.sh leaves, holding the .changes, the .debs and the source copy."""

import glob
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

from harness.game import run_tests

OUT = ""
APPSTREAM_ID = "example.c_seed_efead7bd.zgadnij"
METAINFO = f"./usr/share/metainfo/{APPSTREAM_ID}.metainfo.xml"
DESKTOP = "./usr/share/applications/zgadnij.desktop"
COMMAND = "./usr/games/zgadnij"
# Every file of the package; nothing else, and every directory 0755.
FILES = {
    COMMAND: "-rwxr-xr-x",
    DESKTOP: "-rw-r--r--",
    METAINFO: "-rw-r--r--",
    "./usr/share/icons/hicolor/scalable/apps/zgadnij.svg": "-rw-r--r--",
    "./usr/share/zgadnij/hi.dat": "-rw-r--r--",
    "./usr/share/zgadnij/points.dat": "-rw-r--r--",
    "./usr/share/doc/zgadnij/README.md.gz": "-rw-r--r--",
    "./usr/share/doc/zgadnij/changelog.gz": "-rw-r--r--",
    "./usr/share/doc/zgadnij/copyright": "-rw-r--r--",
    "./usr/share/man/man6/zgadnij.6.gz": "-rw-r--r--",
    "./usr/share/man/pl/man6/zgadnij.6.gz": "-rw-r--r--",
}
XML_LANG = "{http://www.w3.org/XML/1998/namespace}lang"


def run(*command, **options):
    return subprocess.run(command, capture_output=True, text=True, check=True, **options).stdout


def contents(deb):
    """path -> (mode string, owner/group), as dpkg-deb lists the archive."""
    listing = {}
    for line in run("dpkg-deb", "-c", deb).splitlines():
        mode, owner, _size, _date, _time, path = line.split(None, 5)
        listing[path.split(" -> ")[0].rstrip("/") or "."] = (mode, owner)
    return listing


def desktop_entry(text):
    """The [Desktop Entry] group's keys and values."""
    return dict(line.split("=", 1) for line in text.splitlines()
                if "=" in line and not line.startswith("#"))


class Package(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        changes = glob.glob(os.path.join(OUT, "*.changes"))
        if len(changes) != 1:
            raise AssertionError(f"no single .changes in {OUT}: {changes}")
        cls.changes = changes[0]
        cls.version = re.search(r"^Version: (.+)$", pathlib.Path(cls.changes).read_text(), re.M).group(1)
        arch = run("dpkg", "--print-architecture").strip()
        cls.deb = os.path.join(OUT, f"zgadnij_{cls.version}_{arch}.deb")
        cls.dbgsym = os.path.join(OUT, f"zgadnij-dbgsym_{cls.version}_{arch}.deb")
        cls._root = tempfile.TemporaryDirectory(prefix="zgadnij-package-")
        cls.root = cls._root.name
        run("dpkg-deb", "-x", cls.deb, cls.root)

    @classmethod
    def tearDownClass(cls):
        cls._root.cleanup()

    def installed(self, path):
        return os.path.join(self.root, path)

    def field(self, name, deb=None):
        return run("dpkg-deb", "-f", deb or self.deb, name).strip()

    def test_files_modes_and_owners(self):
        listing = contents(self.deb)
        self.assertEqual({p: m for p, (m, _) in listing.items() if not m.startswith("d")}, FILES)
        for deb in (self.deb, self.dbgsym):
            for path, (mode, owner) in contents(deb).items():
                self.assertEqual(owner, "root/root", f"{deb}: {path}")
                if mode.startswith("d"):
                    self.assertEqual(mode, "drwxr-xr-x", f"{deb}: {path}")

    def test_control_fields(self):
        self.assertEqual(self.field("Package"), "zgadnij")
        self.assertEqual(self.field("Section"), "games")
        self.assertRegex(self.field("Maintainer"), r"^.+ <.+@.+>$")
        self.assertTrue(self.field("Description"))
        self.assertEqual(self.field("Package", self.dbgsym), "zgadnij-dbgsym")

    def test_depends_on_every_library_the_game_needs(self):
        depends = {d.split()[0] for d in self.field("Depends").split(", ")}
        # The sound library is loaded when the device opens, not linked, and named all the same.
        self.assertIn("libasound2", depends)
        game = self.installed(COMMAND)
        needed = re.findall(r"\(NEEDED\).*\[(.+)\]", run("readelf", "-d", game))
        self.assertTrue(needed)
        found = dict(re.findall(r"^\s*(\S+) => (/\S+)", run("ldd", game), re.M))
        for library in needed:
            path = os.path.realpath(found[library])
            owners = set()
            for candidate in (path, "/usr" + path, path.removeprefix("/usr")):
                query = subprocess.run(["dpkg-query", "-S", candidate], capture_output=True,
                                       text=True)
                owners |= {line.split(":")[0] for line in query.stdout.splitlines()}
            self.assertTrue(owners & depends, f"{library} ({path}): {owners} not in {depends}")

    def test_debug_symbols_of_the_game_are_in_the_dbgsym_package(self):
        notes = run("readelf", "-n", self.installed(COMMAND))
        build_id = re.search(r"Build ID: ([0-9a-f]+)", notes).group(1)
        debug = f"./usr/lib/debug/.build-id/{build_id[:2]}/{build_id[2:]}.debug"
        self.assertIn(debug, contents(self.dbgsym))

    def test_metainfo_describes_the_game_and_validates(self):
        path = self.installed(METAINFO)
        validated = subprocess.run(["appstreamcli", "validate", "--no-net", path],
                                   capture_output=True, text=True)
        self.assertEqual(validated.returncode, 0, validated.stdout + validated.stderr)
        component = ElementTree.parse(path).getroot()
        self.assertEqual(component.get("type"), "desktop-application")
        self.assertEqual(component.findtext("id"), APPSTREAM_ID)
        for tag in ("name", "summary"):
            languages = {e.get(XML_LANG) for e in component.findall(tag) if e.text.strip()}
            self.assertEqual(languages, {None, "pl"}, tag)
        paragraphs = component.findall("description/p")
        self.assertEqual({p.get(XML_LANG) for p in paragraphs}, {None, "pl"})
        self.assertEqual([c.text for c in component.findall("categories/category")],
                         ["Game", "LogicGame"])
        self.assertIsNotNone(component.find("content_rating[@type='oars-1.1']"))
        launchable = component.find("launchable[@type='desktop-id']").text
        self.assertTrue(os.path.isfile(self.installed(f"./usr/share/applications/{launchable}")))
        self.assertEqual(component.findtext("provides/binary"), "zgadnij")
        self.assertEqual([r.get("version") for r in component.findall("releases/release")],
                         [self.version])
        changelog_date = run("dpkg-parsechangelog", "-l",
                             glob.glob(os.path.join(OUT, "*", "debian", "changelog"))[0],
                             "-S", "Date")
        release_date = component.find("releases/release").get("date")
        self.assertEqual(run("date", "-u", "-d", changelog_date, "+%F").strip(), release_date)

    def test_desktop_entry_validates_and_starts_the_packaged_game(self):
        path = self.installed(DESKTOP)
        validated = subprocess.run(["desktop-file-validate", path], capture_output=True,
                                   text=True)
        self.assertEqual((validated.returncode, validated.stdout + validated.stderr), (0, ""))
        entry = desktop_entry(pathlib.Path(path).read_text(encoding="utf-8"))
        self.assertEqual(entry["Terminal"], "true")
        self.assertEqual(entry["TryExec"], "/usr/games/zgadnij")
        self.assertEqual(entry["Exec"],
                         'sh -c "/usr/games/zgadnij || { echo \'Enter zamyka okno.\'; read -r _; }"')
        self.assertTrue(os.path.isfile(self.installed(
            f"./usr/share/icons/hicolor/scalable/apps/{entry['Icon']}.svg")))

    def test_manual_pages_render_without_warnings(self):
        for page in ("./usr/share/man/man6/zgadnij.6.gz", "./usr/share/man/pl/man6/zgadnij.6.gz"):
            source = subprocess.run(["zcat", self.installed(page)], capture_output=True,
                                    check=True).stdout
            rendered = subprocess.run(["groff", "-k", "-Tutf8", "-man", "-ww", "-z"],
                                      input=source, capture_output=True)
            self.assertEqual(rendered.stderr.decode(), "", page)

    def test_a_source_package_holds_the_source_alone(self):
        """Made from a tree where the tests, the game and a package build ran, the source
        package leaves out what they left there."""
        left = ("build/default/zgadnij", "play/hi.dat", "obj-x86_64-linux-gnu/Makefile")
        with tempfile.TemporaryDirectory(prefix="zgadnij-source-") as base:
            tree = os.path.join(base, "zgadnij")
            shutil.copytree(os.path.join(OUT, "zgadnij"), tree, symlinks=True)
            for path in left:
                pathlib.Path(tree, path).parent.mkdir(parents=True, exist_ok=True)
                pathlib.Path(tree, path).write_text("left behind\n")
            run("dpkg-source", "-b", "zgadnij", cwd=base)
            tarball, = glob.glob(os.path.join(base, "zgadnij_*.tar.*"))
            listed = run("tar", "-tf", tarball).splitlines()
        self.assertEqual([p for p in listed if p.split("/")[1] in ("build", "play")
                          or p.split("/")[1].startswith("obj-")], [])
        self.assertIn("zgadnij/play.sh", listed)

    def test_lintian_finds_no_error_and_no_warning(self):
        # lintian leaves files of its own in TMPDIR.
        with tempfile.TemporaryDirectory(prefix="zgadnij-lintian-") as scratch:
            checked = subprocess.run(["lintian", "--fail-on", "error,warning", self.changes],
                                     capture_output=True, text=True,
                                     env={**os.environ, "TMPDIR": scratch})
        shown = re.sub(r"^running with root privileges is not recommended!\n", "",
                       checked.stdout + checked.stderr, flags=re.M)
        self.assertEqual((checked.returncode, shown), (0, ""))


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(f"usage: {sys.argv[0]} <directory of the package build> [unittest args]")
    OUT = os.path.abspath(sys.argv[1])
    run_tests(sys.argv[2:])
