#!/usr/bin/python3
"""Fails when a library's source includes a header of a library above it, or of a folder above
its own inside its library.

    check_layers.py <src folder> <layers.txt>
    check_layers.py --self-test

layers.txt is written by src/CMakeLists.txt, one line per library: its name, its folders
(comma-separated, relative to src/, the lowest first) and the nyro_ libraries it links
(comma-separated). A file belongs to the folder that is the longest prefix of its path, and to
that folder's library; it may include headers of every library below its own (what it links,
directly or through others) and, inside its own library, of its own folder and the folders
listed before it. Includes in quotes and in angle brackets are both looked at. Files straight in
src/ (the executable's main.cpp) sit above everything.
"""
import os
import re
import sys
import tempfile

INCLUDE = re.compile(r'^\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)', re.MULTILINE)


def read_layers(path):
    """Each folder's library and place in it (0 the lowest), and each library's libraries below."""
    folders, links = {}, {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            words = line.split()
            if not words:
                continue
            name = words[0]
            links[name] = [w for w in (words[2].split(",") if len(words) > 2 else []) if w]
            place = 0
            for folder in (words[1].split(",") if len(words) > 1 else []):
                if folder:
                    folders[folder.strip("/")] = (name, place)
                    place += 1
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
    """The folder of a path relative to src/ as (folder, library, place), or None."""
    best = None
    for folder, (lib, place) in folders.items():
        if path == folder or path.startswith(folder + "/"):
            if best is None or len(folder) > len(best[0]):
                best = (folder, lib, place)
    return best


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
            mine = owner(rel, folders)
            if mine is None:
                problems.append(f"src/{rel}: its folder belongs to no library")
                continue
            folder, lib, place = mine
            with open(os.path.join(src, rel), encoding="utf-8", errors="replace") as f:
                text = f.read()
            for quoted, angled in INCLUDE.findall(text):
                included = quoted or angled
                if not os.path.exists(os.path.join(src, included)):
                    continue  # a header of the same folder or of an outside library
                theirs = owner(included, folders)
                if theirs is None:
                    problems.append(f"src/{rel}: includes {included}, which belongs to no library")
                    continue
                other_folder, other, other_place = theirs
                if other != lib and other not in below[lib]:
                    problems.append(f"src/{rel} ({lib}) includes {included} ({other}), "
                                    f"a library {lib} does not build on")
                elif other == lib and other_place > place:
                    problems.append(f"src/{rel} ({folder}) includes {included} ({other_folder}), "
                                    f"a folder above {folder} in {lib}")
    return problems


def self_test():
    """The check itself: a downward include passes; an upward one (in quotes or in angle brackets,
    between libraries or between the folders of one) and a stray folder fail."""
    with tempfile.TemporaryDirectory() as top:
        src = os.path.join(top, "src")

        def write(rel, text):
            os.makedirs(os.path.dirname(os.path.join(src, rel)), exist_ok=True)
            with open(os.path.join(src, rel), "w", encoding="utf-8") as f:
                f.write(text)

        layers = os.path.join(top, "layers.txt")
        with open(layers, "w", encoding="utf-8") as f:
            f.write("lib_low low\nlib_mid mid2,mid lib_low\nlib_high mid/top,high lib_mid\n")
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
        write("low/angled.cpp", "#include <mid2/c.h>\n")
        write("mid2/upward.h", '#include "mid/b.h"\n')
        found = check(src, layers)
        assert len(found) == 5, found
        assert any(p.startswith("src/low/bad.h (lib_low) includes mid/b.h") for p in found), found
        assert any(p.startswith("src/mid/worse.cpp (lib_mid)") for p in found), found
        assert any(p.startswith("src/stray/f.h: its folder") for p in found), found
        assert any(p.startswith("src/low/angled.cpp (lib_low) includes mid2/c.h") for p in found), found
        assert any(p == "src/mid2/upward.h (mid2) includes mid/b.h (mid), a folder above mid2 in "
                   "lib_mid" for p in found), found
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
