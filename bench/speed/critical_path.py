#!/usr/bin/env python3
"""The critical path of one encoding run from a task trace, in CPU seconds
of the tasks themselves, so that it does not depend on how busy the
machine is.

    git apply bench/speed/task_trace.diff && cmake --build build --target kinetrim-cli
    KINETRIM_TASK_TRACE=/tmp/run.trace build/cli/kinetrim-cli -q --force -t 15 FILE -o /tmp/out.png
    python3 bench/speed/critical_path.py /tmp/run.trace
    git apply -R bench/speed/task_trace.diff

The trace holds one line per task (whole image, comparison, stream) and per
driver event (wait, chosen, guess made, guess dropped): kind, step, index,
pixels, start and end (wall seconds from the first event), thread CPU
seconds, worker. Printed: the work (CPU of every task), the longest task
(no schedule ends sooner), the stream the last frame waits on, the guesses
made and dropped with the CPU they wasted, the longest chain of steps whose
guess was dropped (each waits for the choice before it, then for its own
comparisons and slowest stream), and the wall-clock span and the workers'
idle share, which do depend on the load.
"""
import collections
import sys


def main():
    ev = []
    for line in open(sys.argv[1]):
        k, s, i, a, t0, t1, c, w = line.split()
        ev.append((k, int(s), int(i), int(a), float(t0), float(t1), float(c), int(w)))
    tasks = [e for e in ev if e[0] in ('whole', 'stream', 'compare', 'compareG')]
    start = min(e[4] for e in ev)
    end = max(e[5] for e in ev)
    work = sum(e[6] for e in tasks)
    longest = max(tasks, key=lambda e: e[6])
    workers = len({e[7] for e in tasks})
    busy = sum(e[5] - e[4] for e in tasks)
    chosen = {e[1]: e for e in ev if e[0] == 'chosen'}
    steps = collections.defaultdict(list)
    for e in tasks:
        if e[0] != 'whole':
            steps[e[1]].append(e)
    last = max(chosen) if chosen else 0
    last_stream = max((e for e in steps[last] if e[0] == 'stream'), key=lambda e: e[5], default=None)
    guesses = collections.Counter(e[0][-1] for e in ev if e[0].startswith('guess'))
    drops = sorted(e[1] for e in ev if e[0] == 'drop')
    dropped = set(drops)
    # A dropped step's pairs 1 and 2 are built again once the step before is
    # chosen: its comparisons, then its slowest stream of those pairs.
    def redo(j):
        chosen_before = chosen[j - 1][4] if j - 1 in chosen else 0
        again = [e for e in steps[j] if e[4] >= chosen_before and (e[0] == 'compare' and e[2] > 0 or
                                                                  e[0] == 'stream' and e[2] >= 4)]
        cmp_cpu = max((e[6] for e in again if e[0] == 'compare'), default=0)
        stream_cpu = max((e[6] for e in again if e[0] == 'stream'), default=0)
        return cmp_cpu + stream_cpu
    wasted = 0.0
    for j in dropped:
        t = chosen[j - 1][4] if j - 1 in chosen else 0
        wasted += sum(e[6] for e in steps[j] if e[4] < t and (e[0] == 'compareG' or e[0] == 'stream' and e[2] >= 4))
    chain, run, run_from, best_from = 0.0, 0.0, 0, 0
    for j in sorted(chosen):
        if j in dropped:
            if run == 0:
                run_from = j
            run += redo(j)
            if run > chain:
                chain, best_from = run, run_from
        else:
            run = 0.0
    per_worker = collections.Counter()
    for e in tasks:
        per_worker[e[7]] += e[6]
    print(f'work {work:.2f} CPU s in {len(tasks)} tasks on {workers} workers; busiest worker '
          f'{max(per_worker.values()):.2f} s')
    print(f'longest task: {longest[0]} of step {longest[1]} (stream {longest[2]}, {longest[3]} pixels) '
          f'{longest[6]:.3f} CPU s: bound {work / longest[6]:.1f}x on the encoding')
    if last_stream:
        print(f'last frame (step {last}) waits on stream {last_stream[2]} ({last_stream[3]} pixels, '
              f'{last_stream[6]:.3f} CPU s), begun at {last_stream[4] - start:.3f} s')
    print(f'guesses: {dict(guesses)}, dropped {len(drops)}, CPU on dropped guesses {wasted:.2f} s; '
          f'longest chain of dropped steps {chain:.3f} CPU s (from step {best_from})')
    print(f'wall span {end - start:.3f} s; workers busy {busy:.2f} of {workers * (end - start):.2f} worker-s '
          f'({100 * (1 - busy / (workers * (end - start))):.0f} % idle; wall clock, depends on the load)')


main()
