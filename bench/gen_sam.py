#!/usr/bin/env python3
"""Writes a deterministic, unsorted SAM file of paired 150-base reads for benchmarks and samples.

Pairs are placed at random over K references (in generation order, so the file is unsorted),
with the flags, CIGARs, insert sizes, mapping qualities and tags an aligner gives: proper pairs
on both strands, soft clips, insertions and deletions, a few pairs with one mate unmapped and a
few with both unmapped. The same seed always gives the same file.

    bench/gen_sam.py --reads 5000000 --refs 25 --seed 1 -o bench/data/reads.sam
"""
import argparse
import random
import sys

READ = 150
CIGARS = [("150M", 150)] * 14 + [("5S145M", 145), ("140M10S", 140), ("70M2I78M", 148),
                                 ("60M3D90M", 153), ("3S100M1D47M", 148)]


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--reads", type=int, default=1000, help="number of reads (pairs x 2)")
    ap.add_argument("--refs", type=int, default=4, help="number of references")
    ap.add_argument("--ref-length", type=int, default=50_000_000, help="length of each reference")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("-o", "--output", default="-")
    args = ap.parse_args()

    rng = random.Random(args.seed)
    out = sys.stdout if args.output == "-" else open(args.output, "w", buffering=1 << 20)
    refs = [f"chr{i + 1}" for i in range(args.refs)]
    length = args.ref_length
    out.write("@HD\tVN:1.6\tSO:unsorted\n")
    for r in refs:
        out.write(f"@SQ\tSN:{r}\tLN:{length}\n")
    out.write("@RG\tID:grp1\tSM:sample1\tPL:ILLUMINA\n")

    # Slices of two long random texts give the bases and qualities quickly.
    pool = 1 << 20
    bases = "".join(rng.choices("ACGT", weights=[30, 20, 20, 30], k=pool))
    bases = bases[:5000] + "N" + bases[5001:]
    quals = "".join(chr(33 + q) for q in rng.choices(range(2, 42), k=pool))
    write = out.write

    def seq():
        i = rng.randrange(pool - READ)
        return bases[i:i + READ], quals[i:i + READ]

    for p in range((args.reads + 1) // 2):
        name = f"read{p:09d}:{rng.randrange(1000, 9999)}"
        kind = rng.random()
        s1, q1 = seq()
        s2, q2 = seq()
        if kind < 0.02:  # both unmapped, no reference
            write(f"{name}\t77\t*\t0\t0\t*\t*\t0\t0\t{s1}\t{q1}\tRG:Z:grp1\n")
            write(f"{name}\t141\t*\t0\t0\t*\t*\t0\t0\t{s2}\t{q2}\tRG:Z:grp1\n")
            continue
        ref = rng.choice(refs)
        pos = rng.randrange(1, length - 1000)
        c1, span1 = rng.choice(CIGARS)
        mq1, mq2 = rng.choice((60, 60, 60, 0, 23, 42)), rng.choice((60, 60, 60, 1, 37))
        nm1, nm2 = rng.randrange(0, 6), rng.randrange(0, 6)
        if kind < 0.07:  # mate unmapped, placed at the mapped read's position
            write(f"{name}\t73\t{ref}\t{pos}\t{mq1}\t{c1}\t=\t{pos}\t0\t{s1}\t{q1}\t"
                  f"NM:i:{nm1}\tAS:i:{150 - 5 * nm1}\tRG:Z:grp1\n")
            write(f"{name}\t133\t{ref}\t{pos}\t0\t*\t=\t{pos}\t0\t{s2}\t{q2}\tRG:Z:grp1\n")
            continue
        c2, span2 = rng.choice(CIGARS)
        insert = max(span2, int(rng.gauss(350, 50)))
        pos2 = pos + insert - span2
        tlen = pos2 + span2 - pos
        forward_first = rng.random() < 0.5
        f1, f2 = (99, 147) if forward_first else (83, 163)
        write(f"{name}\t{f1}\t{ref}\t{pos}\t{mq1}\t{c1}\t=\t{pos2}\t{tlen}\t{s1}\t{q1}\t"
              f"NM:i:{nm1}\tAS:i:{150 - 5 * nm1}\tXS:i:{rng.randrange(0, 100)}\tRG:Z:grp1\n")
        write(f"{name}\t{f2}\t{ref}\t{pos2}\t{mq2}\t{c2}\t=\t{pos}\t{-tlen}\t{s2}\t{q2}\t"
              f"NM:i:{nm2}\tAS:i:{150 - 5 * nm2}\tXS:i:{rng.randrange(0, 100)}\tRG:Z:grp1\n")
    if out is not sys.stdout:
        out.close()


if __name__ == "__main__":
    main()
