#!/usr/bin/python3
"""Bar chart of decode speed per file from bandjpeg_bench --plot-data.

Usage: /usr/bin/python3 bench/plot_speed.py DATA.tsv OUT.png [TITLE]
Needs python3-matplotlib (Debian). One group of bars per file: bandjpeg
(band by band), libjpeg-turbo with SIMD, libjpeg-turbo without SIMD and
stb_image, in megapixels per second.
"""
import csv
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    with open(sys.argv[1], newline="") as data:
        rows = list(csv.reader(data, delimiter="\t"))
    header, rows = rows[0], rows[1:]
    files = [row[0][:-4] if row[0].endswith(".jpg") else row[0] for row in rows]
    series = header[1:]
    width = 0.8 / len(series)
    fig, axes = plt.subplots(figsize=(max(8, 0.9 * len(files) + 2), 5.5))
    for k, name in enumerate(series):
        values = [float(row[1 + k]) for row in rows]
        positions = [i + (k - (len(series) - 1) / 2) * width for i in range(len(files))]
        axes.bar(positions, values, width, label=name)
    axes.set_xticks(range(len(files)))
    axes.set_xticklabels(files, rotation=40, ha="right", fontsize=8)
    axes.set_ylabel("megapixels per second")
    axes.set_title(sys.argv[3] if len(sys.argv) > 3 else "Decode speed per file (one core)")
    axes.legend(fontsize=8)
    axes.grid(axis="y", alpha=0.3)
    fig.tight_layout()
    fig.savefig(sys.argv[2], dpi=110)


if __name__ == "__main__":
    main()
