#!/usr/bin/env python3
"""Draws each streaming measure that has a ratio as a bar against its target, as an SVG with no library
beyond Python's own, and puts the table into bench/README.md between its stream markers."""
import csv
import re
import sys


def main(csv_path, table_path, svg_path, readme_path):
    rows = list(csv.DictReader(open(csv_path, newline="")))
    bars = []
    for r in rows:
        ratio = float(r["ratio"] or 0)
        if ratio <= 0:
            continue
        m = re.search(r"(<=|>=) ([0-9.]+)", r["target"])
        bars.append((r["measure"], ratio, float(m.group(2)) if m else None, m.group(1) if m else "<="))
    width, left, bar_h, gap, top = 900, 430, 18, 8, 30
    height = top + len(bars) * (bar_h + gap) + 40
    top_ratio = max([b[1] for b in bars] + [b[2] or 0 for b in bars] + [1.5])
    scale = (width - left - 40) / top_ratio
    svg = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" font-family="sans-serif" '
           f'font-size="12"><rect width="100%" height="100%" fill="white"/>',
           f'<text x="{left}" y="18">ratio (bar) and target (line)</text>']
    for i, (name, ratio, target, sense) in enumerate(bars):
        y = top + i * (bar_h + gap)
        met = target is None or (ratio <= target if sense == "<=" else ratio >= target)
        colour = "#2ca02c" if met else "#d62728"
        svg.append(f'<text x="{left - 8}" y="{y + 13}" text-anchor="end">{name[:62]}</text>')
        svg.append(f'<rect x="{left}" y="{y}" width="{ratio * scale:.1f}" height="{bar_h}" fill="{colour}"/>')
        svg.append(f'<text x="{left + ratio * scale + 4:.1f}" y="{y + 13}">{ratio:.2f}</text>')
        if target:
            x = left + target * scale
            svg.append(f'<line x1="{x:.1f}" y1="{y - 2}" x2="{x:.1f}" y2="{y + bar_h + 2}" stroke="black" '
                       f'stroke-width="2"/>')
    svg.append("</svg>")
    open(svg_path, "w").write("\n".join(svg) + "\n")

    table = open(table_path).read().strip()
    readme = open(readme_path).read()
    start, end = "<!-- stream results -->", "<!-- end stream results -->"
    if start in readme and end in readme:
        head, rest = readme.split(start, 1)
        open(readme_path, "w").write(head + start + "\n" + table + "\n" + end + rest.split(end, 1)[1])


if __name__ == "__main__":
    main(*sys.argv[1:5])
