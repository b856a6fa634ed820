#!/usr/bin/env python3
"""The porter's steps as the kit's platform build takes them, without the
kit: the porting guide's marked lines name exactly the fragments the build
writes, they land where the steps say, and no fragment comment holds a word
the kit's parsers act on.

    KitPlatformBuildTest.py --source TREE --bin BUILD/bin
"""
import argparse
import os
import re
import sys
import unittest

ARGS = None


def load_script():
    sys.path.insert(0, os.path.join(ARGS.source, "e2e", "kit"))
    import KitPlatformBuild
    return KitPlatformBuild


class GuideSteps(unittest.TestCase):
    def setUp(self):
        self.kit = load_script()
        with open(os.path.join(ARGS.source, "docs", "porting.md"), encoding="utf-8") as guide:
            self.steps = self.kit.guide_steps(guide.read())

    def test_the_guide_includes_each_fragment_once_where_it_belongs(self):
        where = {line.split()[-1]: (kind, section) for kind, section, lines in self.steps for line in lines}
        self.assertEqual(where, {"KelVrtPkg/KelVrtPkg.dsc.inc": ("dsc", "Components"),
                                 "KelVrtPkg/KelVrtPkg.fdf.inc": ("fdf", "FV.DXEFV"),
                                 "KelVrtPkg/KelVrtPkg.rules.fdf.inc": ("fdf", None)})
        for name in where:
            self.assertTrue(os.path.isfile(os.path.join(ARGS.bin, os.path.basename(name))), name)

    def test_every_step_is_one_include_line(self):
        for kind, section, lines in self.steps:
            self.assertEqual(len(lines), 1, (kind, section, lines))
            self.assertRegex(lines[0], r"^!include KelVrtPkg/\S+\.inc$")


class Placement(unittest.TestCase):
    PLATFORM = "[Defines]\n  A = 1\n\n[FV.DXEFV]\n  INF X.inf\n# end of the volume\n[Rule.Common.X]\n  FILE\n"

    def setUp(self):
        self.kit = load_script()

    def test_lines_go_before_the_next_section_or_at_the_end(self):
        steps = [("fdf", "FV.DXEFV", ["!include A.inc"]), ("fdf", None, ["!include B.inc"]),
                 ("dsc", "Components", ["!include C.inc"])]
        text, added = self.kit.apply_steps(self.PLATFORM, steps, "fdf", "P.fdf")
        lines = text.splitlines()
        self.assertEqual(lines[lines.index("[Rule.Common.X]") - 1], "!include A.inc")
        self.assertEqual(lines[-1], "!include B.inc")
        self.assertNotIn("!include C.inc", text)
        self.assertEqual(len(added), 2)

    def test_a_section_the_platform_lacks_or_repeats_is_refused(self):
        for platform in (self.PLATFORM.replace("[FV.DXEFV]", "[FV.OTHER]"),
                         self.PLATFORM + "[FV.DXEFV]\n"):
            with self.assertRaises(self.kit.Refused):
                self.kit.apply_steps(platform, [("fdf", "FV.DXEFV", ["x"])], "fdf", "P.fdf")

    def test_a_guide_without_steps_is_refused(self):
        with self.assertRaises(self.kit.Refused):
            self.kit.guide_steps("## 1. The package\n\n```\n!include KelVrtPkg/KelVrtPkg.dsc.inc\n```\n")


class Fragments(unittest.TestCase):
    # The kit's DSC and FDF parsers act on these even in a comment line.
    DIRECTIVE = re.compile(r"(?i:!\s*(include|if|ifdef|ifndef|else|elseif|endif|error))|\b(DEFINE|SET)\b")

    def test_no_comment_holds_a_directive_word(self):
        for name in ("KelVrtPkg.dsc.inc", "KelVrtPkg.fdf.inc", "KelVrtPkg.rules.fdf.inc"):
            with open(os.path.join(ARGS.bin, name), encoding="utf-8") as fragment:
                for number, line in enumerate(fragment, 1):
                    comment = line[line.index("#"):] if "#" in line else ""
                    self.assertIsNone(self.DIRECTIVE.search(comment), "%s:%d: %s" % (name, number, line))

    def test_the_drivers_lines_name_the_shipped_rule(self):
        with open(os.path.join(ARGS.bin, "KelVrtPkg.rules.fdf.inc"), encoding="utf-8") as rules:
            rule = re.search(r"^\[Rule\.Common\.DXE_DRIVER\.(\w+)\]", rules.read(), re.M).group(1)
        with open(os.path.join(ARGS.bin, "KelVrtPkg.fdf.inc"), encoding="utf-8") as fdf:
            infs = [line for line in fdf if line.strip().startswith("INF")]
        self.assertEqual(len(infs), 2)
        for line in infs:
            self.assertIn("RuleOverride = %s " % rule, line)


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--source", required=True)
    parser.add_argument("--bin", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=1)


if __name__ == "__main__":
    main()
