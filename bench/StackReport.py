#!/usr/bin/env python3
"""Stack report of a linked firmware image: each handler's deepest chain of
direct calls, with the frame of every function on it, against a goal.

The frames are read from the image itself, after link-time optimisation has
decided what is inlined: a function's frame is its return address, its
pushes and the stack it reserves in its prologue. Functions are named by the
link map. A direct call adds the callee's frame on top of the caller's; a
jump to another function (a tail call) replaces the caller's frame, so it
counts as the callee's frame at the caller's depth. Indirect calls reach
firmware services, whose stack is not ours to count; they end a chain. The
goal is the driver's, from bench/ImageGoals.json. A report, not a test: it
exits 0 once the files can be read."""
import argparse
import re
import subprocess
import sys

from ImageSizeReport import image_goals

HANDLERS = [
    ("module entry", "_ModuleEntryPoint"),
    ("ready-to-boot", "?KelVrtThunderboltLate@@"),
    ("exit-boot-services", "?KelVrtThunderboltExitBootServices@@"),
    ("SSDT callback", "?KelVrtThunderboltSsdtCallBack@@"),
]


def text_symbols(map_path):
    """Sorted (address, name) of every symbol in the code section, and the section's length."""
    symbols = {}
    text_length = None
    for line in open(map_path):
        match = re.match(r"\s*0001:([0-9a-fA-F]{8})\s+(\S+)\s+([0-9a-fA-F]{16})", line)
        if match:
            symbols[int(match.group(3), 16)] = match.group(2)
            continue
        match = re.match(r"\s*0001:00000000\s+([0-9a-fA-F]+)H\s+\.text", line)
        if match:
            text_length = int(match.group(1), 16)
    return sorted(symbols.items()), text_length


def short_name(name):
    """The function's own name out of its decorated form."""
    if name.startswith("?"):
        return name[1:].split("@")[0]
    return name


def disassembly(image):
    output = subprocess.run(["llvm-objdump", "-d", "--no-show-raw-insn", image], check=True,
                            capture_output=True, text=True).stdout
    lines = []
    for line in output.splitlines():
        match = re.match(r"\s*([0-9a-f]+):\s+(.*)$", line)
        if match:
            lines.append((int(match.group(1), 16), match.group(2).split("#")[0].strip()))
    return lines


class Function:
    def __init__(self, name, start, end):
        self.name, self.start, self.end = name, start, end
        self.frame = 8  # the return address
        self.calls, self.jumps = set(), set()
        self.indirect = 0


def analyse(image, map_path):
    symbols, text_length = text_symbols(map_path)
    if not symbols:
        sys.exit("no code symbols in %s" % map_path)
    text_base = symbols[0][0] - (symbols[0][0] & 0xFFF)
    text_end = text_base + (text_length or 0) if text_length else symbols[-1][0] + 0x1000
    functions = []
    for index, (address, name) in enumerate(symbols):
        end = symbols[index + 1][0] if index + 1 < len(symbols) else text_end
        if end > address:
            functions.append(Function(name, address, end))

    def owner(address):
        for function in functions:
            if function.start <= address < function.end:
                return function
        return None

    instructions = disassembly(image)
    current, in_prologue = None, False
    for address, text in instructions:
        function = owner(address)
        if function is not current:
            current, in_prologue = function, True
        if current is None:
            continue
        mnemonic = text.split()[0] if text else ""
        if in_prologue:
            if mnemonic == "pushq" and "%" in text:
                current.frame += 8
                continue
            match = re.match(r"subq\s+\$(\d+), %rsp", text)
            if match:
                current.frame += int(match.group(1))
                in_prologue = False
                continue
            if mnemonic.startswith("mov") or mnemonic.startswith("lea"):
                continue  # arguments moved aside before the frame is made
            in_prologue = False
        target = re.match(r"(callq|jmp|j[a-z]+)\s+0x([0-9a-f]+)", text)
        if target:
            callee = owner(int(target.group(2), 16))
            if callee is None or callee is current:
                continue
            if target.group(1) == "callq":
                current.calls.add(callee.name)
            else:
                current.jumps.add(callee.name)
        elif mnemonic == "callq":
            current.indirect += 1
    return {function.name: function for function in functions}


def deepest(functions, name, seen=()):
    """(depth in bytes, chain of (name, frame, how it was reached))."""
    function = functions[name]
    if name in seen:
        return 0, [(name, 0, "recursion")]
    best = (function.frame, [(name, function.frame, "")])
    for callee in sorted(function.calls):
        depth, chain = deepest(functions, callee, seen + (name,))
        if function.frame + depth > best[0]:
            best = (function.frame + depth, [(name, function.frame, "")] + chain)
    for callee in sorted(function.jumps):
        depth, chain = deepest(functions, callee, seen + (name,))
        if depth > best[0]:
            chain = [(chain[0][0], chain[0][1], "tail call from " + short_name(name))] + chain[1:]
            best = (depth, chain)
    return best


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("image")
    parser.add_argument("map")
    parser.add_argument("--goal", type=int, default=image_goals()["stack"],
                        help="goal for the deepest chain, in bytes (default: the driver's, %(default)s)")
    args = parser.parse_args()

    functions = analyse(args.image, args.map)
    worst = 0
    for label, key in HANDLERS:
        names = [name for name in functions if name == key or name.startswith(key)]
        if not names:
            print("%s: not found in the image" % label)
            continue
        depth, chain = deepest(functions, names[0])
        worst = max(worst, depth)
        print("%s (%s): deepest chain %d bytes" % (label, short_name(names[0]), depth))
        for name, frame, how in chain:
            print("    %6d  %s%s" % (frame, short_name(name), "  (" + how + ")" if how else ""))
    verdict = "within" if worst <= args.goal else "over"
    print("worst chain: %d bytes, goal %d bytes (%s the goal by %d bytes)"
          % (worst, args.goal, verdict, abs(args.goal - worst)))

    print("\nlargest frames:")
    for function in sorted(functions.values(), key=lambda f: f.frame, reverse=True)[:8]:
        print("    %6d  %s" % (function.frame, short_name(function.name)))
    return 0


if __name__ == "__main__":
    main()
