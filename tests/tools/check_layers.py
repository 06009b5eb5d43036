#!/usr/bin/python3
"""Fails when a library's source includes a header of a library above it.

    check_layers.py <src folder> <layers.txt>
    check_layers.py --self-test

layers.txt is written by src/CMakeLists.txt, one line per library: its name, its folders
(comma-separated, relative to src/) and the nyro_ libraries it links (comma-separated). A file
belongs to the library whose folder is the longest prefix of its path; it may include headers of
its own library and of every library below it (what it links, directly or through others).
Files straight in src/ (the executable's main.cpp) sit above everything.
"""
import os
import re
import sys
import tempfile

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)


def read_layers(path):
    folders, links = {}, {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            words = line.split()
            if not words:
                continue
            name = words[0]
            links[name] = [w for w in (words[2].split(",") if len(words) > 2 else []) if w]
            for folder in (words[1].split(",") if len(words) > 1 else []):
                if folder:
                    folders[folder.strip("/")] = name
    below = {}
    for name in links:
        seen, todo = set(), list(links[name])
        while todo:
            lib = todo.pop()
            if lib not in seen:
                seen.add(lib)
                todo.extend(links.get(lib, []))
        below[name] = seen
    return folders, below


def owner(path, folders):
    """The library of a path relative to src/, or None."""
    best = None
    for folder, lib in folders.items():
        if path == folder or path.startswith(folder + "/"):
            if best is None or len(folder) > len(best[0]):
                best = (folder, lib)
    return best[1] if best else None


def check(src, layers):
    folders, below = read_layers(layers)
    problems = []
    for root, _, files in os.walk(src):
        for name in sorted(files):
            if not name.endswith((".h", ".cpp")):
                continue
            rel = os.path.relpath(os.path.join(root, name), src)
            if "/" not in rel:
                continue  # the executable's own files
            lib = owner(rel, folders)
            if lib is None:
                problems.append(f"src/{rel}: its folder belongs to no library")
                continue
            with open(os.path.join(src, rel), encoding="utf-8", errors="replace") as f:
                text = f.read()
            for included in INCLUDE.findall(text):
                if not os.path.exists(os.path.join(src, included)):
                    continue  # a header of the same folder or of an outside library
                other = owner(included, folders)
                if other is None:
                    problems.append(f"src/{rel}: includes {included}, which belongs to no library")
                elif other != lib and other not in below[lib]:
                    problems.append(f"src/{rel} ({lib}) includes {included} ({other}), "
                                    f"a library {lib} does not build on")
    return problems


def self_test():
    """The check itself: a downward include passes, an upward one and a stray folder fail."""
    with tempfile.TemporaryDirectory() as top:
        src = os.path.join(top, "src")

        def write(rel, text):
            os.makedirs(os.path.dirname(os.path.join(src, rel)), exist_ok=True)
            with open(os.path.join(src, rel), "w", encoding="utf-8") as f:
                f.write(text)

        layers = os.path.join(top, "layers.txt")
        with open(layers, "w", encoding="utf-8") as f:
            f.write("lib_low low\nlib_mid mid,mid2 lib_low\nlib_high high,mid/top lib_mid\n")
        write("low/a.h", "#include <vector>\n")
        write("mid/b.h", '#include "low/a.h"\n#include "mid2/c.h"\n')
        write("mid2/c.h", "")
        write("mid/top/d.h", '#include "mid/b.h"\n')
        write("high/e.cpp", '#include "low/a.h"\n#include "mid/top/d.h"\n')
        write("main.cpp", '#include "high/e.cpp"\n')
        assert check(src, layers) == [], check(src, layers)
        write("low/bad.h", '#include "mid/b.h"\n')
        write("mid/worse.cpp", '  #  include "mid/top/d.h"\n')
        write("stray/f.h", "")
        found = check(src, layers)
        assert len(found) == 3, found
        assert any(p.startswith("src/low/bad.h (lib_low) includes mid/b.h") for p in found), found
        assert any(p.startswith("src/mid/worse.cpp (lib_mid)") for p in found), found
        assert any(p.startswith("src/stray/f.h: its folder") for p in found), found
    print("self-test passed")
    return 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    problems = check(argv[1], argv[2])
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} include(s) point up or out of the libraries")
        return 1
    print("every include points down")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
