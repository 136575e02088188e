#!/usr/bin/env python3
"""The user texts agree: the README and docs/, the packages' README.txt sources, the manual
pages' sources and the programs' --help give the same arguments, the same key for the final
wait, the same rule for the recorder's driver path, and fault examples whose codes the
simulator names; the fault names and forms of entry are those of sim/faults.cpp's table. Every relative link and #anchor of the README and docs/ lands on a file and
on a heading that names what the link says. Every command of the README's sh blocks runs as
shown."""

import argparse
import glob
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from e2e_lib import Skip, Suite, fault_table
import man_pages


def fault_entry(names, forms):
    """An entry of a fault list in any of the table's forms, for the names given; its CODE
    (when it has one) is the first group that matched. Each form of the table is a pattern:
    NAME stands for a name, with or without #K or #K-; K, MS and N for whole numbers, P for a
    decimal, CODE for a code; a lower-case word and a sign for themselves, with blanks around
    the signs allowed."""
    name = "|".join(re.escape(n) for n in sorted(names, key=len, reverse=True))
    parts = {"NAME": rf"(?:{name})(?:\s*#\s*\d+\s*-?)?", "K": r"\d+", "MS": r"\d+",
             "N": r"\d+", "P": r"[\d.]+", "CODE": r"(-?\d+)"}
    patterns = set()
    for form in forms:
        # #K and #K- after NAME are what NAME's pattern takes already.
        form = re.sub(r"^NAME#K-?", "NAME", form)
        pattern = ""
        for token in re.findall(r"[A-Z]+|[a-z]+|.", form):
            pattern += parts.get(token) or (re.escape(token) if token.isalpha() else
                                            rf"\s*{re.escape(token)}\s*")
        patterns.add(pattern)
    alternatives = "|".join(sorted(patterns, key=len, reverse=True))
    return re.compile(rf"(?<![\w-])(?:{alternatives})(?![\w.:])")


def form_words(forms):
    """The words that stand after "=" in the table's forms: delay, random and the like."""
    return sorted({w for form in forms for w in re.findall(r"(?<==)[a-z]+", form)})


def name_runs(text, names):
    """Every run of three or more request names listed one after another (separated by blanks,
    commas, quotes, markup, "and" or an end of line), as lists."""
    name = "|".join(re.escape(n) for n in sorted(names, key=len, reverse=True))
    between = r"(?:[\s,\"'`*]|\band\b)*"
    one = rf"(?<![\w-])(?:{name})(?![\w-])"
    for m in re.finditer(rf"{one}(?:{between}{one}){{2,}}", text):
        yield re.findall(one, m.group(0))


def one_line(text):
    return " ".join(text.split())


class Texts:
    def __init__(self, args):
        src = args.source_dir
        self.source = src

        def read(path):
            with open(os.path.join(src, path), encoding="utf-8") as f:
                return f.read()

        # The programs run as a user runs them: no module file or faults of the caller's.
        self.env = {k: v for k, v in os.environ.items() if not k.startswith("LJTDAC_")}
        self.program = args.program
        self.inspector = args.inspector
        self.user_text = args.user_text

        def help_of(program):
            return subprocess.run([program, "--help"], capture_output=True, text=True,
                                  stdin=subprocess.DEVNULL, check=True, env=self.env).stdout

        self.markdown = {os.path.relpath(p, src): read(p) for p in
                         [os.path.join(src, "README.md")] + sorted(glob.glob(os.path.join(src, "docs", "*.md")))}
        self.readme = self.markdown["README.md"]
        self.posix_txt = read("packaging/posix.txt.in")
        self.windows_txt = read("packaging/windows.txt.in")
        self.ljtdac_page = read("man/ljtdac.1.scd")
        self.sim_page = read("man/ljtdac-sim.1.scd")
        self.library_page = read("man/libljtdac-sim.3.scd")
        self.ljtdac_help = help_of(args.program)
        self.sim_help = help_of(args.inspector)
        self.fault_names, self.any_name, self.fault_forms = fault_table(src)
        self.all = dict(self.markdown)
        self.all.update({"packaging/posix.txt.in": self.posix_txt,
                         "packaging/windows.txt.in": self.windows_txt,
                         "man/ljtdac.1.scd": self.ljtdac_page,
                         "man/ljtdac-sim.1.scd": self.sim_page,
                         "man/libljtdac-sim.3.scd": self.library_page,
                         "ljtdac --help": self.ljtdac_help,
                         "ljtdac-sim --help": self.sim_help})
        # The texts that describe a run of ljtdac to its user.
        self.run_texts = {k: self.all[k] for k in ("README.md", "packaging/posix.txt.in",
                                                   "packaging/windows.txt.in",
                                                   "man/ljtdac.1.scd", "ljtdac --help")}


suite = Suite()


@suite.case
def the_readme_gives_both_commands_within_its_first_40_lines(t):
    head = t.readme.splitlines()[:40]
    for command in ("scripts/run.sh", "scripts/test.sh"):
        assert any(line.startswith(command) for line in head), \
            f"README.md: {command} is not among the first 40 lines"


@suite.case
def every_text_gives_both_options_and_none_says_it_takes_no_arguments(t):
    for name, text in t.run_texts.items():
        for option in ("--help", "--version"):
            assert option in text, f"{name} does not give {option}"
    for name, text in t.all.items():
        assert not re.search(r"takes no arguments", one_line(text), re.I), \
            f"{name} says the program takes no arguments"


# Forms a user may try for help or the version; only those that work may be in a usage line.
TRIED_FORMS = ["--help", "-h", "/?", "-?", "/h", "-help", "--usage", "--version", "-v", "-V",
               "/v"]


@suite.case
def every_usage_line_lists_exactly_the_forms_that_answer(t):
    for program, help_text, page in ((t.program, t.ljtdac_help, t.ljtdac_page),
                                     (t.inspector, t.sim_help, t.sim_page)):
        name = os.path.basename(program)
        usage = re.search(r"^usage:.*?(?=\n\n)", help_text, re.I | re.M | re.S).group(0)
        listed = set(re.findall(r"(?<![\w/-])(--?[A-Za-z][\w-]*|/\?|/[a-z]+)", usage)) & \
            set(TRIED_FORMS)
        answering = set()
        for form in TRIED_FORMS:
            result = subprocess.run([program, form], capture_output=True, text=True,
                                    stdin=subprocess.DEVNULL, env=t.env)
            if result.returncode == 0 and (result.stdout == help_text or
                                           result.stdout.startswith(f"{name} ") and
                                           result.stdout.count("\n") == 1):
                answering.add(form)
        assert listed == answering, \
            f"{name}: the usage lists {sorted(listed)}, and {sorted(answering)} answer"
        synopsis = re.search(r"^# SYNOPSIS\n(.*?)^# ", page, re.M | re.S).group(1)
        missing = [f for f in answering if f"*{f}*" not in synopsis]
        assert not missing, f"{name}'s manual page: the SYNOPSIS lacks {missing}"


@suite.case
def every_capture_example_gives_the_faults_capture_prints(t):
    # The recorded run that the packages ship, and that the examples take.
    trace = os.path.join(t.source, "examples", "bench.trace")
    result = subprocess.run([t.inspector, "capture", trace], capture_output=True, text=True,
                            stdin=subprocess.DEVNULL, env=t.env)
    printed = re.findall(r"^LJTDAC_SIM_FAULTS=(.*)$", result.stderr, re.M)
    assert result.returncode == 0 and len(printed) == 1, result
    examples = []
    for name, text in t.all.items():
        for line in text.splitlines():
            if "bench.state" in line or "bench.trace" in line:
                for given in re.findall(r"LJTDAC_SIM_FAULTS=(?:'([^']*)'|([\w#=,-]*\w))", line):
                    examples.append((name, given[0] or given[1]))
    assert {"man/ljtdac-sim.1.scd", "docs/recording.md"} <= {n for n, _ in examples}, examples
    for name, given in examples:
        assert given == printed[0], \
            f"{name}: the example gives LJTDAC_SIM_FAULTS={given}, capture prints {printed[0]}"


@suite.case
def every_text_asks_for_enter_and_none_for_a_key(t):
    for name, text in t.run_texts.items():
        assert re.search(r"\bEnter\b", text), f"{name} does not ask for Enter"
    for name, text in t.all.items():
        found = re.search(r"\b(?:a|any|one) key\b", one_line(text), re.I)
        assert not found, f"{name} asks for {found.group(0)!r}"


@suite.case
def every_text_on_the_recorders_driver_takes_a_relative_path_from_the_current_folder(t):
    rule = "a relative path is taken from the current folder"
    saying = []
    for name, text in t.all.items():
        for paragraph in re.split(r"\n\s*\n", text):
            if "LJTDAC_REC_DRIVER" in paragraph:
                assert rule in one_line(paragraph), \
                    f"{name}: a paragraph on LJTDAC_REC_DRIVER does not say {rule!r}:\n{paragraph}"
                saying.append(name)
    assert {"packaging/windows.txt.in", "docs/recording.md"} <= set(saying), saying


@suite.case
def every_fault_example_uses_a_code_the_simulator_names(t):
    _, _, lists = man_pages.help_lists(t.sim_help)
    named = {int(k) for k in lists["codes"] if k != "other"}
    assert {0, 4, 1001, 1006} <= named, named
    examples = 0
    entry = fault_entry(t.fault_names + [t.any_name], t.fault_forms)
    for name, text in t.all.items():
        for line in text.splitlines():
            for groups in entry.findall(line):
                code = next((g for g in groups if g), None)
                if code is None:
                    continue  # a delay that serves the request
                examples += 1
                # A module captured from a recording carries the real driver's texts, so
                # the codes that driver returned are named too.
                captured = "bench.state" in line or "bench.trace" in line
                assert int(code) in named or captured, \
                    f"{name}: the fault example's code {code} is not the simulator's:\n{line}"
    assert examples >= 6, f"only {examples} fault examples found"


@suite.case
def every_form_of_fault_entry_in_the_table_is_documented_and_no_other(t):
    """sim/faults.cpp holds the one table of the names and forms: the help lists them, and the
    man page's FAULTS and docs/simulator.md's Faults give exactly those forms."""
    forms = set(t.fault_forms)
    lines = [line.split()[0] for line in t.sim_help.splitlines()
             if re.match(r"    (?:NAME|seed)\S*  ", line)]
    assert lines == t.fault_forms, f"ljtdac-sim --help lists the forms {lines}"
    page = re.search(r"^# FAULTS\n(.*?)^# ", t.sim_page, re.M | re.S).group(1)
    tagged = {re.sub(r"[*_]", "", line) for line in re.findall(r"^(\S+)\n\t", page, re.M)}
    assert tagged == forms, f"man/ljtdac-sim.1.scd FAULTS gives {sorted(tagged)}, " \
        f"the table {sorted(forms)}"
    doc = t.markdown["docs/simulator.md"]
    section = re.search(r"^## Faults\n(.*?)^## ", doc, re.M | re.S).group(1)
    rows = set(re.findall(r"^\| `([^`]+)` \|", section, re.M))
    assert rows == forms, f"docs/simulator.md's Faults gives {sorted(rows)}, " \
        f"the table {sorted(forms)}"
    for name, text in (("ljtdac-sim --help", t.sim_help), ("man/ljtdac-sim.1.scd", page),
                       ("docs/simulator.md", section)):
        assert f"{t.any_name}" in re.findall(r"[\w-]+", text), f"{name} does not name any"
        # Each example of a delay or a random entry is well formed.
        named = "|".join(re.escape(n) for n in t.fault_names + [t.any_name])
        entry = fault_entry(t.fault_names + [t.any_name], t.fault_forms)
        words = "|".join(form_words(t.fault_forms))
        for example in re.findall(rf"(?<![\w-])(?:{named})(?:#\d+-?)?=(?:{words})[\w:.-]*", text):
            assert entry.fullmatch(example), f"{name}: {example!r} is no entry of the table's forms"


@suite.case
def every_list_of_fault_names_is_the_tables(t):
    """A list of the request names, in a text or a test, holds every name of the table in its
    order (then any, where it is named): one added to the table and not to a list fails."""
    texts = dict(t.all)
    for folder in ("tests", "docs", "man", "ljtdac-sim", "packaging"):
        for path in sorted(glob.glob(os.path.join(t.source, folder, "**", "*"), recursive=True)):
            if path.endswith((".py", ".cpp", ".h", ".md", ".scd", ".in", ".txt")) and \
                    os.path.isfile(path) and "corpus" not in path:
                with open(path, encoding="utf-8") as f:
                    texts[os.path.relpath(path, t.source)] = f.read()
    lists = 0
    for name, text in texts.items():
        for run in name_runs(text, t.fault_names + [t.any_name]):
            if len(set(run)) < 4:
                continue
            lists += 1
            listed = run[:-1] if run[-1] == t.any_name else run
            assert listed == t.fault_names, \
                f"{name} lists the fault names {run}; the table's are {t.fault_names}"
    assert lists >= 6, f"only {lists} lists of fault names found"


@suite.case
def the_packaged_text_gives_the_exit_statuses_of_the_usage_text(t):
    """The build writes the packages' README.txt exit statuses from the usage text; the one it
    made for this platform gives each status of --help, in its words (the Windows-only one
    left out on Linux)."""
    if not t.user_text:
        raise Skip("no --user-text given")
    with open(t.user_text, encoding="utf-8") as f:
        packaged = f.read().replace("\r\n", "\n")
    listed = packaged[packaged.index("Exit status\n-----------\n"):]
    _, _, lists = man_pages.help_lists(t.ljtdac_help)
    for status, text in lists["status"].items():
        if text.startswith("on windows:"):
            assert f"  {status}  " not in listed, f"{t.user_text} gives Windows' status {status}"
            continue
        assert man_pages.normal(text) in man_pages.normal(listed), \
            f"{t.user_text}: status {status} is not {text!r}:\n{listed}"


# The README's commands that this test does not run, and what proves them instead.
NOT_RUN_HERE = {
    "scripts/run.sh": "scripts/fresh-machine.sh runs it in a fresh root",
    "scripts/test.sh": "it is the test command itself; CI runs it",
}


def shown_commands(text):
    """The command lines of a text's sh blocks, each with the comment that follows it."""
    for block in re.findall(r"^```sh\n(.*?)^```", text, re.M | re.S):
        for line in block.splitlines():
            command, _, comment = line.partition("  # ")
            if command.strip():
                yield command.strip(), comment.strip()


@suite.case
def every_command_the_readme_shows_runs_as_shown(t):
    """Each line of the README's sh blocks runs in a
    folder of its own, one after another, with the built programs first on PATH and that
    folder as HOME, the shipped trace in its examples/: it exits with the status its comment
    gives (0 when it gives none), and prints what its comment says it prints."""
    import shutil
    import tempfile
    ran = []
    # docs/own-programs.md's need the packages: the package tests run them.
    for name in ("README.md",):
        if name not in t.markdown:
            continue
        with tempfile.TemporaryDirectory(prefix="ljtdac-readme-") as home:
            os.mkdir(os.path.join(home, "examples"))
            shutil.copy(os.path.join(t.source, "examples", "bench.trace"),
                        os.path.join(home, "examples"))
            env = dict(t.env, HOME=home, PATH=os.pathsep.join(
                [os.path.dirname(os.path.abspath(t.program)),
                 os.path.dirname(os.path.abspath(t.inspector)), t.env.get("PATH", "")]))
            for command, comment in shown_commands(t.markdown[name]):
                if command.split()[0] in NOT_RUN_HERE:
                    path = os.path.join(t.source, command.split()[0])
                    assert os.access(path, os.X_OK), f"{name}: {command}: not an executable file"
                    continue
                result = subprocess.run(["bash", "-c", command], cwd=home, env=env,
                                        stdin=subprocess.DEVNULL, capture_output=True, text=True)
                status = re.search(r"\bexit status (\d+)", comment)
                want = int(status.group(1)) if status else 0
                assert result.returncode == want, \
                    f"{name}: {command}: status {result.returncode}, the text says {want}\n" \
                    f"{result.stdout}{result.stderr}"
                printed = re.match(r"prints (\S+)", comment)
                assert not printed or printed.group(1) in result.stdout + result.stderr, \
                    f"{name}: {command}: does not print {printed.group(1)}:\n{result.stderr}"
                ran.append(command)
    # The README shows at least the run, the module kept, the inspector and the recording.
    assert len(ran) >= 6, ran
    assert {c.split()[0] for c, _ in shown_commands(t.readme)} >= set(NOT_RUN_HERE), \
        "the README no longer shows its two commands"


def slug(heading):
    """GitHub's anchor for a heading: its text without markup, lower case, punctuation other
    than hyphens and underscores dropped, blanks made hyphens."""
    text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", heading)
    text = re.sub(r"[`*]", "", text).strip().lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def headings(text):
    """{anchor: heading text} of a markdown file, outside fenced code; a repeated anchor gets
    -1, -2 ... as GitHub numbers it."""
    found = {}
    for line in strip_code(text).splitlines():
        m = re.match(r"#{1,6} (.+?)\s*#*$", line)
        if m:
            base = anchor = slug(m.group(1))
            n = 0
            while anchor in found:
                n += 1
                anchor = f"{base}-{n}"
            found[anchor] = m.group(1)
    return found


def strip_code(text):
    """The text without fenced blocks and inline code, where brackets are not links."""
    text = re.sub(r"^```.*?^```", "", text, flags=re.M | re.S)
    return re.sub(r"`[^`\n]*`", "``", text)


def words(text):
    return set(re.findall(r"[a-z0-9]+", re.sub(r"[`*]", "", text).lower()))


@suite.case
def every_link_lands_on_a_heading_that_names_it(t):
    checked = 0
    for name, text in t.markdown.items():
        here = os.path.dirname(os.path.join(t.source, name))
        body = re.sub(r"^```.*?^```", "", text, flags=re.M | re.S)
        for label, target in re.findall(r"(?<!!)\[((?:[^\[\]`]|`[^`]*`)+)\]\(([^)\s]+)\)", body):
            if re.match(r"[a-z]+:", target):
                continue  # a web address
            path, _, anchor = target.partition("#")
            file = os.path.normpath(os.path.join(here, path)) if path else \
                os.path.join(t.source, name)
            assert os.path.exists(file), f"{name}: [{label}]({target}): no {file}"
            checked += 1
            if not file.endswith(".md"):
                continue
            with open(file, encoding="utf-8") as f:
                found = headings(f.read())
            if anchor:
                assert anchor in found, \
                    f"{name}: [{label}]({target}): no heading with that anchor in {file}"
                heading = found[anchor]
            elif os.path.basename(file) == "README.md" and label == "README":
                continue
            else:
                heading = next(iter(found.values()))  # the file's title
            # The link says what it lands on: its words and the heading's, one within the other.
            assert words(label) <= words(heading) or words(heading) <= words(label), \
                f"{name}: [{label}]({target}) lands on {heading!r}"
    assert checked >= 20, f"only {checked} links found"


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--program", required=True, help="ljtdac, for its --help")
    parser.add_argument("--inspector", required=True, help="ljtdac-sim, for its --help")
    parser.add_argument("--user-text", help="the README.txt that the build made for a package")
    parser.add_argument("--only", help="run only the cases whose names match this")
    suite.arguments(parser)
    args = parser.parse_args()
    return suite.run(Texts(args), only=args.only, case=args.case)


if __name__ == "__main__":
    sys.exit(main())
