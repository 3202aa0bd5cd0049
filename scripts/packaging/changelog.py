#!/usr/bin/env python3
"""Prints the package's changelog in Debian's format, for
/usr/share/doc/qm-zuvavu/changelog.gz: one entry for the version, whose items
are those of CHANGELOG.md's section for it when there is one (its
sub-headings become bracketed lines, as Debian's changelogs mark groups).

  changelog.py ROOT VERSION EPOCH
"""

import os
import re
import sys
import textwrap
import time


def section(text, version):
    """The lines under the heading that names the version, up to the next heading of its level."""
    lines, level = [], None
    for line in text.splitlines():
        heading = re.match(r"^(#+)\s", line)
        if heading and level is not None and len(heading.group(1)) <= level:
            break
        if heading and level is None and re.search(r"(?<![\w.])" + re.escape(version) + r"(?![\w.])", line):
            level = len(heading.group(1))
            continue
        if level is not None:
            lines.append(line)
    return lines


def entries(lines):
    out, item = [], None

    def flush():
        if item:
            text = re.sub(r"\s+", " ", " ".join(item)).replace("`", "")
            out.extend(textwrap.wrap(text, 78, initial_indent="  * ", subsequent_indent="    "))

    for line in lines:
        if re.match(r"^#+\s", line):
            flush()
            item = None
            out.append("  [ " + line.lstrip("#").strip() + " ]")
        elif re.match(r"^\s*[-*]\s+", line):
            flush()
            item = [re.sub(r"^\s*[-*]\s+", "", line)]
        elif line.strip() and item is not None:
            item.append(line.strip())
        elif line.strip():
            flush()
            item = [line.strip()]
        else:
            flush()
            item = None
    flush()
    return out


def main():
    root, version, epoch = sys.argv[1], sys.argv[2], int(sys.argv[3])
    body = []
    path = os.path.join(root, "CHANGELOG.md")
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            body = entries(section(f.read(), version))
    if not any(line.startswith("  * ") for line in body):
        body = [f"  * Release {version}."]
    print(f"qm-zuvavu ({version}) stable; urgency=medium\n")
    print("\n".join(body))
    print(f"\n -- Quenmoor Audio <packages@quenmoor.audio>  {time.strftime('%a, %d %b %Y %H:%M:%S +0000', time.gmtime(epoch))}")


if __name__ == "__main__":
    main()
