#!/usr/bin/env python3
"""Every relative link of the guides leads to a file of the tree, and every #anchor to one of
its headings, as GitHub makes them; the README opens with the two commands CI and users run.
   links_test.py SOURCE-DIR"""
import re
import sys
from pathlib import Path

root = Path(sys.argv[1]).resolve()
guides = [root / "README.md", *sorted((root / "docs").glob("*.md")),
          root / "ansible" / "README.md", root / "fuzz" / "README.md"]
failures = 0


def check(name, ok):
    global failures
    print(("ok: " if ok else "FAILED: ") + name)
    failures += 0 if ok else 1


def anchors(path):
    """GitHub's heading ids: lower case, punctuation dropped, blanks as hyphens, repeats numbered."""
    seen = {}
    fenced = False
    for line in path.read_text(encoding="utf-8").splitlines():
        if line.startswith("```"):
            fenced = not fenced
        match = None if fenced else re.match(r"#{1,6} +(.*?) *#*$", line)
        if not match:
            continue
        slug = re.sub(r"[^\w\- ]", "", match.group(1).replace("`", "").lower()).replace(" ", "-")
        count = seen.get(slug, 0)
        seen[slug] = count + 1
        yield slug if count == 0 else f"{slug}-{count}"


# Inline links and pictures; code spans and fenced blocks hold no links.
link = re.compile(r"!?\[[^\]]*\]\(([^)\s]+)\)")
for guide in guides:
    name = guide.relative_to(root)
    check(f"{name} exists", guide.is_file())
    if not guide.is_file():
        continue
    text = re.sub(r"```.*?```", "", guide.read_text(encoding="utf-8"), flags=re.S)
    text = re.sub(r"`[^`\n]*`", "", text)
    for target in link.findall(text):
        if re.match(r"[a-z]+:", target):
            continue
        file, _, anchor = target.partition("#")
        path = (guide.parent / file).resolve() if file else guide
        inside = path == root or root in path.parents
        check(f"{name}: '{target}' leads to a file of the tree", inside and path.exists())
        if anchor and inside and path.is_file():
            check(f"{name}: '{target}' names a heading of {path.relative_to(root)}",
                  anchor in set(anchors(path)))

# CI runs scripts/test.sh; the README's first block must name the same two commands.
readme = (root / "README.md").read_text(encoding="utf-8").splitlines()
first = next((i for i, line in enumerate(readme) if line.startswith("```")), None)
commands = [line.split("#")[0].strip() for line in readme[first + 1:first + 3]] if first else []
check(f"the README opens with the run and the test commands ({commands})",
      commands == ["bash scripts/run.sh", "bash scripts/test.sh"])
ci = (root / ".ci" / "run").read_text(encoding="utf-8").splitlines()
check("CI runs the README's test command", ci[-1:] == ["bash scripts/test.sh"])

sys.exit(1 if failures else 0)
