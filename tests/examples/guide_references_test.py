#!/usr/bin/python3
"""Keeps docs/host-api.md exact as the header and the tests change: every link
to a line of include/velmora_plc.h must land on a line (or within a range of
lines) that names the identifier the sentence is about, every GoogleTest case
the guide names (Suite.Case) must exist under tests/, and every test program
it names (name_test) must be a test of this build.

    guide_references_test.py SOURCE_DIR BUILD_DIR CTEST
"""
import glob
import os
import re
import subprocess
import sys

HEADER = "include/velmora_plc.h"
# [`include/velmora_plc.h:12`](../include/velmora_plc.h#L12) or [`:12`](../include/velmora_plc.h#L12),
# optionally followed by –[`:15`](...#L15) for a range.
REF = re.compile(r"\[`(?:include/velmora_plc\.h)?:(\d+)`\]\(\.\./include/velmora_plc\.h#L(\d+)\)")
RANGE = re.compile(REF.pattern + r"–" + REF.pattern)
CODE = re.compile(r"`([^`]+)`")
IDENT = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")


def blocks(text):
    """Paragraphs, list items and table rows, each as one string: the unit a
    reference's identifier is looked for in."""
    out, current = [], []
    for line in text.splitlines():
        starts_item = re.match(r"\s*(?:[-|]|\d+\.)\s", line)
        if not line.strip() or starts_item or line.startswith("|"):
            if current:
                out.append(" ".join(current))
            current = [line] if line.strip() else []
        else:
            current.append(line.strip())
    if current:
        out.append(" ".join(current))
    return out


def identifiers(fragment):
    names = set()
    for code in CODE.findall(REF.sub("", fragment)):
        names.update(IDENT.findall(code))
    return names


def check_header_refs(guide, header_lines, errors):
    count = 0
    for block in blocks(guide):
        spans = []  # (start, end, first line, last line) of each reference or range
        for m in RANGE.finditer(block):
            spans.append((m.start(), m.end(), m.group(1), m.group(2), m.group(3), m.group(4)))
        for m in REF.finditer(block):
            if any(s <= m.start() < e for s, e, *_ in spans):
                continue
            spans.append((m.start(), m.end(), m.group(1), m.group(2), m.group(1), m.group(2)))
        spans.sort()
        previous_end = 0
        for start, end, text_a, anchor_a, text_b, anchor_b in spans:
            count += 1
            where = block[max(0, start - 60):end]
            if text_a != anchor_a or text_b != anchor_b:
                errors.append(f"link text and anchor differ: {where!r}")
                continue
            first, last = int(text_a), int(text_b)
            if not (1 <= first <= last <= len(header_lines)):
                errors.append(f"{HEADER} has no line {first}..{last}: {where!r}")
                continue
            # The identifiers named since the previous reference, else any
            # named before it in the same block.
            names = identifiers(block[previous_end:start]) or identifiers(block[:start])
            previous_end = end
            lines = header_lines[first - 1:last]
            if not any(re.search(rf"\b{re.escape(n)}\b", line) for n in names for line in lines):
                errors.append(f"{HEADER}:{first}{'-' + str(last) if last != first else ''} "
                              f"({' / '.join(l.strip() for l in lines)[:80]!r}) names none of "
                              f"{sorted(names)}: {where!r}")
    return count


def check_test_refs(guide, source_dir, build_dir, ctest, errors):
    cases = set()
    for path in glob.glob(os.path.join(source_dir, "tests", "**", "*.cpp"), recursive=True):
        with open(path, encoding="utf-8") as f:
            for suite, case in re.findall(r"^TEST(?:_F|_P)?\((\w+),\s*(\w+)\)", f.read(), re.M):
                cases.add(f"{suite}.{case}")
    listed = subprocess.run([ctest, "-N", "--test-dir", build_dir], capture_output=True, text=True, check=True).stdout
    programs = set(re.findall(r"Test\s+#\d+: (\S+)", listed))
    named_cases, named_programs = set(), set()
    for code in CODE.findall(guide):
        if re.fullmatch(r"[A-Z]\w*\.[A-Z]\w*", code):
            named_cases.add(code)
        elif re.fullmatch(r"[a-z0-9_]+_test", code):
            named_programs.add(code)
    for name in sorted(named_cases - cases):
        errors.append(f"no GoogleTest case {name} under tests/")
    for name in sorted(named_programs - programs):
        errors.append(f"no test {name} in this build")
    return len(named_cases), len(named_programs)


def main():
    source_dir, build_dir, ctest = sys.argv[1:4]
    with open(os.path.join(source_dir, "docs", "host-api.md"), encoding="utf-8") as f:
        # Fenced code is example code, not references; its backticks would
        # also pair up with the prose's.
        guide = re.sub(r"^```.*?^```", "", f.read(), flags=re.M | re.S)
    with open(os.path.join(source_dir, HEADER), encoding="utf-8") as f:
        header_lines = f.read().splitlines()
    errors = []
    refs = check_header_refs(guide, header_lines, errors)
    cases, programs = check_test_refs(guide, source_dir, build_dir, ctest, errors)
    for e in errors:
        print("FAIL: " + e)
    print(f"{refs} header references, {cases} test cases, {programs} test programs checked")
    if refs == 0 or cases == 0:
        print("FAIL: the guide names no header line or no test")
        return 1
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
