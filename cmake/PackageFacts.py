#!/usr/bin/env python3
"""The package's facts as its own files state them: the GUIDs the DECs
declare, and a module's BASE_NAME, FILE_GUID, MODULE_TYPE, VERSION_STRING,
image, depex file and dependency expression from its INF, with the checks the
build stops on. cmake/PackageFacts.cmake runs it at configure time and in
script mode.

    PackageFacts.py --dec DEC [--dec DEC ...] [--inf INF] [--cmake PREFIX]

Without --inf it prints each declared name as NAME=GUID; with --inf, the
module's facts as KEY=VALUE lines (BASE_NAME, FILE_GUID, MODULE_TYPE,
VERSION_STRING, PE32, DEPEX_FILE, DEPEX, DEPEX_POSTFIX, GUID_NAMES). With
--cmake the same come as CMake set() commands of PREFIX_KEY (the GUIDs
also PREFIX_NAMES, the list of names). A fault is one line on standard
error, naming the file, and exit status 1.

The files are read as their authors write them: UTF-8 (a byte order mark
allowed) or any other 8-bit text in comments, CR LF line ends, '#' comments
holding anything (brackets too), section headers naming several
architectures ([Protocols.X64, Protocols.IA32]). Outside comments only ASCII
is taken, so that a look-alike letter or a no-break space never makes a name
that silently fails to match.
"""
import argparse
import re
import sys

# The image is built for X64 alone: a section qualified for another
# architecture does not apply to it.
ARCH = "X64"
ARCHES = {"COMMON", "IA32", "X64", "EBC", "ARM", "AARCH64", "RISCV64", "LOONGARCH64"}
# Sections whose headers take an architecture (and, for a few, a module
# type), in INFs and DECs; others (UserExtensions, PCDs) are skipped whole.
QUALIFIED = {"defines", "sources", "binaries", "packages", "libraryclasses", "protocols", "ppis", "guids",
             "depex", "buildoptions", "includes"}
GUID_SECTIONS = ("Guids", "Protocols", "Ppis")
NAME = re.compile(r"[A-Za-z_][A-Za-z0-9_]*$")
REGISTRY_GUID = re.compile(r"[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")
# A DEC entry: NAME = { 0x..., 0x..., 0x..., { eight bytes } }.
DEC_ENTRY = re.compile(r"([A-Za-z_][A-Za-z0-9_]*)\s*=\s*\{(.*)\{(.*)\}\s*\}$")
FIELD_DIGITS = (8, 4, 4) + (2,) * 8


class Fault(Exception):
    pass


class Section:
    """One header's section: its canonical name and whether it applies to
    this build (architecture X64 or common, module type matching)."""

    def __init__(self, name, qualifiers):
        self.name = name
        self.qualifiers = qualifiers

    def applies(self, module_type):
        for parts in self.qualifiers:
            arch = parts[0].upper() if parts else "COMMON"
            kind = parts[1].upper() if len(parts) > 1 else "COMMON"
            if arch in ("COMMON", ARCH) and kind in ("COMMON", (module_type or "").upper()):
                return True
        return False


def read_lines(path):
    """(line number, text without its comment) for each line that holds
    something, comments removed before anything else reads the line."""
    try:
        with open(path, "rb") as source:
            data = source.read()
    except OSError as error:
        raise Fault("%s: cannot be read: %s" % (path, error.strerror))
    if data.startswith(b"\xef\xbb\xbf"):
        data = data[3:]
    # Bytes that are not UTF-8 stay as they are (surrogates): they may stand
    # in a comment, as anything may.
    text = data.decode("utf-8", errors="surrogateescape")
    lines = []
    for number, raw in enumerate(text.splitlines(), 1):
        line = raw.split("#", 1)[0].strip()
        if not line:
            continue
        if not line.isascii():
            raise Fault("%s line %d: non-ASCII text outside a comment: %s"
                        % (path, number, line.encode("utf-8", errors="surrogateescape").decode("utf-8", "replace")))
        lines.append((number, line))
    return lines


def parse_header(path, number, line, canonical):
    """The Section of a header line, or a Fault. canonical maps a section
    name in lower case to the spelling the reader uses."""
    if not line.endswith("]") or "[" in line[1:-1] or "]" in line[1:-1]:
        raise Fault("%s line %d: not a section header: %s" % (path, number, line))
    names = []
    qualifiers = []
    for item in line[1:-1].split(","):
        item = item.strip()
        if not item:
            raise Fault("%s line %d: empty name in the section header: %s" % (path, number, line))
        parts = item.split(".")
        names.append(parts[0].lower())
        qualifiers.append(parts[1:])
    first = names[0]
    if first not in QUALIFIED:
        return Section(None, [])
    if any(name != first for name in names):
        raise Fault("%s line %d: a section header names one kind of section, not several: %s"
                    % (path, number, line))
    for parts in qualifiers:
        if not parts or not parts[0]:
            continue
        if parts[0].upper() not in ARCHES:
            raise Fault("%s line %d: unknown architecture %s in the section header: %s"
                        % (path, number, parts[0], line))
        if len(parts) > 2 or any(not NAME.match(part) for part in parts):
            raise Fault("%s line %d: not a section header: %s" % (path, number, line))
    return Section(canonical.get(first, first), qualifiers)


def sections(path, canonical):
    """(Section, line number, text) for each line inside a section."""
    current = None
    for number, line in read_lines(path):
        if line.startswith("["):
            current = parse_header(path, number, line, canonical)
        elif current is None:
            raise Fault("%s line %d: text before the first section header: %s" % (path, number, line))
        else:
            yield current, number, line


def dec_guid(path, name, fields_text, bytes_text, line):
    """The registry form of a DEC entry's braces: three fields, then eight
    bytes, each 0x and up to its width's hex digits."""
    fields = [f.strip() for f in fields_text.split(",")][:-1]
    fields += [f.strip() for f in bytes_text.split(",")]
    if len(fields) != 11:
        raise Fault("%s: %s: %d fields, not a GUID of 32, 16, 16 bits and eight bytes (11 fields): %s"
                    % (path, name, len(fields), line))
    digits = []
    for index, (field, width) in enumerate(zip(fields, FIELD_DIGITS), 1):
        if not re.fullmatch(r"0[xX][0-9A-Fa-f]{1,%d}" % width, field):
            raise Fault("%s: %s: field %d, '%s', is not 0x and 1 to %d hex digits: %s"
                        % (path, name, index, field, width, line))
        digits.append(field[2:].upper().rjust(width, "0"))
    tail = "".join(digits[3:])
    return "%s-%s-%s-%s-%s" % (digits[0], digits[1], digits[2], tail[:4], tail[4:])


def read_decs(paths):
    """Every GUID entry of the DECs' [Guids], [Protocols] and [Ppis]
    sections (any architecture), name to registry form, in file order. A
    name declared twice with different values is a fault."""
    guids = {}
    canonical = {s.lower(): s for s in GUID_SECTIONS}
    for path in paths:
        for section, _, line in sections(path, canonical):
            if section.name not in GUID_SECTIONS:
                continue
            match = DEC_ENTRY.match(line)
            if not match or re.search(r"[{}]", match.group(2) + match.group(3)) or \
                    not match.group(2).rstrip().endswith(","):
                raise Fault("%s: [%s] line is not a GUID entry: %s" % (path, section.name, line))
            name = match.group(1)
            guid = dec_guid(path, name, match.group(2), match.group(3), line)
            if name in guids and guids[name] != guid:
                raise Fault("%s: %s = %s, but it was declared %s before" % (path, name, guid, guids[name]))
            guids[name] = guid
    return guids


def resolve(guids, name, where):
    if name not in guids:
        raise Fault("%s: %s is declared neither in KelVrtPkg/KelVrtPkg.dec nor in cmake/KitGuids.dec"
                    % (where, name))
    return guids[name]


class Depex:
    """A [Depex] expression (GUID names, AND, OR, NOT, TRUE, FALSE,
    parentheses; or BEFORE/AFTER <name>; SOR first) as the opcodes of a
    DXE_DEPEX section in postfix text, "PUSH <guid> PUSH <guid> AND END".
    NOT binds tightest, then AND, then OR; AND and OR group from the left."""

    def __init__(self, expression, guids, where):
        self.expression = expression
        self.guids = guids
        self.where = where
        self.tokens = re.sub(r"([()])", r" \1 ", expression).split()
        self.position = 0
        self.depth = 0
        self.out = []

    def fail(self, text):
        raise Fault("%s: [Depex] %s: %s" % (self.where, text, self.expression))

    def peek(self):
        return self.tokens[self.position] if self.position < len(self.tokens) else None

    def postfix(self):
        if not self.tokens:
            raise Fault("%s: [Depex] is empty" % self.where)
        first = self.tokens[0]
        if first in ("BEFORE", "AFTER"):
            if len(self.tokens) != 2:
                self.fail("%s takes exactly one GUID name" % first)
            return "%s %s END" % (first, self.operand(self.tokens[1]))
        if first == "SOR":
            self.out.append("SOR")
            self.position = 1
        self.expr()
        if self.peek() == ")":
            self.fail("has a ')' without its '('")
        if self.peek() is not None:
            self.fail("is not a complete expression")
        return " ".join(self.out + ["END"])

    def operand(self, token):
        if token in ("BEFORE", "AFTER", "SOR", "END", "PUSH"):
            self.fail("%s may stand only at the start of the expression" % token)
        if not NAME.match(token):
            self.fail("has '%s', which is no GUID name or operator" % token)
        return resolve(self.guids, token, self.where)

    def expr(self):
        self.term()
        while self.peek() == "OR":
            self.position += 1
            self.term()
            self.out.append("OR")

    def term(self):
        self.factor()
        while self.peek() == "AND":
            self.position += 1
            self.factor()
            self.out.append("AND")

    def factor(self):
        token = self.peek()
        self.position += 1
        if token == "NOT":
            self.factor()
            self.out.append("NOT")
        elif token == "(":
            self.depth += 1
            self.expr()
            if self.peek() != ")":
                if self.peek() is None:
                    self.fail("has a '(' without its ')'")
                self.fail("is not a complete expression")
            self.position += 1
            self.depth -= 1
        elif token in ("TRUE", "FALSE"):
            self.out.append(token)
        elif token == ")" and self.depth == 0:
            self.fail("has a ')' without its '('")
        elif token is None or token in ("AND", "OR", ")"):
            self.fail("is not a complete expression")
        else:
            self.out.append("PUSH " + self.operand(token))


def read_inf(path, guids):
    """The module's facts, checked: FILE_GUID in registry form, BASE_NAME,
    MODULE_TYPE, VERSION_STRING, one PE32 and one DXE_DEPEX file in
    [Binaries], KelVrtPkg/KelVrtPkg.dec in [Packages], a [Depex] whose names
    resolve, every name of [Protocols], [Guids] and [Ppis] declared."""
    canonical = {s.lower(): s for s in ("Defines", "Binaries", "Packages", "Depex") + GUID_SECTIONS}
    entries = list(sections(path, canonical))
    defines = {}
    for section, _, line in entries:
        match = re.match(r"([A-Za-z_][A-Za-z0-9_]*)\s*=\s*(.*)$", line)
        if section.name == "Defines" and match and match.group(1) in (
                "BASE_NAME", "FILE_GUID", "MODULE_TYPE", "VERSION_STRING"):
            defines[match.group(1)] = match.group(2).strip()
    facts = {key: defines.get(key, "") for key in ("BASE_NAME", "FILE_GUID", "MODULE_TYPE", "VERSION_STRING")}

    depex = []
    names = []
    packages = []
    binaries = {"PE32": [], "DXE_DEPEX": []}
    for section, number, line in entries:
        if section.name is None or section.name == "Defines" or not section.applies(facts["MODULE_TYPE"]):
            if section.name in GUID_SECTIONS:
                # Another architecture's names are still the package's: a
                # name no DEC declares is a fault wherever it stands.
                names.append(guid_name(path, section, number, line))
            continue
        if section.name == "Depex":
            depex.append(line)
        elif section.name in GUID_SECTIONS:
            names.append(guid_name(path, section, number, line))
        elif section.name == "Packages":
            packages.append(line)
        elif section.name == "Binaries":
            fields = [f.strip() for f in line.split("|")]
            if fields[0] in binaries and len(fields) > 1 and fields[1]:
                if fields[1] not in binaries[fields[0]]:
                    binaries[fields[0]].append(fields[1])

    if not REGISTRY_GUID.match(facts["FILE_GUID"]):
        raise Fault('%s: FILE_GUID "%s" is not a GUID in registry form (upper case)' % (path, facts["FILE_GUID"]))
    for key in ("BASE_NAME", "MODULE_TYPE", "VERSION_STRING"):
        if not facts[key]:
            raise Fault("%s: no %s" % (path, key))
    for kind, key in (("PE32", "PE32"), ("DXE_DEPEX", "DEPEX_FILE")):
        if len(binaries[kind]) > 1:
            raise Fault("%s: [Binaries] for %s lists more than one %s file: %s"
                        % (path, ARCH, kind, ", ".join(binaries[kind])))
        facts[key] = binaries[kind][0] if binaries[kind] else ""
    if not facts["PE32"]:
        raise Fault("%s: no PE32" % path)
    # The kit takes a binary module's depex only from a [Binaries] file.
    if not facts["DEPEX_FILE"]:
        raise Fault("%s: [Binaries] lists no DXE_DEPEX file (the kit ignores [Depex] in a binary module)" % path)
    if "KelVrtPkg/KelVrtPkg.dec" not in packages:
        raise Fault("%s: [Packages] does not name KelVrtPkg/KelVrtPkg.dec" % path)
    facts["DEPEX"] = " ".join(depex)
    if not facts["DEPEX"]:
        raise Fault("%s: no [Depex]" % path)
    facts["DEPEX_POSTFIX"] = Depex(facts["DEPEX"], guids, path).postfix()
    for name in names:
        resolve(guids, name, path)
    facts["GUID_NAMES"] = ";".join(dict.fromkeys(names))
    return facts


def guid_name(path, section, number, line):
    """The name of a [Protocols], [Guids] or [Ppis] entry: a C name, with
    a feature flag after '|' allowed."""
    name = line.split("|", 1)[0].strip()
    if not NAME.match(name):
        raise Fault("%s line %d: [%s] entry is not a GUID name: %s" % (path, number, section.name, line))
    return name


def cmake_text(value):
    """A CMake bracket argument holding value as it is."""
    equals = "="
    while "]%s]" % equals in value:
        equals += "="
    return "[%s[%s]%s]" % (equals, value, equals)


def main():
    parser = argparse.ArgumentParser(description="The package's facts from its DECs and an INF.")
    parser.add_argument("--dec", action="append", required=True, help="a DEC whose GUID names resolve")
    parser.add_argument("--inf", help="the INF whose facts to print")
    parser.add_argument("--cmake", metavar="PREFIX", help="print set() commands for CMake, of PREFIX_KEY")
    args = parser.parse_args()
    try:
        guids = read_decs(args.dec)
        facts = read_inf(args.inf, guids) if args.inf else None
    except Fault as fault:
        sys.stderr.write("%s\n" % fault)
        return 1
    if facts is None:
        facts = dict(guids)
        if args.cmake is not None:
            facts["NAMES"] = ";".join(guids)
    for key, value in facts.items():
        if args.cmake is None:
            print("%s=%s" % (key, value))
        else:
            print("set(%s_%s %s)" % (args.cmake, key, cmake_text(value)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
