#!/usr/bin/env python3
"""Wall time of scenora-cli with the cut refinements against the plain run, on a folder of movies.

usage: refine-speed.py CLI FOLDER [RUNS [CPUS]]   (RUNS pairs, default 7; CPUS as for taskset -c)

Each round times the plain run (default rate) and the run with --exact-cuts --guards on every
movie of FOLDER (*.avi), alternating which goes first, after one warm-up round. Prints per movie
the median seconds of both and the median of the pair-by-pair ratios, then the same for the sum
over all movies, and the load of the machine before and after.
"""
import glob
import os
import statistics
import subprocess
import sys
import time

OPTIONS = ['--exact-cuts', '--guards']


def timed(command):
    start = time.monotonic()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.monotonic() - start


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    cli, folder = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 7
    pin = ['taskset', '-c', sys.argv[4]] if len(sys.argv) > 4 else []
    movies = sorted(glob.glob(os.path.join(folder, '*.avi')))
    if not movies:
        sys.exit('no movies in ' + folder)
    print('cores: %s, load %s, %d pairs, medians' %
          (sys.argv[4] if pin else 'all', ' '.join(open('/proc/loadavg').read().split()[:3]),
           runs))
    plain = {m: [] for m in movies}
    refined = {m: [] for m in movies}
    for r in range(runs + 1):
        for m in movies:
            base = pin + [cli, m, '--format', 'csv', '--quiet']
            order = [(plain, base), (refined, base + OPTIONS)]
            if r % 2:
                order.reverse()
            for into, command in order:
                t = timed(command)
                if r > 0:
                    into[m].append(t)
    print('%-24s %9s %9s %7s' % ('movie', 'plain s', 'refined s', 'ratio'))

    def row(name, a, b):
        ratio = statistics.median(y / x for x, y in zip(a, b))
        print('%-24s %9.3f %9.3f %7.3f' % (name, statistics.median(a), statistics.median(b), ratio))

    for m in movies:
        row(os.path.basename(m), plain[m], refined[m])
    row('sum', [sum(plain[m][i] for m in movies) for i in range(runs)],
        [sum(refined[m][i] for m in movies) for i in range(runs)])
    print('load after %s' % ' '.join(open('/proc/loadavg').read().split()[:3]))


if __name__ == '__main__':
    main()
