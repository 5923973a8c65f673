#!/usr/bin/env python3
"""Per-thread CPU time of one kinetrim-cli run, a measure that does not
depend on how busy the machine is: the run's own thread (the reader, the
driver that chooses frames and writes them) against the workers.

    python3 bench/speed/thread_cpu.py CLI FILE [-t N] [extra cli args...]

Polls /proc/PID/task/*/stat every 5 ms and keeps each thread's last
utime + stime. Prints the total CPU seconds, the run's thread's, the
busiest worker's, and the bounds they put on the speed-up: total / the
run's thread, and total / the busiest worker (a worker's CPU is work that
did not spread, or its spinning while it waited for work: workers spin a
moment before they sleep, so compare the total with one thread's).
"""
import os
import subprocess
import sys
import tempfile
import time

def main():
    cli, path, *rest = sys.argv[1:]
    threads = 15
    if '-t' in rest:
        threads = int(rest[rest.index('-t') + 1])
    else:
        rest = ['-t', str(threads)] + rest
    tick = os.sysconf('SC_CLK_TCK')
    out = tempfile.mktemp(suffix='.png')
    p = subprocess.Popen([cli, '-q', '--force', *rest, '-o', out, path])
    seen = {}
    while p.poll() is None:
        try:
            for tid in os.listdir(f'/proc/{p.pid}/task'):
                try:
                    with open(f'/proc/{p.pid}/task/{tid}/stat') as f:
                        fields = f.read().rsplit(')', 1)[1].split()
                    seen[int(tid)] = (int(fields[11]) + int(fields[12])) / tick
                except OSError:
                    pass
        except OSError:
            pass
        time.sleep(0.005)
    if os.path.exists(out):
        os.remove(out)
    main_cpu = seen.get(p.pid, 0.0)
    workers = sorted((v for k, v in seen.items() if k != p.pid), reverse=True)
    total = main_cpu + sum(workers)
    busiest = workers[0] if workers else 0.0
    run_bound = total / max(main_cpu, total / threads, 1e-9)
    busiest_bound = total / max(busiest, total / threads, 1e-9)
    print(f'{os.path.basename(path)}: total {total:.2f} s CPU, run thread {main_cpu:.2f} s, '
          f'busiest worker {busiest:.2f} s, {len(workers)} other threads; speed-up bound at {threads} threads: '
          f'{run_bound:.1f}x by the run thread, {busiest_bound:.1f}x by the busiest worker')

main()
