#!/usr/bin/env python3
"""Draws the ratio of each receiver's mean round trip to the bare receiver's (the broker path's to the
bare pipe's) against the log size, as an SVG with no library beyond Python's own, and puts the table
into bench/README.md."""
import csv
import math
import sys

COLOURS = ["#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd", "#8c564b", "#e377c2", "#7f7f7f"]
PIPE_SERIES = ("broker path", "pipe + relay hop")


def read(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


def plot(rows, out):
    sizes = sorted({int(r["lines"]) for r in rows})
    series = {}
    for r in rows:
        if r["receiver"] == "bare":
            continue
        # Over the bare pipe rather than the bare receiver: a series of its own.
        name = f'{r["receiver"]} / bare pipe' if r["receiver"] in PIPE_SERIES else f'{r["receiver"]}, {r["notification"]}'
        series.setdefault(name, {})[int(r["lines"])] = float(r["ratio"])
    ratios = [v for s in series.values() for v in s.values() if v > 0] or [1.0]
    lo = 10 ** math.floor(math.log10(min(min(ratios), 0.8)))
    hi = 10 ** math.ceil(math.log10(max(max(ratios), 2.5)))
    width, height, left, right, top, bottom = 760, 420, 70, 250, 30, 50
    plot_w, plot_h = width - left - right, height - top - bottom

    def x_of(size):
        return left + (sizes.index(size) + 0.5) * plot_w / len(sizes)

    def y_of(ratio):
        return top + plot_h * (1 - (math.log10(ratio) - math.log10(lo)) / (math.log10(hi) - math.log10(lo)))

    svg = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" font-family="sans-serif" '
           f'font-size="12"><rect width="100%" height="100%" fill="white"/>']
    svg.append(f'<text x="{left}" y="18" font-size="14">Mean round trip / bare receiver (pipe rows: / bare pipe), by log size</text>')
    decade = lo
    while decade <= hi * 1.001:
        for m in (1, 2, 5):
            v = decade * m
            if lo <= v <= hi:
                y = y_of(v)
                svg.append(f'<line x1="{left}" y1="{y:.1f}" x2="{left + plot_w}" y2="{y:.1f}" stroke="#ddd"/>')
                svg.append(f'<text x="{left - 6}" y="{y + 4:.1f}" text-anchor="end">{v:g}</text>')
        decade *= 10
    for target, label in ((1.2, "1.2 x: file access target"), (1.3, "1.3 x: broker path target"),
                          (2.0, "2 x: object creation target")):
        y = y_of(target)
        svg.append(f'<line x1="{left}" y1="{y:.1f}" x2="{left + plot_w}" y2="{y:.1f}" stroke="#888" '
                   f'stroke-dasharray="4,3"/>')
        # The 1.2 and 1.3 lines lie close: their labels go to opposite ends.
        at_left = target == 1.3
        svg.append(f'<text x="{left + 4 if at_left else left + plot_w - 4}" y="{y - 4:.1f}" '
                   f'text-anchor="{"start" if at_left else "end"}" fill="#666">{label}</text>')
    svg.append(f'<rect x="{left}" y="{top}" width="{plot_w}" height="{plot_h}" fill="none" stroke="black"/>')
    for s in sizes:
        svg.append(f'<text x="{x_of(s):.1f}" y="{top + plot_h + 18}" text-anchor="middle">{s:,}</text>')
    svg.append(f'<text x="{left + plot_w / 2}" y="{height - 10}" text-anchor="middle">lines in the log</text>')
    for i, (name, points) in enumerate(sorted(series.items())):
        colour = COLOURS[i % len(COLOURS)]
        dash = ' stroke-dasharray="6,3"' if "object" in name else ' stroke-dasharray="2,2"' if "pipe" in name else ""
        pts = [(x_of(s), y_of(v)) for s, v in sorted(points.items()) if v > 0]
        if len(pts) > 1:
            path = " ".join(f"{x:.1f},{y:.1f}" for x, y in pts)
            svg.append(f'<polyline points="{path}" fill="none" stroke="{colour}" stroke-width="2"{dash}/>')
        for x, y in pts:
            svg.append(f'<circle cx="{x:.1f}" cy="{y:.1f}" r="3.5" fill="{colour}"/>')
        ly = top + 10 + 18 * i
        svg.append(f'<line x1="{left + plot_w + 12}" y1="{ly}" x2="{left + plot_w + 36}" y2="{ly}" stroke="{colour}" '
                   f'stroke-width="2"{dash}/>')
        svg.append(f'<text x="{left + plot_w + 42}" y="{ly + 4}">{name}</text>')
    svg.append("</svg>")
    with open(out, "w") as f:
        f.write("\n".join(svg) + "\n")


def update_readme(readme, table):
    begin, end = "<!-- results -->", "<!-- /results -->"
    with open(readme) as f:
        text = f.read()
    if begin in text and end in text:
        head, rest = text.split(begin, 1)
        _, tail = rest.split(end, 1)
        text = head + begin + "\n" + table.strip() + "\n" + end + tail
        with open(readme, "w") as f:
            f.write(text)


if __name__ == "__main__":
    rows = read(sys.argv[1])
    plot(rows, sys.argv[2])
    if len(sys.argv) > 4:
        with open(sys.argv[3]) as f:
            table = f.read()
        for readme in sys.argv[4:]:
            update_readme(readme, table)
