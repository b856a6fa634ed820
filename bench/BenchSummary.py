#!/usr/bin/env python3
"""make bench: runs the benchmark programs, the image size and stack reports
and the whole-process timings of tbsim, then prints every figure of the
performance table with its goal. Ratios are what count on a shared machine:
each is taken from interleaved runs in the same call. The build figures
(make test and make run on a fresh tree) take minutes; they are measured by
`make bench-build` and shown here from its last record."""
import argparse
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

from ImageSizeReport import image_goals


def run(command, **kwargs):
    return subprocess.run(command, check=True, text=True, capture_output=True, **kwargs).stdout


def benchmark(program, out_dir, min_time):
    """Runs one Google Benchmark program (its console table shown) and returns its JSON rows by name."""
    out = os.path.join(out_dir, os.path.basename(program) + ".json")
    subprocess.run([program, "--benchmark_min_time=%g" % min_time, "--benchmark_out=" + out,
                    "--benchmark_out_format=json"], check=True, stderr=subprocess.DEVNULL)
    return {row["name"]: row for row in json.load(open(out))["benchmarks"]}


def process_ratio(command, yardstick, pairs):
    """Median over interleaved pairs of command's wall time over the yardstick's."""
    ratios = []
    for _ in range(pairs):
        start = time.perf_counter()
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        middle = time.perf_counter()
        subprocess.run(yardstick, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        end = time.perf_counter()
        ratios.append((middle - start) / (end - middle))
    return statistics.median(ratios)


def board_with_entry_lines(source_dir, extra, path):
    board = json.load(open(os.path.join(source_dir, "boards", "default.json")))
    board["hook_messages"] = board.get("hook_messages", []) + [
        "DxeCore.Entry(0x7E8C4000) [1A2B3C4D-0000-4000-8000-0000%08d]\n" % i for i in range(extra)]
    json.dump(board, open(path, "w"))


def per_event_seconds(tbsim, source_dir, work, runs):
    """tbsim's whole-process time per trace event, from the default board and
    the default board with 1000 more module-entry lines: the slope between
    the two, so that start-up does not count."""
    points = []
    for extra in (0, 1000):
        board = os.path.join(work, "board-%d.json" % extra)
        trace = os.path.join(work, "trace-%d.jsonl" % extra)
        board_with_entry_lines(source_dir, extra, board)
        times = []
        for _ in range(runs):
            start = time.perf_counter()
            subprocess.run([tbsim, board, "--trace", trace, "--quiet"], check=True)
            times.append(time.perf_counter() - start)
        events = sum(1 for _ in open(trace))
        points.append((events, statistics.median(times)))
    (events0, time0), (events1, time1) = points
    return (time1 - time0) / (events1 - events0), points


def peak_kib(command):
    """The peak resident memory of one process, in KiB (a child's figure
    starts from this script's own, some 15 MB: compare larger runs)."""
    child = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    if status != 0:
        raise subprocess.CalledProcessError(status, command)
    return usage.ru_maxrss


def memory_per_event(tbsim, source_dir, work):
    """tbsim's peak memory per trace event as boards grow, between boards
    with 40000 and 80000 more module-entry lines: with the account (the
    events kept) and with --quiet --trace FILE (streamed only). The board's
    own lines, kept while it runs, count too."""
    boards = []
    for extra in (40000, 80000):
        board = os.path.join(work, "memory-%d.json" % extra)
        trace = os.path.join(work, "memory-%d.jsonl" % extra)
        board_with_entry_lines(source_dir, extra, board)
        subprocess.run([tbsim, board, "--trace", trace, "--quiet"], check=True)
        boards.append((board, trace, sum(1 for _ in open(trace))))
    events = boards[1][2] - boards[0][2]
    kept = (peak_kib([tbsim, boards[1][0]]) - peak_kib([tbsim, boards[0][0]])) * 1024 / events
    streamed = (peak_kib([tbsim, boards[1][0], "--quiet", "--trace", boards[1][1]])
                - peak_kib([tbsim, boards[0][0], "--quiet", "--trace", boards[0][1]])) * 1024 / events
    return kept, streamed


def spread(values):
    return "%.2f" % values[0] if len(values) == 1 else "%.2f to %.2f" % (min(values), max(values))


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", required=True, help="the build directory")
    parser.add_argument("--source", required=True, help="the source tree")
    parser.add_argument("--min-time", type=float, default=0.2, help="--benchmark_min_time of each program")
    args = parser.parse_args()
    bin_dir = os.path.join(args.build, "bin")
    image = os.path.join(bin_dir, "KelVrtThunderboltDxe.efi")
    tbsim = os.path.join(bin_dir, "tbsim")
    here = os.path.dirname(os.path.abspath(__file__))
    rows = []

    if os.path.exists(image):
        goals = image_goals()
        print("== image size", flush=True)
        report = run([sys.executable, os.path.join(here, "ImageSizeReport.py"), image, "--map", image + ".map"])
        print(report)
        compressed = int(re.search(r"compressed \(LZMA[^:]*: (\d+) bytes", report).group(1))
        size = os.path.getsize(image)
        rows.append(("driver image in flash (LZMA, DXE volume)", "%d bytes" % compressed,
                     "<= %d bytes" % goals["compressed"], compressed <= goals["compressed"]))
        rows.append(("driver image loaded (-Oz, LTO)", "%d bytes" % size, "<= %d bytes" % goals["loaded"],
                     size <= goals["loaded"]))
        print("== stack", flush=True)
        report = run([sys.executable, os.path.join(here, "StackReport.py"), image, image + ".map"])
        print(report)
        worst = int(re.search(r"worst chain: (\d+) bytes", report).group(1))
        rows.append(("worst stack depth of a handler chain", "%d bytes" % worst, "<= %d bytes" % goals["stack"],
                     worst <= goals["stack"]))
    else:
        rows.append(("driver image and stack", "not built (TB_FIRMWARE=OFF)", "", None))

    with tempfile.TemporaryDirectory() as work:
        print("== benchmarks", flush=True)
        results = {}
        for name in ("bench_PrintBench", "bench_BootBench", "bench_AmlWalkBench", "bench_GuidXrefBench"):
            results.update(benchmark(os.path.join(bin_dir, name), work, args.min_time))
        print()
        formatter = [r["ratio"] for n, r in results.items() if n.startswith("Formatter/") and "module-entry" not in n]
        entry = results["Formatter/module-entry"]["ratio"]
        rows.append(("formatter / vsnprintf, driver messages", spread(formatter), "<= 1.0", max(formatter) <= 1.0))
        rows.append(("formatter / vsnprintf, module-entry line", spread([entry]), "<= 1.0", entry <= 1.0))
        sites = [r["ratio"] for n, r in results.items() if n.startswith("LogSite/") and "module-entry" not in n]
        rows.append(("log site through the hook / vsnprintf", spread(sites), "<= 3", max(sites) <= 3))
        # A module-entry line does more than a driver message: it stamps the
        # CMOS record with the GUID and the time (port accesses), so it is
        # shown apart and held to no goal.
        site_entry = results["LogSite/module-entry"]["ratio"]
        rows.append(("log site / vsnprintf, module-entry line", spread([site_entry]),
                     "(stamps the record)", None))
        record = results["SourceLineRecord"]
        rows.append(("source-line record alone", "%.0f ns" % record["real_time"], "(part of the log site)", None))
        boot = results["Boot/0"]
        rows.append(("default-board boot in process", "%.0f us, %.2f us an event" % (
            boot["real_time"], boot["per_event"] * 1e6), "", None))
        aml = results["AmlWalk"]
        rows.append(("AML walker", "%.0f MB/s" % (aml["bytes_per_second"] / 1e6), "", None))
        # Every line of one key: the case that once took time in the square
        # of the lines.
        small, large = results["XrefOfOneKey/1000"], results["XrefOfOneKey/100000"]
        rows.append(("tbcrumbs xref read, 100 000 lines of one key", "%.0f ms" % large["real_time"],
                     "well under 1000 ms", large["real_time"] <= 250))
        growth = large["per_line"] / small["per_line"]
        rows.append(("xref time a line, 100 000 / 1 000 lines", "%.2f" % growth, "<= 2 (linear)", growth <= 2))

        print("== tbsim, whole process", flush=True)
        ratio = process_ratio([tbsim, "--quiet"], ["/bin/true"], 21)
        rows.append(("tbsim --quiet default board / /bin/true", "%.1f" % ratio, "<= 4", ratio <= 4))
        slope, points = per_event_seconds(tbsim, args.source, work, 5)
        print("  default board: %d events in %.1f ms; with 1000 module-entry lines: %d events in %.1f ms"
              % (points[0][0], points[0][1] * 1e3, points[1][0], points[1][1] * 1e3))
        rows.append(("tbsim time per trace event as boards grow", "%.2f us" % (slope * 1e6), "<= 0.4 us, linear",
                     slope <= 0.4e-6))
        kept, streamed = memory_per_event(tbsim, args.source, work)
        # With the board's own lines (some 70 characters and 60 events each).
        rows.append(("tbsim memory per trace event, account", "%.1f bytes" % kept, "<= 16 bytes, linear",
                     kept <= 16))
        rows.append(("tbsim memory per trace event, --quiet --trace", "%.1f bytes" % streamed,
                     "<= 16 bytes, linear", streamed <= 16))

    record_path = os.path.join(args.build, "bench-build.txt")
    if os.path.exists(record_path):
        for line in open(record_path):
            figure, value, goal = line.rstrip("\n").split("\t")
            rows.append((figure, value, goal, None))
    else:
        rows.append(("make test and make run on a fresh tree", "not measured yet: make bench-build", "", None))

    print("\n%-46s %-32s %-18s %s" % ("figure", "now", "goal", ""))
    for figure, value, goal, met in rows:
        verdict = "" if met is None else ("met" if met else "NOT MET")
        print("%-46s %-32s %-18s %s" % (figure, value, goal, verdict))
    return 0


if __name__ == "__main__":
    sys.exit(main())
