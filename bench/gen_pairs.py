#!/usr/bin/env python3
"""Writes a deterministic coordinate-sorted BAM of paired 150-base reads over 25 references.

    bench/gen_pairs.py READS OUT.bam

Seeded pairs: positions uniform over each reference (reads in proportion to its length),
inserts around 350, some CIGARs with a deletion or a soft clip, bases and qualities cut from
random pools. The SAM text is piped through `samtools sort`; the same READS always give the
same records.
"""
import random
import subprocess
import sys


def write_pairs(reads, out):
    random.seed(20261222)
    pairs = reads // 2
    lengths = [int(60_000_000 * (1 - 0.035 * i)) for i in range(25)]
    out.write("@HD\tVN:1.6\tSO:unsorted\n")
    for i, n in enumerate(lengths):
        out.write(f"@SQ\tSN:ref{i + 1}\tLN:{n}\n")
    bases = "".join(random.choice("ACGT") for _ in range(1 << 20))
    quals = "".join(chr(33 + random.randint(2, 41)) for _ in range(1 << 20))
    cigars = ["150M"] * 18 + ["70M2D80M", "10S140M"]
    total = sum(lengths)
    lines = []
    for p in range(pairs):
        x = random.randrange(total)
        ref = 0
        while x >= lengths[ref]:
            x -= lengths[ref]
            ref += 1
        name = f"ref{ref + 1}"
        insert = int(random.gauss(350, 30))
        insert = max(160, min(insert, 600))
        pos1 = 1 + min(x, lengths[ref] - insert - 1)
        pos2 = pos1 + insert - 150
        forward = random.random() < 0.5
        f1, f2 = (99, 147) if forward else (83, 163)
        mapq = random.randint(0, 60)
        for flag, pos, mate, tlen in ((f1, pos1, pos2, insert), (f2, pos2, pos1, -insert)):
            s = random.randrange((1 << 20) - 150)
            q = random.randrange((1 << 20) - 150)
            lines.append(f"p{p}\t{flag}\t{name}\t{pos}\t{mapq}\t{random.choice(cigars)}\t=\t{mate}"
                         f"\t{tlen}\t{bases[s:s + 150]}\t{quals[q:q + 150]}\n")
        if len(lines) >= 20000:
            out.write("".join(lines))
            lines.clear()
    out.write("".join(lines))


def main():
    reads, path = int(sys.argv[1]), sys.argv[2]
    sort = subprocess.Popen(["samtools", "sort", "-@", "4", "-m", "1G", "-O", "bam", "-o", path,
                             "-"], stdin=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    write_pairs(reads, sort.stdin)
    sort.stdin.close()
    if sort.wait() != 0:
        sys.exit("samtools sort failed")


if __name__ == "__main__":
    main()
