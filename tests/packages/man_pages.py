"""The manual pages against what they describe: each page rendered by man with its warnings
on (there must be none), and every option, command, exit status and code that a program's
--help lists, and every status of the README's table, found on the page."""

import gzip
import os
import re
import subprocess


def normal(text):
    """Lower case, one blank between words, no markdown emphasis, no closing dot."""
    text = re.sub(r"[*`_]", "", text)
    return re.sub(r"\s+", " ", text).strip().rstrip(".").lower()


def render(page):
    """The page as man shows it, 200 columns wide so that no line is hyphenated; fails on
    any warning of man or groff."""
    env = dict(os.environ, MANWIDTH="200", MANPAGER="cat", PAGER="cat", LC_ALL="C.UTF-8")
    result = subprocess.run(["man", "--warnings", "-l", page], env=env, capture_output=True,
                            text=True, stdin=subprocess.DEVNULL)
    assert result.returncode == 0 and not result.stderr, \
        f"man --warnings -l {page}: status {result.returncode}\n{result.stderr}"
    return re.sub(r".\x08", "", result.stdout)


def gzip_header_clean(path):
    """gzip -9n: no file name, no date, best compression."""
    with open(path, "rb") as f:
        header = f.read(10)
    assert header[:3] == b"\x1f\x8b\x08", f"{path} is not gzip"
    assert header[3] & 0x08 == 0, f"{path} carries a file name"
    assert header[4:8] == b"\0\0\0\0", f"{path} carries a date"
    assert header[8] == 2, f"{path} is not compressed with -9"
    with gzip.open(path) as f:
        assert f.read(), f"{path} is empty"


def words(text):
    return set(re.findall(r"[\w'-]+", normal(text)))


def says(page_text, text, exact):
    """Whether a page's entry says what a help or README entry says: the same words in the
    same order for codes' texts (exact), or every word of it for statuses, which the page
    words more fully."""
    return text in page_text if exact else words(text) <= words(page_text)


def sections(text):
    """The page's sections by their upper-case headings."""
    found = {}
    name = None
    for line in text.splitlines():
        if re.fullmatch(r"[A-Z][A-Z ]+", line.strip()) and not line.startswith(" "):
            name = line.strip()
            found[name] = []
        elif name:
            found[name].append(line)
    return {k: "\n".join(v) for k, v in found.items()}


def page_entries(section):
    """A section's tagged paragraphs: the tag (a code, a status) and its normalised text."""
    entries = {}
    tag = None
    for line in section.splitlines():
        m = re.fullmatch(r" {7}(\S+)", line)
        if m:
            tag = m.group(1)
            entries[tag] = ""
        elif tag is not None and line.strip():
            entries[tag] = normal(entries[tag] + " " + line)
        elif not line.strip() and tag is not None and entries[tag]:
            tag = None
    return entries


def help_lists(text):
    """From a --help text: its options and commands, and the entries "  KEY  text" of its
    exit-status and code lists."""
    # The usage: from its "usage:" line to the first blank one.
    m = re.search(r"^usage:(.*?)(?:\n\s*\n|\Z)", text, re.M | re.S | re.I)
    assert m, f"no usage in the help:\n{text}"
    usage = ("usage:" + m.group(1)).splitlines()
    options = set(re.findall(r"(?<![\w-])(--?[a-z][a-z-]*)", "\n".join(usage)))
    commands = set(re.findall(r"^\s*(?:usage:)?\s*\S+ ([a-z][a-z-]*)\b", "\n".join(usage),
                              re.M | re.I))
    lists = {}
    current = key = None
    for line in text.splitlines():
        entry = re.match(r"^(\s+)(\d+|other)(\s+)\S", line)
        if re.match(r"^(exit status|codes and texts)", line, re.I):
            current = "status" if line.lower().startswith("exit") else "codes"
            lists[current] = {}
        elif current and entry:
            key = entry.group(2)
            column = len(entry.group(0)) - 1
            lists[current][key] = normal(line[column:])
        elif current and key and line.strip() and len(line) - len(line.lstrip()) == column:
            # A continuation line, indented as far as its entry's text.
            lists[current][key] = normal(lists[current][key] + " " + line)
        elif current and not line.strip():
            current = key = None
    return options, commands, lists


def check_against_help(page_text, help_text):
    """Everything the help lists stands on the page, with the help's words."""
    options, commands, lists = help_lists(help_text)
    assert options, f"no options found in the help:\n{help_text}"
    flat = normal(page_text)
    missing = [o for o in sorted(options | commands) if o not in page_text]
    assert not missing, f"the page lacks {missing}"
    parts = sections(page_text)
    assert "status" in lists, "the help gives no exit statuses"
    for kind, heading in (("status", "EXIT STATUS"), ("codes", "ERROR CODES")):
        if kind not in lists:
            continue
        assert heading in parts, f"the page has no {heading}"
        on_page = page_entries(parts[heading])
        assert set(on_page) == set(lists[kind]), \
            f"{heading}: the help lists {sorted(lists[kind])}, the page {sorted(on_page)}"
        for key, text in lists[kind].items():
            assert says(on_page[key], text, exact=kind == "codes"), \
                f"{heading} {key}: the help says {text!r}, the page {on_page[key]!r}"
    assert flat  # the page rendered to some text


def readme_table(readme, heading_pattern, first_column):
    """The rows of the table that follows a heading or bold lead matching heading_pattern:
    {first cell: normalised second cell}."""
    m = re.search(heading_pattern + r"[^\n|]*\n\n\|[^\n]*\n\|[-|]+\n((?:\|[^\n]*\n)+)", readme)
    assert m, f"no table after {heading_pattern} in the README"
    rows = {}
    for line in m.group(1).splitlines():
        cells = [c.strip() for c in line.strip("|").split("|")]
        assert re.fullmatch(first_column, cells[0]), cells
        rows[cells[0]] = normal(cells[1])
    return rows
