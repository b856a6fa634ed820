#!/usr/bin/env python3
"""The examples of the docs run as they are written.

Each page is read for blocks marked by an HTML comment before the fence:

  <!-- board: NAME -->            a JSON board: written to NAME, tbsim runs it
  <!-- account: BOARD; key: A, B --> an account excerpt: every excerpt line that
                                   starts with one of the labels is in tbsim's
                                   account of BOARD (a board of the page, or a
                                   file such as boards/default.json)
  <!-- runnable -->               commands run as written; with "$ " prompts,
                                   the lines after a command are output it
                                   prints, in order ("..." skips)
  <!-- runnable: ctest NAME -->   a QEMU boot's command: it gives its script
                                   the arguments of ctest entry NAME, which
                                   make test boots (the work folder, the time
                                   bound, the default kernel and the firmware
                                   cache may differ)

Every relative link of a page must name a file that is there and, with an
anchor, one of its headings. Each page runs in a folder of its own that holds the source tree's entries
(links) and build/, the build tree, with the build's bin/ first on PATH: as a
reader runs the commands from the top of a built clone.
"""
import argparse
import json
import os
import re
import shlex
import shutil
import subprocess
import sys

PAGES = ["README.md", "docs", "e2e/README.md"]
BLOCK = re.compile(r"^<!-- (board|account|runnable)(?::[ \t]*([^\n>]*?))? -->\n```[a-z]*\n(.*?)^```", re.S | re.M)
LINK = re.compile(r"\]\(([^)\s]+)\)")
# Options a documented boot may leave out or give its own value for (the
# firmware cache: tbboot's default one serves a reader as well as the
# build tree's serves make test).
FREE_OPTIONS = {"--work", "--timeout", "--kernel", "--firmware-cache"}


def headings(path):
    """The anchors a Markdown viewer gives the headings of a page."""
    with open(path, encoding="utf-8") as page:
        text = re.sub(r"```.*?```", "", page.read(), flags=re.S)
    anchors = set()
    for title in re.findall(r"^#+ (.+)$", text, re.M):
        anchors.add(re.sub(r"[^\w\- ]", "", title.strip().lower()).replace(" ", "-"))
    return anchors


class Page:
    def __init__(self, args, path):
        self.args, self.path = args, path
        self.name = os.path.relpath(path, args.source)
        self.folder = os.path.join(args.work, self.name.replace("/", "_"))
        self.accounts = {}
        self.faults = []

    def fail(self, what):
        self.faults.append("%s: %s" % (self.name, what))

    def prepare(self):
        shutil.rmtree(self.folder, ignore_errors=True)
        os.makedirs(self.folder)
        for entry in os.listdir(self.args.source):
            if entry in (".git", "build", "build-san", "build-types"):
                continue
            os.symlink(os.path.join(self.args.source, entry), os.path.join(self.folder, entry))
        os.symlink(self.args.build, os.path.join(self.folder, "build"))

    def shell(self, command):
        env = dict(os.environ, PATH=self.args.bin + os.pathsep + os.environ.get("PATH", ""))
        return subprocess.run(["bash", "-c", command], cwd=self.folder, env=env, capture_output=True, text=True,
                              timeout=300)

    def account(self, board):
        if board not in self.accounts:
            run = self.shell("tbsim " + shlex.quote(board))
            if run.returncode != 0:
                self.fail("tbsim %s: exit status %d: %s" % (board, run.returncode, run.stderr.strip()))
            self.accounts[board] = run.stdout
        return self.accounts[board]

    def board(self, name, text):
        with open(os.path.join(self.folder, name), "w", encoding="utf-8") as out:
            out.write(text)
        self.account(name)

    def excerpt(self, spec, text):
        found = re.fullmatch(r"(\S+);\s*key:\s*(.+)", spec or "")
        if not found:
            self.fail("account block without 'BOARD; key: LABEL, ...': %r" % spec)
            return
        board, labels = found.group(1), [label.strip() for label in found.group(2).split(",")]
        account = [" ".join(line.split()) for line in self.account(board).splitlines()]
        checked = 0
        for line in text.splitlines():
            stripped = line.strip()
            if not any(stripped == label or stripped.startswith(label + " ") for label in labels):
                continue
            # A line the excerpt cuts short ends in "..."; what it shows must be there.
            shown = " ".join(re.sub(r";?\s*\.\.\.$", "", stripped).split())
            checked += 1
            if not any(shown in actual for actual in account):
                self.fail("account of %s has no line %r" % (board, shown))
        if checked == 0:
            self.fail("account excerpt of %s shows none of its key lines %s" % (board, labels))

    def runnable(self, text):
        lines = text.splitlines()
        if any(line.startswith("$ ") for line in lines):
            steps, current = [], None
            for line in lines:
                if line.startswith("$ "):
                    current = [line[2:], []]
                    steps.append(current)
                elif current is not None:
                    current[1].append(line)
        else:
            steps = [[text, []]]
        for command, expected in steps:
            run = self.shell(command)
            if run.returncode != 0:
                self.fail("%r: exit status %d: %s" % (command, run.returncode, (run.stderr or run.stdout).strip()))
                continue
            self.expect_output(command, run.stdout, expected)

    def expect_output(self, command, output, expected):
        printed = [line.rstrip() for line in output.splitlines()]
        at = 0
        for line in expected:
            line = line.rstrip()
            if not line.strip() or line.strip() == "...":
                continue
            while at < len(printed) and printed[at] != line:
                at += 1
            if at == len(printed):
                self.fail("%r does not print %r (in this order)" % (command, line))
                return
            at += 1

    def same_as_ctest(self, spec, text, ctests):
        found = re.fullmatch(r"ctest\s+(\S+)", spec)
        if not found or found.group(1) not in ctests:
            self.fail("runnable block names no ctest entry of this build: %r" % spec)
            return
        name = found.group(1)
        words = shlex.split(text.replace("\\\n", " "), comments=True)
        if not words or words[0] != "python3":
            self.fail("%s: the documented command is not a python3 script: %r" % (name, text))
            return
        doc_script, doc_options = self.options(words[1:], relative_to=self.folder)
        test_script, test_options = self.options(ctests[name][1:], relative_to=self.args.build)
        if doc_script != test_script:
            self.fail("%s: the docs run %s, the ctest runs %s" % (name, doc_script, test_script))
        for option in sorted(set(doc_options) | set(test_options)):
            if option in FREE_OPTIONS:
                continue
            if doc_options.get(option) != test_options.get(option):
                self.fail("%s: %s is %s in the docs, %s in the ctest" %
                          (name, option, doc_options.get(option), test_options.get(option)))
        if "--work" not in doc_options:
            self.fail("%s: the documented command gives no --work folder" % name)

    @staticmethod
    def options(words, relative_to):
        """The script and its options, each with its values (paths resolved)."""
        def value(word):
            path = os.path.join(relative_to, word)
            return os.path.realpath(path) if os.path.exists(path) else word
        script, options, current = value(words[0]), {}, None
        for word in words[1:]:
            if word.startswith("--"):
                current = word
                options[current] = ()
            elif current is not None:
                options[current] += (value(word),)
        return script, options

    def links(self, text):
        """Every relative link names a file that is there, and a heading of it."""
        for target in LINK.findall(re.sub(r"```.*?```", "", text, flags=re.S)):
            if re.match(r"[a-z]+:", target):
                continue
            path, _, anchor = target.partition("#")
            full = os.path.normpath(os.path.join(os.path.dirname(self.path), path)) if path else self.path
            if not os.path.exists(full):
                self.fail("link to %s: no such file" % target)
            elif anchor and full.endswith(".md") and anchor not in headings(full):
                self.fail("link to %s: no such heading" % target)

    def check(self, ctests):
        with open(self.path, encoding="utf-8") as page:
            text = page.read()
        self.links(text)
        blocks = list(BLOCK.finditer(text))
        self.prepare()
        for block in blocks:
            kind, spec, body = block.group(1), (block.group(2) or "").strip(), block.group(3)
            if kind == "board":
                self.board(spec, body)
            elif kind == "account":
                self.excerpt(spec, body)
            elif spec:
                self.same_as_ctest(spec, body, ctests)
            else:
                self.runnable(body)
        return len(blocks)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--source", required=True, help="the source tree")
    parser.add_argument("--build", required=True, help="the build tree")
    parser.add_argument("--bin", required=True, help="the build's folder of programs")
    parser.add_argument("--ctest", required=True, help="ctest, to read the QEMU boots' commands")
    parser.add_argument("--work", required=True, help="a folder for the pages' runs")
    args = parser.parse_args()
    args.source, args.build, args.bin = (os.path.realpath(p) for p in (args.source, args.build, args.bin))

    listed = json.loads(subprocess.run([args.ctest, "--test-dir", args.build, "--show-only=json-v1"],
                                       capture_output=True, text=True, check=True).stdout)
    ctests = {test["name"]: test["command"] for test in listed["tests"] if "command" in test}

    paths = []
    for entry in PAGES:
        full = os.path.join(args.source, entry)
        if os.path.isdir(full):
            paths += sorted(os.path.join(full, name) for name in os.listdir(full) if name.endswith(".md"))
        else:
            paths.append(full)
    faults, blocks = [], 0
    for path in paths:
        page = Page(args, path)
        count = page.check(ctests)
        blocks += count
        print("%s: %d marked blocks, %d faults" % (page.name, count, len(page.faults)))
        faults += page.faults
    if blocks == 0:
        faults.append("no page has a marked block: the markers are not found")
    for fault in faults:
        print("FAIL " + fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
