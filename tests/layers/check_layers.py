#!/usr/bin/env python3
"""The tree's layer rule, checked against what the Windows build really does.

core <- base <- wire <- {tamo1, probe, tools}, and core <- base <- win32 <- program: a folder uses only
itself and the folders below it. The build is configured for Windows in a scratch folder and read back
through CMake's file API: each product target's link line (the libraries it links), its include
directories (a library exports its include/ folder, never a whole source folder), the sources it compiles
(its own folder's only) and, from its sources on, every quoted #include as the compiler resolves it.
Tests, benchmarks and the fuzzer may reach anywhere; nothing of the product may reach them.

    check_layers.py SOURCE SCRATCH            configures SOURCE for Windows in SCRATCH and checks it
    check_layers.py --self-test               checks the rule itself against a table of cases
    check_layers.py --fixture FOLDER SCRATCH  checks the small tree FOLDER (configured natively) and
                                              expects what its expected.txt lists, no more, no less
"""
import glob
import json
import os
import re
import subprocess
import sys

# What each product folder may use, itself included.
ALLOWED = {
    "core": {"core"},
    "base": {"core", "base"},
    "wire": {"core", "base", "wire"},
    "tamo1": {"core", "base", "wire", "tamo1"},
    "probe": {"core", "base", "wire", "probe"},
    "tools": {"core", "base", "wire", "tools"},
    "win32": {"core", "base", "win32"},
    # The window calls TAMO1.DLL through its import library (program/TAMO1.h), nothing else of it.
    "program": {"core", "base", "win32", "program", "tamo1"},
}
# Folders outside the rule: they may use anything, and the product uses none of them.
FREE = {"tests", "bench", "fuzz"}
# The top of the tree: third-party code built there (Zydis's decoder) and the targets that gather others.
NEUTRAL = "."


def folder_of(relative, directory=False):
    """The rule's folder of a path relative to the tree's top (a file's, or a folder's own)."""
    parts = [part for part in relative.replace("\\", "/").split("/") if part not in ("", ".")]
    if len(parts) < (1 if directory else 2) or parts[0] == "..":
        return NEUTRAL
    return parts[0]


def use_allowed(user, used):
    """Whether folder `user` may use folder `used`."""
    if user in FREE or user == NEUTRAL or used == NEUTRAL:
        return True
    if used in FREE:
        return False
    return used in ALLOWED.get(user, set())


def configure(source, scratch, toolchain):
    query = os.path.join(scratch, ".cmake", "api", "v1", "query")
    os.makedirs(query, exist_ok=True)
    open(os.path.join(query, "codemodel-v2"), "w").close()
    command = ["cmake", "-S", source, "-B", scratch, "-DCMAKE_BUILD_TYPE=Release"]
    if toolchain:
        command.append("-DCMAKE_TOOLCHAIN_FILE=" + toolchain)
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    reply = os.path.join(scratch, ".cmake", "api", "v1", "reply")
    with open(max(glob.glob(os.path.join(reply, "codemodel-v2-*.json")), key=os.path.getmtime)) as f:
        model = json.load(f)
    targets = []
    for entry in model["configurations"][0]["targets"]:
        with open(os.path.join(reply, entry["jsonFile"])) as f:
            targets.append(json.load(f))
    return targets


INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def resolve(name, including, paths):
    for folder in [os.path.dirname(including)] + paths:
        candidate = os.path.normpath(os.path.join(folder, name))
        if os.path.isfile(candidate):
            return candidate
    return None


def inside(path, folder):
    return os.path.commonpath([path, folder]) == folder


def check(source, scratch, targets):
    """What goes against the rule. What the build generates (in `scratch`) belongs to no folder."""

    def in_tree(path):
        return inside(path, source) and not inside(path, scratch)

    problems = []
    artifacts = {}
    for target in targets:
        for artifact in target.get("artifacts", []):
            artifacts[os.path.normpath(os.path.join(scratch, artifact["path"]))] = target["name"]
    by_name = {target["name"]: target for target in targets}

    for target in targets:
        name = target["name"]
        home = folder_of(target["paths"]["source"], True)
        own_list = target["paths"]["source"]
        graph = target.get("backtraceGraph", {"nodes": [], "commands": [], "files": []})

        # A whole source folder exported to others: what a library gives is its include/ folder.
        for group in target.get("compileGroups", []):
            for include in group.get("includes", []):
                path = os.path.normpath(include["path"])
                if not in_tree(path):
                    continue
                rel = os.path.relpath(path, source)
                node = graph["nodes"][include["backtrace"]] if "backtrace" in include else {}
                command = graph["commands"][node["command"]] if "command" in node else ""
                inherited = command in ("target_link_libraries", "")
                exporter = folder_of(rel, True)
                if inherited and exporter not in FREE and os.path.basename(path) != "include":
                    problems.append(f"{name}: gets the whole folder {rel}/ from a library it links")
                if not use_allowed(home, exporter):
                    problems.append(f"{name} ({home}/): includes from {rel}/")

        if home in FREE or home == NEUTRAL:
            continue

        # The link line.
        base = os.path.join(scratch, target["paths"]["build"])
        for fragment in target.get("link", {}).get("commandFragments", []):
            if fragment["role"] != "libraries" or fragment["fragment"].startswith("-"):
                continue
            library = os.path.normpath(os.path.join(base, fragment["fragment"]))
            linked = artifacts.get(library)
            where = folder_of(by_name[linked]["paths"]["source"], True) if linked else (
                folder_of(os.path.relpath(library, scratch)) if inside(library, scratch) else NEUTRAL)
            if not use_allowed(home, where):
                problems.append(f"{name} ({home}/): links {linked or fragment['fragment']} ({where}/)")

        # The sources it compiles, and what they include, as the compiler finds it.
        for group in target.get("compileGroups", []):
            paths = [os.path.normpath(i["path"]) for i in group.get("includes", [])]
            pending = [os.path.normpath(os.path.join(source, target["sources"][i]["path"]))
                       for i in group["sourceIndexes"]]
            for start in pending:
                if in_tree(start) and folder_of(os.path.relpath(start, source)) != home:
                    problems.append(f"{name} ({home}/): compiles {os.path.relpath(start, source)}")
            seen = set()
            while pending:
                file = pending.pop()
                if file in seen or not in_tree(file) or not os.path.isfile(file):
                    continue
                seen.add(file)
                user = folder_of(os.path.relpath(file, source))
                with open(file, errors="replace") as f:
                    text = f.read()
                for included in INCLUDE.findall(text):
                    found = resolve(included, file, paths)
                    if not found or not in_tree(found):
                        continue
                    used = folder_of(os.path.relpath(found, source))
                    if not use_allowed(user, used):
                        problems.append(f"{os.path.relpath(file, source)} ({user}/): includes "
                                        f"{os.path.relpath(found, source)} ({used}/)")
                    pending.append(found)
    return sorted(set(problems))


# The rule itself: (user, used, allowed).
CASES = [
    ("core", "core", True), ("core", "base", False), ("core", "wire", False),
    ("base", "core", True), ("base", "wire", False), ("base", "win32", False),
    ("wire", "base", True), ("wire", "tamo1", False), ("wire", "probe", False),
    ("tamo1", "wire", True), ("tamo1", "probe", False), ("tamo1", "win32", False),
    ("probe", "wire", True), ("probe", "tamo1", False), ("probe", "tools", False),
    ("tools", "wire", True), ("tools", "win32", False), ("tools", "tamo1", False), ("tools", "probe", False),
    ("win32", "base", True), ("win32", "wire", False), ("win32", "program", False),
    ("program", "win32", True), ("program", "tamo1", True), ("program", "probe", False),
    ("tamo1", "tests", False), ("tests", "tamo1", True), ("bench", "probe", True),
    ("probe", NEUTRAL, True), ("nonesuch", "core", False),
]


def self_test():
    failed = [c for c in CASES if use_allowed(c[0], c[1]) != c[2]]
    for user, used, allowed in failed:
        print(f"rule case failed: {user} uses {used}: expected {'allowed' if allowed else 'refused'}")
    folders = [("core/journal/src/Journal.cpp", "core"), ("tools/tamorun/TamoRun.cpp", "tools"),
               ("CMakeLists.txt", NEUTRAL), ("../elsewhere/x.h", NEUTRAL), ("tamo1/", "tamo1", True),
               (".", NEUTRAL, True), ("wire/include", "wire", True)]
    for path, expected, *directory in folders:
        if folder_of(path, bool(directory)) != expected:
            failed.append(path)
            print(f"folder case failed: {path} is in {folder_of(path)}, expected {expected}")
    print(f"{len(CASES) + len(folders) - len(failed)} of {len(CASES) + len(folders)} cases hold")
    return 1 if failed else 0


def fixture(folder, scratch):
    targets = configure(folder, scratch, None)
    found = check(folder, scratch, targets)
    with open(os.path.join(folder, "expected.txt")) as f:
        expected = sorted(line.strip() for line in f if line.strip() and not line.startswith("#"))
    for line in sorted(set(expected) - set(found)):
        print("not found: " + line)
    for line in sorted(set(found) - set(expected)):
        print("found, not expected: " + line)
    print(f"{len(found)} found, {len(expected)} expected")
    return 0 if found == expected else 1


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    if len(argv) == 4 and argv[1] == "--fixture":
        return fixture(os.path.realpath(argv[2]), os.path.realpath(argv[3]))
    if len(argv) != 3:
        print(__doc__)
        return 2
    source = os.path.realpath(argv[1])
    scratch = os.path.realpath(argv[2])
    targets = configure(source, scratch, os.path.join(source, "cmake", "mingw-i686.cmake"))
    problems = check(source, scratch, targets)
    for problem in problems:
        print("against the layer rule: " + problem)
    checked = [t for t in targets if folder_of(t["paths"]["source"], True) not in FREE | {NEUTRAL}]
    print(f"{len(checked)} product targets checked, {len(problems)} against the rule")
    if not checked:
        print("no product target was found: the Windows build was not configured as expected")
        return 1
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
