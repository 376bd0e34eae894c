"""Paired timing of whole commands for the benchmark scripts: the two commands run in turn after
one warm-up each, so that a drift in the machine's speed moves both; medians of the times and of
the pair-by-pair ratios."""
import statistics
import subprocess
import time


def timed(cmd):
    """Wall seconds of one run of cmd (a list of words); exits when it fails."""
    start = time.perf_counter()
    done = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if done.returncode != 0:
        raise SystemExit(f"failed ({done.returncode}): {' '.join(cmd)}")
    return time.perf_counter() - start


def paired(a, b, runs):
    """(median seconds of a, median seconds of b, median of the ratios a/b) over runs pairs."""
    timed(a), timed(b)
    ta, tb = [], []
    for _ in range(runs):
        ta.append(timed(a))
        tb.append(timed(b))
    ratio = statistics.median(x / y for x, y in zip(ta, tb))
    return statistics.median(ta), statistics.median(tb), ratio
