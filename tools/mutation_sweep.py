#!/usr/bin/env python3
"""Mutants of corpus files through kinetrim-cli --verify, counted by outcome.

Every mutant must end in one of the clean outcomes: optimized and verified
(perhaps reported damaged), or refused with a reason. A verification that
fails, a sanitizer report, a crash or a hang is a fault, listed by name.
Run it with a sanitizer build of the command line:

  tools/mutation_sweep.py --cli build-asan/cli/kinetrim-cli --corpus ../shared/corpus
"""

import argparse
import collections
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib


def chunks(data):
    """(offset, length, type) of each chunk as far as the framing holds."""
    out, pos = [], 8
    while pos + 12 <= len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        if pos + 12 + length > len(data):
            break
        out.append((pos, length, data[pos + 4:pos + 8]))
        pos += 12 + length
    return out


def mutate(data, rng):
    """One mutant of `data` and the name of the mutation."""
    b = bytearray(data)
    kind = rng.choice(["byte", "bits", "insert", "delete", "truncate", "length", "crc-fixed byte", "duplicate"])
    if kind == "byte":
        b[rng.randrange(len(b))] = rng.randrange(256)
    elif kind == "bits":
        for _ in range(rng.randint(1, 8)):
            b[rng.randrange(len(b))] ^= 1 << rng.randrange(8)
    elif kind == "insert":
        at = rng.randrange(len(b))
        b[at:at] = bytes(rng.randrange(256) for _ in range(rng.randint(1, 16)))
    elif kind == "delete":
        at = rng.randrange(len(b))
        del b[at:at + rng.randint(1, 16)]
    elif kind == "truncate":
        del b[rng.randrange(8, len(b)):]
    else:
        found = chunks(data)
        if not found:
            b[rng.randrange(len(b))] = rng.randrange(256)
        else:
            pos, length, ctype = rng.choice(found)
            if kind == "length":
                value = rng.choice([0, 1, length + 1, length - 1, 0x7FFFFFFF, 0xFFFFFFFF, rng.randrange(1 << 32)])
                b[pos:pos + 4] = struct.pack(">I", value % (1 << 32))
            elif kind == "crc-fixed byte" and length > 0:
                # A change inside the data with the CRC made right again, so
                # that only the reader's own checks can catch it.
                at = pos + 8 + rng.randrange(length)
                b[at] = rng.randrange(256)
                crc = zlib.crc32(bytes(b[pos + 4:pos + 8 + length]))
                b[pos + 8 + length:pos + 12 + length] = struct.pack(">I", crc)
            else:
                b[pos:pos] = data[pos:pos + 12 + length]
    return bytes(b), kind


def classify(line):
    if " Done" in line and "input damaged" in line:
        return "done, input damaged"
    if " Done" in line:
        return "done"
    if "Error while loading Input file" in line:
        m = re.search(r"Error while loading Input file \((.*)\)$", line)
        reason = m.group(1) if m else "?"
        reason = re.sub(r"\d+", "N", reason)
        return "refused: " + reason
    if "the output does not display the input" in line or "cannot be loaded" in line:
        return "FAULT: verification failed"
    if " Error" in line:
        m = re.search(r" Error \((.*)\)$", line)
        return "error: " + re.sub(r"\d+", "N", m.group(1) if m else "?")
    return "other"


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--cli", required=True)
    ap.add_argument("--corpus", required=True)
    ap.add_argument("--files", type=int, default=20, help="corpus files to mutate (the smallest APNGs and PNGs)")
    ap.add_argument("--mutants", type=int, default=500, help="mutants of each file")
    ap.add_argument("--seed", type=int, default=16)
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--batch", type=int, default=250)
    ap.add_argument("--timeout", type=int, default=600, help="seconds per batch")
    args = ap.parse_args()

    names = []
    for folder in ("apng-suite", "real", "png-misc", "pngsuite"):
        d = os.path.join(args.corpus, folder)
        if os.path.isdir(d):
            names += [os.path.join(d, n) for n in sorted(os.listdir(d)) if n.lower().endswith((".png", ".apng"))]
    # Files of 1 to 100 KB, spread over that range: small enough to be quick
    # under the sanitizers, large enough that most mutations hit image data.
    sized = [n for n in names if 1024 <= os.path.getsize(n) <= 100 * 1024]
    apngs = sorted((n for n in sized if b"acTL" in open(n, "rb").read()), key=os.path.getsize)
    stills = sorted((n for n in sized if n not in apngs), key=os.path.getsize)

    def spread(files, k):
        if k >= len(files):
            return files
        return [files[(i * len(files)) // k] for i in range(k)]

    half = args.files // 2
    chosen = spread(apngs, args.files - half) + spread(stills, half)
    rng = random.Random(args.seed)
    env = dict(os.environ)
    env.setdefault("ASAN_OPTIONS", "detect_leaks=1:allocator_may_return_null=1")
    env.setdefault("UBSAN_OPTIONS", "print_stacktrace=1")

    counts = collections.Counter()
    kinds = collections.Counter()
    faults = []
    total = 0
    work = tempfile.mkdtemp(prefix="kt-sweep-")
    try:
        pending = []

        def run_batch():
            nonlocal pending
            if not pending:
                return
            folder = os.path.join(work, "in")
            out = os.path.join(work, "out")
            shutil.rmtree(folder, ignore_errors=True)
            shutil.rmtree(out, ignore_errors=True)
            os.makedirs(folder)
            for name, data, _ in pending:
                with open(os.path.join(folder, name), "wb") as f:
                    f.write(data)
            files = [os.path.join(folder, name) for name, _, _ in pending]
            try:
                r = subprocess.run([args.cli, "--verify", "-v", "-j", str(args.jobs), "-t", "1", "--dir", out] + files,
                                   capture_output=True, text=True, errors="replace", env=env, timeout=args.timeout)
                lines = [l for l in r.stdout.splitlines()
                         if " -> " in l and not l.startswith("  ") and not re.match(r"^\d+ files?: ", l)]
                for l in lines:
                    outcome = classify(l)
                    counts[outcome] += 1
                    if outcome.startswith("FAULT"):
                        faults.append(l)
                if r.returncode >= 2 or "Sanitizer" in r.stderr or "runtime error" in r.stderr:
                    faults.append("batch exit %d: %s" % (r.returncode, r.stderr[-2000:]))
                    counts["FAULT: crash or sanitizer report"] += 1
                if len(lines) != len(files):
                    counts["FAULT: missing result lines"] += len(files) - len(lines)
            except subprocess.TimeoutExpired:
                faults.append("batch timed out: " + ", ".join(n for n, _, _ in pending[:5]))
                counts["FAULT: hang"] += len(pending)
            pending = []

        for path in chosen:
            data = open(path, "rb").read()
            base = os.path.splitext(os.path.basename(path))[0]
            for i in range(args.mutants):
                mutant, kind = mutate(data, rng)
                kinds[kind] += 1
                pending.append(("%s-%05d.png" % (base, i), mutant, kind))
                total += 1
                if len(pending) >= args.batch:
                    run_batch()
        run_batch()
    finally:
        shutil.rmtree(work, ignore_errors=True)

    print("%d mutants of %d files (%s)" % (total, len(chosen), ", ".join("%s %d" % kv for kv in sorted(kinds.items()))))
    for outcome, n in sorted(counts.items(), key=lambda kv: -kv[1]):
        print("%7d  %s" % (n, outcome))
    for f in faults[:20]:
        print("fault:", f)
    return 1 if faults or any(k.startswith("FAULT") for k in counts) else 0


if __name__ == "__main__":
    sys.exit(main())
