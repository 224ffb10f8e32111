"""Every relative link of README.md and of the Markdown files under docs/ leads to a file of the
checkout, and a link with an anchor (`#...`) to a heading of that file, named as the Markdown
renderers of the usual code hosts name headings: the heading's text in lower case, punctuation
dropped, each space a hyphen, a repeated name followed by -1, -2, ... Links in code (fenced blocks,
`inline code`) are text, not links."""

import os
import re

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

LINK = re.compile(r"!?\[(?:[^\]\[]|\[[^\]]*\])*\]\(\s*<?([^)\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)")
FENCE = re.compile(r"^(```|~~~)")


def prose_lines(text):
    """The lines outside fenced code blocks, with inline code blanked out."""
    inside = False
    for line in text.splitlines():
        if FENCE.match(line.lstrip()):
            inside = not inside
            continue
        if not inside:
            yield re.sub(r"(`+).*?\1", "", line)


def anchors(text):
    """The anchors of a Markdown text's headings."""
    seen = {}
    found = set()
    for line in prose_lines_keeping_code(text):
        heading = re.match(r"^#{1,6}\s+(.*?)\s*#*\s*$", line)
        if not heading:
            continue
        slug = re.sub(r"[^\w\- ]", "", heading.group(1).strip().lower()).replace(" ", "-")
        count = seen.get(slug, 0)
        seen[slug] = count + 1
        found.add(slug if count == 0 else "{}-{}".format(slug, count))
    return found


def prose_lines_keeping_code(text):
    """The lines outside fenced code blocks as written (a heading's `code` is part of its name)."""
    inside = False
    for line in text.splitlines():
        if FENCE.match(line.lstrip()):
            inside = not inside
            continue
        if not inside:
            yield line


def broken_links(path):
    """(link, why) for each relative link of the Markdown file at path that leads nowhere."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    broken = []
    for line in prose_lines(text):
        for target in LINK.findall(line):
            if re.match(r"^[a-z][a-z0-9+.-]*:", target, re.I):  # http:, https:, mailto: ...
                continue
            file_part, _, anchor = target.partition("#")
            linked = os.path.normpath(os.path.join(os.path.dirname(path), file_part)) if file_part else path
            if not os.path.exists(linked):
                broken.append((target, "no file " + os.path.relpath(linked, ROOT)))
                continue
            if anchor:
                if not linked.endswith(".md") or os.path.isdir(linked):
                    broken.append((target, "an anchor into a file that is no Markdown text"))
                    continue
                with open(linked, encoding="utf-8") as f:
                    if anchor not in anchors(f.read()):
                        broken.append((target, "no heading #{} in {}".format(anchor, os.path.relpath(linked, ROOT))))
    return broken


def documents():
    found = [os.path.join(ROOT, "README.md")]
    for parent, _, names in os.walk(os.path.join(ROOT, "docs")):
        found += sorted(os.path.join(parent, name) for name in names if name.endswith(".md"))
    return found


@pytest.mark.parametrize("document", [os.path.relpath(d, ROOT) for d in documents()])
def test_every_relative_link_leads_somewhere(document):
    assert broken_links(os.path.join(ROOT, document)) == []


def test_the_readme_links_to_every_document_of_docs():
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        linked = {os.path.normpath(t.partition("#")[0]) for line in prose_lines(f.read()) for t in LINK.findall(line)}
    missing = [os.path.relpath(d, ROOT) for d in documents()[1:] if os.path.relpath(d, ROOT) not in linked]
    assert missing == []


def test_broken_links_and_anchors_are_found(tmp_path):
    (tmp_path / "docs").mkdir()
    (tmp_path / "docs" / "guide.md").write_text(
        "# The guide\n\n## `kavelo list --json`\n\n## Errors and exit statuses\n\n## Errors and exit statuses\n\n"
        "```sh\n# not a heading\n```\n")
    (tmp_path / "picture.png").write_bytes(b"")
    (tmp_path / "README.md").write_text("\n".join([
        "[fine](docs/guide.md) [fine](docs/guide.md#kavelo-list---json) ![fine](picture.png)",
        "[fine](docs/guide.md#errors-and-exit-statuses-1) [fine](#a-heading) [fine](https://example.org/x#y)",
        "[gone](docs/gone.md) [no heading](docs/guide.md#errors-and-exit-statuses-2)",
        "[no heading](docs/guide.md#not-a-heading) [no heading](#nowhere) [anchor in a picture](picture.png#x)",
        "`[code](nowhere.md)`",
        "```", "[code](nowhere.md)", "```",
        "## A heading", ""]))
    assert broken_links(str(tmp_path / "README.md")) == [
        ("docs/gone.md", "no file " + os.path.relpath(str(tmp_path / "docs" / "gone.md"), ROOT)),
        ("docs/guide.md#errors-and-exit-statuses-2",
         "no heading #errors-and-exit-statuses-2 in " + os.path.relpath(str(tmp_path / "docs" / "guide.md"), ROOT)),
        ("docs/guide.md#not-a-heading",
         "no heading #not-a-heading in " + os.path.relpath(str(tmp_path / "docs" / "guide.md"), ROOT)),
        ("#nowhere", "no heading #nowhere in " + os.path.relpath(str(tmp_path / "README.md"), ROOT)),
        ("picture.png#x", "an anchor into a file that is no Markdown text"),
    ]
