#!/usr/bin/env python3
"""Wine's conformance tests as the probe's transparency test and its time ratio.

Each test file runs plain, watched, plain again (rounds of them, alternated, so that the machine's load
falls on both alike). The two plain runs say what is flaky without watching: a location whose failures
or todos differ between them, or a count that differs, is left out. Every other failing or todo
location, and the count of checks executed, must be the same watched: any difference, a crash or a
hang fails the run. The time of each file watched over plain (the median of the rounds' ratios, with
their spread) is printed beside it, and overall.

    conformance.py --bin DIR --runner RUNNER [--suffix 64] [--rounds N] [--timeout S] DLL:FILE[,FILE...] ...

RUNNER is the watching program (tamorun64.exe); TAMO_WINE names the Wine loader (by default wine64
itself for the 64-bit programs, as scripts/wine-env.sh runs them, so that they run where the machine
runs no 32-bit code; wine for the others).
"""
import argparse
import collections
import os
import re
import shutil
import statistics
import subprocess
import sys
import time

LOCATION = re.compile(r"^(?:[0-9a-f]{4}:)?([\w.]+\.c):(\d+): (Test failed|Test marked todo|Test succeeded inside todo block)")
SUMMARY = re.compile(
    r"^(?:[0-9a-f]{4}:)?(\w+): (\d+) tests executed \((\d+) marked as todo, (\d+) as flaky, (\d+) failures?\), (\d+) skipped")


class TRun:
    def __init__(self, output, code, seconds, finished):
        self.seconds = seconds
        self.finished = finished
        self.code = code
        self.locations = collections.Counter()
        self.counts = {}
        for line in output.splitlines():
            found = LOCATION.match(line)
            if found:
                kind = "failed" if found.group(3) == "Test failed" else "todo"
                self.locations[(found.group(1) + ":" + found.group(2), kind)] += 1
                continue
            found = SUMMARY.match(line)
            if found:
                self.counts["executed"] = self.counts.get("executed", 0) + int(found.group(2))
                self.counts["todo"] = self.counts.get("todo", 0) + int(found.group(3))
                self.counts["failures"] = self.counts.get("failures", 0) + int(found.group(5))
                self.counts["skipped"] = self.counts.get("skipped", 0) + int(found.group(6))
        self.crashed = finished and (not self.counts or "unhandled exception" in output.lower())


def windows_path(path):
    """The path as a Windows program sees it (Wine's Z: is /): a program's own name then looks the same
    to it plain and started by the runner."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def run(command, folder, timeout):
    started = time.monotonic()
    try:
        done = subprocess.run(command, cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              timeout=timeout, check=False)
        return TRun(done.stdout.decode("latin-1"), done.returncode, time.monotonic() - started, True)
    except subprocess.TimeoutExpired as expired:
        output = (expired.stdout or b"").decode("latin-1")
        return TRun(output, None, time.monotonic() - started, False)


def differences(plain, watched):
    """What differs watched, flaky-plain locations and counts left out."""
    found = []
    steady = [key for key in set(plain[0].locations) | set(plain[1].locations)
              if plain[0].locations[key] == plain[1].locations[key]]
    flaky = set(plain[0].locations) ^ set(plain[1].locations) | {
        key for key in plain[0].locations if plain[0].locations[key] != plain[1].locations[key]}
    for key in sorted(steady):
        if watched.locations[key] != plain[0].locations[key]:
            found.append("%s %s: %d plain, %d watched" % (key[0], key[1], plain[0].locations[key],
                                                          watched.locations[key]))
    for key in sorted(set(watched.locations) - set(steady) - flaky):
        found.append("%s %s: never plain, %d watched" % (key[0], key[1], watched.locations[key]))
    for name in ("executed", "todo", "failures", "skipped"):
        if plain[0].counts.get(name) == plain[1].counts.get(name) and \
                watched.counts.get(name) != plain[0].counts.get(name):
            found.append("%s: %s plain, %s watched" % (name, plain[0].counts.get(name), watched.counts.get(name)))
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--runner", required=True)
    parser.add_argument("--suffix", default="", help="64 for the x86-64 programs")
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--timeout", type=float, default=300)
    parser.add_argument("--folder", default=None, help="where the tests run (their scratch files)")
    parser.add_argument("tests", nargs="+")
    options = parser.parse_args()
    wine64 = "/usr/lib/wine/wine64"
    default = wine64 if options.suffix == "64" and os.path.exists(wine64) else "wine"
    wine = os.environ.get("TAMO_WINE", default)
    folder = options.folder or options.bin
    failed = False
    ratios_all = []
    print("| file | plain s | watched s | watched / plain (median, spread) | checks | differences |")
    print("|---|---:|---:|---:|---:|---|")
    for entry in options.tests:
        dll, files = entry.split(":", 1)
        # Run from the scratch folder: some tests write beside their own program, and the build's bin
        # folder is TamoWatch's install folder, which a watched program may not write.
        built = os.path.join(options.bin, dll + "_test" + options.suffix + ".exe")
        copy = os.path.join(folder, os.path.basename(built))
        shutil.copy2(built, copy)
        program = windows_path(copy)
        for name in files.split(","):
            plain_command = [wine, program, name]
            watched_command = [wine, windows_path(options.runner), program, name]
            plain, watched = [], []
            for _ in range(options.rounds):
                plain.append(run(plain_command, folder, options.timeout))
                watched.append(run(watched_command, folder, options.timeout))
                plain.append(run(plain_command, folder, options.timeout))
            found = []
            for each in watched:
                if not each.finished:
                    found.append("watched run hung (no end in %.0f s)" % options.timeout)
                elif each.crashed and not plain[0].crashed:
                    found.append("watched run crashed (exit %s)" % each.code)
                else:
                    found += differences(plain[:2], each)
            # Each watched run against the plain runs on either side of it.
            beside = [(plain[2 * i].seconds + plain[2 * i + 1].seconds) / 2 for i in range(len(watched))]
            ratios = [w.seconds / p for w, p in zip(watched, beside)]
            ratios_all.append((beside, [w.seconds for w in watched]))
            median = statistics.median(ratios)
            spread = "%.2f-%.2f" % (min(ratios), max(ratios))
            print("| %s %s | %.2f | %.2f | %.2f (%s) | %s | %s |" % (
                dll, name, statistics.median(p.seconds for p in plain), statistics.median(w.seconds for w in watched),
                median, spread, plain[0].counts.get("executed", "-"), "; ".join(sorted(set(found))) or "none"))
            sys.stdout.flush()
            failed = failed or bool(found)
    # Overall, round by round: every file's watched time over its plain time in that round.
    rounds = [(sum(p[i] for p, _ in ratios_all), sum(w[i] for _, w in ratios_all)) for i in range(options.rounds)]
    if rounds and all(p for p, _ in rounds):
        overall = [w / p for p, w in rounds]
        print("\noverall watched / plain: %.2f (rounds %s; %.1f s against %.1f s a round, median)" % (
            statistics.median(overall), ", ".join("%.2f" % r for r in overall),
            statistics.median(w for _, w in rounds), statistics.median(p for p, _ in rounds)))
    print("conformance: %s" % ("differences found" if failed else "no check differs watched"))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
