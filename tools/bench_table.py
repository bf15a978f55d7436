#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The benchmark command's table, from the RESULT lines its benchmarks printed.

    bench_table.py LOG [--failed WHAT]...

Each figure comes out on a row beside its goal and its baseline, marked "ok" or "over goal"
("outside goal" for a range, "-" where the issues set none). A RESULT line reads

    RESULT name=NAME value=NUMBER unit=UNIT goal=GOAL baseline=BASELINE what=TEXT TO THE END

GOAL is "<N", "<=N", "A..B", "<=Nx" (at most N times the baseline) or "-"; BASELINE is a number
measured in the same run, "@NAME" (another row's value) or "-". LOAD lines (the machine's
/proc/loadavg) go into the heading.
"""

import argparse
import re
import sys

RESULT = re.compile(r"^RESULT name=(\S+) value=(\S+) unit=(\S+) goal=(\S+) baseline=(\S+) what=(.*)$")
LOAD = re.compile(r"^LOAD when=(\S+) (.*)$")
NONE = "-"


def number(text):
    try:
        return float(text)
    except ValueError:
        return None


def shown(value):
    """Three or so significant figures, never in exponent form; whole numbers as they are."""
    if value is None:
        return NONE
    if value == int(value):
        return str(int(value))
    size = abs(value)
    decimals = 0 if size >= 100 else 1 if size >= 10 else 2 if size >= 1 else 3
    return f"{value:.{decimals}f}"


def unit_text(unit):
    return "%" if unit == "%core" else unit


class Row:
    def __init__(self, name, value, unit, goal, baseline, what):
        self.name, self.value, self.unit, self.goal, self.baseline_text, self.what = name, value, unit, goal, baseline, what
        self.baseline = None

    def resolve_baseline(self, by_name):
        if self.baseline_text.startswith("@"):
            other = by_name.get(self.baseline_text[1:])
            self.baseline = other.value if other else None
        else:
            self.baseline = number(self.baseline_text)

    def ratio(self):
        if self.value is None or not self.baseline:
            return None
        return self.value / self.baseline

    def verdict(self):
        goal = self.goal
        if goal == NONE:
            return NONE
        if self.value is None:
            return "no figure"
        if goal.endswith("x"):
            ratio = self.ratio()
            if ratio is None:
                return "no baseline"
            return "ok" if ratio <= float(goal[2:-1]) else "over goal"
        if ".." in goal:
            low, high = (float(bound) for bound in goal.split(".."))
            return "ok" if low <= self.value <= high else "outside goal"
        if goal.startswith("<="):
            return "ok" if self.value <= float(goal[2:]) else "over goal"
        if goal.startswith("<"):
            return "ok" if self.value < float(goal[1:]) else "over goal"
        return f"unknown goal {goal}"

    def goal_text(self):
        if self.goal == NONE:
            return NONE
        if self.goal.endswith("x"):
            return f"{self.goal} baseline"
        return f"{self.goal} {unit_text(self.unit)}"

    def cells(self):
        unit = unit_text(self.unit)
        baseline = f"{shown(self.baseline)} {unit}" if self.baseline is not None else NONE
        ratio = self.ratio()
        return [self.what, f"{shown(self.value)} {unit}", self.goal_text(), baseline,
                f"{ratio:.2f}x" if ratio is not None else NONE, self.verdict()]


def read(log_path):
    rows, loads = [], {}
    with open(log_path, errors="replace") as log:
        for line in log:
            line = line.rstrip("\n")
            if match := RESULT.match(line):
                name, value, unit, goal, baseline, what = match.groups()
                rows.append(Row(name, number(value), unit, goal, baseline, what))
            elif match := LOAD.match(line):
                loads[match.group(1)] = match.group(2)
    by_name = {row.name: row for row in rows}
    for row in rows:
        row.resolve_baseline(by_name)
    return rows, loads


def print_table(rows, loads, failed):
    heading = ["figure", "value", "goal", "baseline", "ratio", "verdict"]
    table = [heading] + [row.cells() for row in rows]
    widths = [max(len(cells[column]) for cells in table) for column in range(len(heading))]
    numeric = {1, 3, 4}

    def line(cells):
        return "  ".join(cell.rjust(width) if column in numeric else cell.ljust(width)
                         for column, (cell, width) in enumerate(zip(cells, widths))).rstrip()

    print()
    print("Benchmarks (Release build); load average (1, 5, 15 min) "
          + ", ".join(f"{when}: {' '.join(load.split()[:3])}" for when, load in loads.items()))
    print(line(heading))
    print(line(["-" * width for width in widths]))
    for cells in table[1:]:
        print(line(cells))

    verdicts = [row.verdict() for row in rows]
    missed = sum(1 for verdict in verdicts if verdict not in ("ok", NONE))
    print(f"\n{len(rows)} figures: {verdicts.count('ok')} ok, {missed} not at their goal, "
          f"{verdicts.count(NONE)} without a goal")
    for what in failed:
        print(f"failed: {what}")


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("log")
    parser.add_argument("--failed", action="append", default=[], help="a benchmark that failed (repeatable)")
    args = parser.parse_args(argv)
    rows, loads = read(args.log)
    print_table(rows, loads, args.failed)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
