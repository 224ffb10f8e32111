"""Writes the table of the library's functions as the public headers declare them, for the
docstrings of the Python module: each function's parameter names and the comment above its
declaration. Run by the module's build:
    python header_docs.py OUTPUT HEADER...
"""

import re
import sys

DECLARATION = re.compile(r"KAVELO(?:_BASE)?_API\s+[^;]*?\b(\w+)\s*\(([^;]*?)\)\s*;", re.S)


def parameters(text):
    """The parameter names of a declaration's parameter list."""
    names, depth, current = [], 0, ""
    for char in text + ",":
        depth += char in "<([{"
        depth -= char in ">)]}"
        if char == "," and depth == 0:
            part = current.split("=")[0].strip()
            found = re.search(r"(\w+)\s*(\[\])?$", part)
            if part and part != "void" and found:
                names.append(found.group(1))
            current = ""
        else:
            current += char
    return names


def comment_above(text, start):
    """The // lines right above `start` (the line of the declaration), as one paragraph."""
    lines = text[:start].rstrip(" ").split("\n")[:-1]
    taken = []
    while lines and lines[-1].strip().startswith("//"):
        taken.insert(0, lines.pop().strip()[2:].strip())
    return " ".join(taken)


def c_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def main(output, headers):
    entries = {}
    for header in headers:
        with open(header, encoding="utf-8") as source:
            text = source.read()
        for found in DECLARATION.finditer(text):
            line_start = text.rfind("\n", 0, found.start()) + 1
            entries.setdefault(found.group(1), (parameters(found.group(2)), comment_above(text, line_start)))
    rows = []
    for name in sorted(entries):
        names, comment = entries[name]
        listed = ", ".join(c_string(n) for n in names)
        rows.append("{%s, {%s}, %s}," % (c_string(name), listed, c_string(comment)))
    with open(output, "w", encoding="utf-8") as out:
        out.write("// Written by binding/header_docs.py from the public headers.\n" + "\n".join(rows) + "\n")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2:])
