"""The manual pages: groff reads them without a warning, restool.1 has a
section for every command that `restool --help` lists and names in it every
option that the command's --help lists, and --help names the program rather
than the path it was started by.

Usage: man_pages_test.py RESTOOL MAN_DIR
"""
import os
import re
import shutil
import subprocess
import sys
import unittest

RESTOOL, MAN = sys.argv[1], sys.argv[2]
PAGES = ("resbuild.1", "restool.1")


def run(args):
    return subprocess.run(args, capture_output=True, text=True)


def plain(roff):
    """The page's text as a reader sees its words: escapes for hyphens and
    fonts undone."""
    text = roff.replace("\\-", "-")
    return re.sub(r"\\f[BIRP]", "", text)


def help_options(text):
    """The options that a --help text lists under "Options:"."""
    options, inside = [], False
    for line in text.splitlines():
        if line.strip() in ("Options:", "OPTIONS:"):
            inside = True
            continue
        if inside and line and not line.startswith(" "):
            inside = False
        match = re.match(r"\s+(-[-\w]+(?:,\s*-[-\w]+)*)", line) if inside else None
        if match:
            options += [o.strip() for o in match.group(1).split(",")]
    return options


def commands():
    """The commands that `restool --help` lists."""
    names, inside = [], False
    for line in run([RESTOOL, "--help"]).stdout.splitlines():
        if line.strip() in ("Subcommands:", "SUBCOMMANDS:"):
            inside = True
            continue
        match = re.match(r"  ([a-z][-a-z]*)\s", line) if inside else None
        if match:
            names.append(match.group(1))
    return names


class ManualPages(unittest.TestCase):
    def test_groff_reads_the_pages_without_warnings(self):
        if not shutil.which("groff"):
            self.skipTest("groff is not installed")
        for page in PAGES:
            with self.subTest(page=page):
                p = run(["groff", "-man", "-ww", "-z", os.path.join(MAN, page)])
                self.assertEqual((p.returncode, p.stderr), (0, ""))

    def test_restool_page_has_every_command_and_option_of_help(self):
        with open(os.path.join(MAN, "restool.1")) as f:
            page = f.read()
        sections = {}
        for part in re.split(r"^\.S[SH] ", page, flags=re.M)[1:]:
            title, _, body = part.partition("\n")
            sections[plain(title).strip('"')] = plain(body)
        names = commands()
        self.assertGreater(len(names), 5)
        documented = [s for s in sections if re.fullmatch(r"[a-z][-a-z]*", s)]
        self.assertEqual(sorted(documented), sorted(names))
        # The program's own options, which each command's help repeats, are
        # described once, for every command.
        own = help_options(run([RESTOOL, "--help"]).stdout)
        for name in names:
            for option in help_options(run([RESTOOL, name, "--help"]).stdout):
                if option in own:
                    continue
                with self.subTest(command=name, option=option):
                    self.assertRegex(sections[name], r"(?<![-\w])" + re.escape(option) + r"(?![-\w])")
        everywhere = plain(page)
        self.assertIn("--help-all", own)
        for option in own:
            self.assertRegex(everywhere, r"(?<![-\w])" + re.escape(option) + r"(?![-\w])")
        for heading in ("EXIT STATUS", "FILES", "EXAMPLES"):
            self.assertIn(heading, sections)

    def test_help_names_the_program_not_its_path(self):
        self.assertIn("/", RESTOOL)
        for args in ([], ["list"], ["export"]):
            with self.subTest(args=args):
                p = run([RESTOOL] + args + ["--help"])
                self.assertEqual(p.returncode, 0)
                usage = [line for line in p.stdout.splitlines() if line.startswith("Usage:")]
                self.assertEqual(usage[0].split()[:2], ["Usage:", "restool"], usage)
                self.assertNotIn(RESTOOL, p.stdout)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
