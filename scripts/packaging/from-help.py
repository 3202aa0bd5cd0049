#!/usr/bin/env python3
"""Turns the help texts that the programs print into their manual pages and the
tool's bash completion, so that neither can say something the programs do not.

  from-help.py man TOOL VERSION DATE OUT.1
      the tool's page, from "TOOL --help" and "TOOL COMMAND --help" for every
      command the first lists
  from-help.py man-program PROGRAM HELP.txt VERSION DATE OUT.1 [SEE_ALSO]
      the standalone program's page: its name line, and what the window
      offers, from HELP.txt; its synopsis, description and options from
      "PROGRAM --help" when it answers that (else the usage line and first
      paragraph of HELP.txt stand in)
  from-help.py completion TOOL OUT
      the tool's bash completion: its commands, each command's options, the
      values an option takes when its help lists them (music|speech), files
      or folders where it names one

A help text is read as paragraphs at the left margin, "Usage:" lines,
headings ("Options:") and items: an indented term, two or more spaces, its
description, continued on more deeply indented lines.
"""

import os
import re
import subprocess
import sys
import tempfile


def run_help(tool, *args, must=True):
    """The help text a program prints, run with a home of its own and no
    display, so that it can neither read nor write the user's settings nor
    open a window."""
    with tempfile.TemporaryDirectory() as home:
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_DATA_HOME=os.path.join(home, "data"),
                   XDG_CACHE_HOME=os.path.join(home, "cache"))
        try:
            done = subprocess.run([tool, *args, "--help"], capture_output=True, text=True, check=False, env=env,
                                  stdin=subprocess.DEVNULL, timeout=30)
            rc, out, err = done.returncode, done.stdout, done.stderr
        except subprocess.TimeoutExpired:
            rc, out, err = None, "", "timed out"
    if rc == 0 and out.strip():
        return out
    if must:
        sys.exit(f"from-help: '{tool} {' '.join(args)} --help' failed ({rc}): {err.strip()[-300:]}")
    return None


# ------------------------------------------------------------------ reading
class Help:
    def __init__(self, text):
        self.title = ""  # "qm-zuvavu: what it is." on the first line
        self.usages = []
        self.blocks = []  # ("para", text) | ("heading", text) | ("item", term, description)
        lines = text.splitlines()
        if lines and re.match(r"^[\w.-]+: \S", lines[0]) and not lines[0].startswith("Usage:"):
            self.title = lines.pop(0)
        para = []

        def flush():
            if para:
                self.blocks.append(("para", " ".join(para)))
                para.clear()

        for line in lines:
            if not line.strip():
                flush()
                continue
            indent = len(line) - len(line.lstrip(" "))
            body = line.strip()
            if indent == 0 and body.startswith("Usage:"):
                flush()
                self.usages.append(body[len("Usage:") :].strip())
            elif indent == 0 and body.endswith(":") and len(body.split()) <= 3:
                flush()
                self.blocks.append(("heading", body[:-1]))
            elif indent == 0:
                para.append(body)
            else:
                flush()
                last = self.blocks[-1] if self.blocks else None
                head = re.match(r"^(\S.*?)(?:\s{2,}(\S.*))?$", body)
                # A line indented deeper than the last item's term continues it.
                if last and last[0] == "item" and indent > 2 and (indent > last[3] or not head.group(2)):
                    self.blocks[-1] = ("item", last[1], (last[2] + " " + body).strip(), last[3])
                else:
                    self.blocks.append(("item", head.group(1), head.group(2) or "", indent))
        flush()

    def items(self, heading=None):
        """The items under a heading (every item when none is given)."""
        current = None
        for block in self.blocks:
            if block[0] == "heading":
                current = block[1]
            elif block[0] == "item" and (heading is None or current == heading):
                yield block[1], block[2]


# ------------------------------------------------------------------ roff
def roff_text(text):
    """Plain text for roff: backslashes escaped, the hyphens of options, of
    negative numbers and of "-" as minus signs, other hyphens as hyphens."""
    text = text.replace("\\", "\\e")
    text = re.sub(r"(?<![\w\\-])--?\w[\w-]*", lambda m: m.group(0).replace("-", "\\-"), text)
    # A lone hyphen is the name of standard input or output ("-o -").
    return re.sub(r"(?<=\s)-(?=[\s,.;)]|$)", "\\-", text)


def guard(line):
    """A line that starts with a dot or an apostrophe would be read as a request."""
    return "\\&" + line if line[:1] in (".", "'") else line


def roff_line(text):
    return guard(roff_text(text))


def roff_term(term):
    """An item's term: the option or command in bold, its argument in italics
    (a term that is a phrase, such as a button's name, wholly in bold)."""
    names = re.match(r"^((?:-[\w-]+, )*-[\w-]+)(.*)$", term)
    if names:
        first, rest = names.group(1), names.group(2)
    else:
        first, _, rest = term.partition(" ")
        if not re.match(r"^(\s*\[?[A-Z][\w.|]*\]?)*$", rest):
            first, rest = term, ""
    out = "\\fB" + roff_text(first) + "\\fR"
    if rest.strip():
        out += " \\fI" + roff_text(rest.strip()) + "\\fR"
    return guard(out)


def blocks_roff(blocks, out, skip=()):
    in_list = False
    for block in blocks:
        if block[0] == "para":
            if any(block[1].startswith(s) for s in skip):
                continue
            out.append(".PP")
            out.append(roff_line(block[1]))
            in_list = False
        elif block[0] == "heading":
            out.append(".PP")
            out.append("\\fB" + roff_text(block[1]) + "\\fR")
            in_list = False
        else:
            out.append(".TP")
            out.append(roff_term(block[1]))
            out.append(roff_line(block[2]) if block[2] else "")
            in_list = True
    return in_list


def page_head(name, version, date, summary):
    escaped = name.replace("-", "\\-")
    return [
        f'.TH {escaped.upper()} 1 {date} "{name} {version}" "User Commands"',
        ".SH NAME",
        f"{escaped} \\- {roff_text(summary)}",
    ]


def see_also(pages):
    if not pages:
        return []
    return [".SH SEE ALSO", ", ".join(f"\\fB{roff_text(p)}\\fR(1)" for p in pages)]


def summary_of(help_, name):
    if help_.title:
        text = help_.title.split(": ", 1)[1].rstrip(".")
        return text
    return name


def tool_page(tool, version, date):
    top = Help(run_help(tool))
    name = tool.rsplit("/", 1)[-1]
    commands = [(term.split()[0], term, desc) for term, desc in top.items("Commands")]
    if not commands:
        sys.exit(f"from-help: '{name} --help' lists no commands")
    helps = {cmd: Help(run_help(tool, cmd)) for cmd, _, _ in commands}

    out = page_head(name, version, date, summary_of(top, name))
    out.append(".SH SYNOPSIS")
    usages = [u for cmd, _, _ in commands for u in helps[cmd].usages] or top.usages
    for usage in usages:
        out += [".PP" if out[-1] != ".SH SYNOPSIS" else ".nh", roff_synopsis(usage)]
    out.append(".hy")

    out.append(".SH DESCRIPTION")
    exit_status = []
    rest = []
    for block in top.blocks:
        if block[0] == "para" and block[1].lower().startswith("exit status:"):
            sentences = re.split(r"(?<=\.) ", block[1].split(":", 1)[1].strip())
            exit_status.append(" ".join(x for x in sentences if "COMMAND --help" not in x))
        elif block[0] == "para" and "COMMAND --help" in block[1]:
            continue  # this page holds every command's help
        elif block[0] == "heading" and block[1] == "Commands":
            rest.append(block)
        else:
            rest.append(block)
    blocks_roff(rest, out)

    out.append(".SH COMMANDS")
    for cmd, term, _ in commands:
        helped = helps[cmd]
        out.append(".SS " + roff_text(" ".join(helped.usages[0].split()[1:]) if helped.usages else term))
        blocks = helped.blocks
        if blocks and blocks[0][0] == "para":
            out.append(roff_line(blocks[0][1]))
            blocks = blocks[1:]
        blocks_roff(blocks, out)

    if exit_status:
        out.append(".SH EXIT STATUS")
        out.append(roff_line(" ".join(exit_status)))
    return out


def roff_synopsis(usage):
    words = usage.split()
    head = "\\fB" + roff_text(words[0]) + "\\fR"
    args = []
    for word in words[1:]:
        if re.match(r"^[a-z][a-z-]*$", word):
            args.append("\\fB" + roff_text(word) + "\\fR")
        elif word.startswith("-"):
            args.append("\\fB" + roff_text(word) + "\\fR")
        else:
            args.append(re.sub(r"([A-Z][A-Z.a-z]*)", r"\\fI\1\\fR", roff_text(word)))
    return guard(" ".join([head] + args))


def program_page(program, path, version, date, pages):
    with open(path, encoding="utf-8") as f:
        text = Help(f.read())
    answer = run_help(program, must=False)
    own = Help(answer) if answer and any(line.startswith("Usage:") for line in answer.splitlines()) else None
    name = text.title.split(":", 1)[0] if text.title else os.path.basename(program)
    blocks = text.blocks
    if own:
        # The program's own usage and description take the place of the file's.
        if blocks and blocks[0][0] == "para":
            blocks = blocks[1:]
        blocks = own.blocks + blocks
    out = page_head(name, version, date, summary_of(text, name))
    out.append(".SH SYNOPSIS")
    for usage in (own or text).usages:
        out.append(roff_synopsis(usage))
    out.append(".SH DESCRIPTION")
    blocks_roff(blocks, out)
    return out + see_also(pages)


# ------------------------------------------------------------------ completion
def value_of(spec):
    """What an option's argument takes: 'music|speech' -> those words, a
    placeholder naming a file (FILE, OUT.csv, NAME|PATH) -> files, DIR ->
    folders, a number or a range (N, 0..100) -> nothing to offer."""
    spec = spec.strip().strip("[]")
    if not spec:
        return None
    alternatives = spec.split("|")

    def placeholder(word):
        return re.match(r"^[A-Z][A-Z0-9_]*(\.\w+)?$", word)

    literals = [w for w in alternatives if not placeholder(w) and ".." not in w]
    if "DIR" in alternatives:
        return ("dirs", [])
    if any(placeholder(w) and (re.search(r"FILE|PATH|OUT", w) or "." in w) for w in alternatives):
        return ("files", literals)
    if len(alternatives) > 1 and literals:
        return ("words", literals)
    return ("none", [])


def options_of(help_):
    """[(names, value)] for the items that are options."""
    found = []
    for term, _ in help_.items():
        m = re.match(r"^((?:-[\w-]+, )*-[\w-]+)(?: (.*))?$", term)
        if m:
            found.append((m.group(1).split(", "), value_of(m.group(2) or "")))
    return found


def completion(tool):
    name = tool.rsplit("/", 1)[-1]
    top = Help(run_help(tool))
    commands = [term.split()[0] for term, _ in top.items("Commands")]
    if not commands:
        sys.exit(f"from-help: '{name} --help' lists no commands")
    function = "_" + re.sub(r"\W", "_", name)
    top_options = sorted({n for names, _ in options_of(top) for n in names} | {"--help"})
    lines = [
        f"# bash completion for {name}, made from the help texts it prints",
        f"{function}()",
        "{",
        "    local cur prev words cword",
        "    _init_completion || return",
        "",
        "    local command='' i",
        "    for ((i = 1; i < cword; ++i)); do",
        '        if [[ "${words[i]}" != -* ]]; then',
        '            command="${words[i]}"',
        "            break",
        "        fi",
        "    done",
        "",
        '    case "$command" in',
        "        '')",
        f"            COMPREPLY=($(compgen -W '{' '.join(commands + top_options)}' -- \"$cur\"))",
        "            return",
        "            ;;",
    ]
    for cmd in commands:
        helped = Help(run_help(tool, cmd))
        options = options_of(helped)
        names = sorted({n for ns, _ in options for n in ns} | {"--help"})
        positional = "files"
        if helped.usages:
            args = helped.usages[0].split()[2:3]
            if args and "DIR" in args[0]:
                positional = "dirs"
        lines += [f"        {cmd})", '            case "$prev" in']
        for ns, value in options:
            if value is None:
                continue
            kind, words = value
            lines.append(f"                {'|'.join(ns)})")
            if kind == "words":
                lines.append(f"                    COMPREPLY=($(compgen -W '{' '.join(words)}' -- \"$cur\"))")
            elif kind == "files":
                if words:
                    lines.append(f"                    COMPREPLY=($(compgen -W '{' '.join(words)}' -- \"$cur\"))")
                    lines.append("                    _filedir")
                else:
                    lines.append("                    _filedir")
            elif kind == "dirs":
                lines.append("                    _filedir -d")
            lines += ["                    return", "                    ;;"]
        lines += [
            "            esac",
            '            if [[ "$cur" == -* ]]; then',
            f"                COMPREPLY=($(compgen -W '{' '.join(names)}' -- \"$cur\"))",
            "            else",
            "                _filedir -d" if positional == "dirs" else "                _filedir",
            "            fi",
            "            ;;",
        ]
    lines += ["    esac", "}", f"complete -F {function} {name}", ""]
    return lines


def main():
    if len(sys.argv) >= 6 and sys.argv[1] == "man":
        page = tool_page(sys.argv[2], sys.argv[3], sys.argv[4]) + see_also(sys.argv[6:])
        out = sys.argv[5]
    elif len(sys.argv) >= 7 and sys.argv[1] == "man-program":
        page = program_page(sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5], sys.argv[7:])
        out = sys.argv[6]
    elif len(sys.argv) == 4 and sys.argv[1] == "completion":
        page = completion(sys.argv[2])
        out = sys.argv[3]
    else:
        sys.exit(__doc__)
    with open(out, "w", encoding="utf-8") as f:
        f.write("\n".join(page).rstrip("\n") + "\n")


if __name__ == "__main__":
    main()
