#!/usr/bin/env python3
"""Precision, recall and F1 of scenora-cli's cuts against shot-boundary truths.

usage: cut-accuracy.py CLI FOLDER [CLI OPTIONS...]

FOLDER holds the movies and truth.json (per file: "cuts", the 0-based first frames of new shots,
and "gradual", [first, last] spans of fades and dissolves). A cut counts as found when a
detected scene starts within one frame of it, each detection matching one cut at most;
detections inside a gradual span count neither way, nor does the first frame of the movie.
Prints one row per clip and the total over all clips, with the seconds each run took.
"""
import csv
import io
import json
import os
import subprocess
import sys
import time


def score(detected, cuts, gradual):
    detected = [d for d in detected
                if d != 0 and not any(a <= d <= b for a, b in gradual)]
    used = set()
    hits = 0
    for c in cuts:
        for d in detected:
            if abs(d - c) <= 1 and d not in used:
                used.add(d)
                hits += 1
                break
    return hits, len(detected) - len(used), len(cuts) - hits


def ratios(tp, fp, fn):
    p = tp / (tp + fp) if tp + fp else 1.0
    r = tp / (tp + fn) if tp + fn else 1.0
    f = 2 * p * r / (p + r) if p + r else 0.0
    return p, r, f


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    cli, folder, options = sys.argv[1], sys.argv[2], sys.argv[3:]
    with open(os.path.join(folder, 'truth.json')) as f:
        truth = json.load(f)
    total = [0, 0, 0]
    seconds = 0.0
    print('%-24s %4s %4s %4s %9s %7s %6s %8s' %
          ('clip', 'tp', 'fp', 'fn', 'precision', 'recall', 'F1', 'seconds'))
    for name in sorted(k for k in truth if isinstance(truth[k], dict)):
        start = time.monotonic()
        run = subprocess.run([cli, os.path.join(folder, name), '--format', 'csv'] + options,
                             capture_output=True, text=True)
        took = time.monotonic() - start
        if run.returncode != 0:
            sys.exit('%s failed on %s: %s' % (cli, name, run.stderr.strip()))
        rows = csv.DictReader(io.StringIO(run.stdout))
        detected = [int(r['first_frame']) for r in rows]
        tp, fp, fn = score(detected, truth[name]['cuts'], truth[name].get('gradual', []))
        total = [a + b for a, b in zip(total, (tp, fp, fn))]
        seconds += took
        print('%-24s %4d %4d %4d %9.3f %7.3f %6.3f %8.2f' %
              ((name, tp, fp, fn) + ratios(tp, fp, fn) + (took,)))
    print('%-24s %4d %4d %4d %9.3f %7.3f %6.3f %8.2f' %
          (('total',) + tuple(total) + ratios(*total) + (seconds,)))


if __name__ == '__main__':
    main()
