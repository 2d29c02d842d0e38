#!/usr/bin/env python3
"""Writes a deterministic FASTA or FASTQ file for the benchmarks.

  gen_seq.py fasta SIZE_MB OUT      records of 1 to 200 kb in 60-column lines
  gen_seq.py fastq SIZE_MB OUT      4-line records of 150-base reads
  gen_seq.py fasta-short COUNT OUT  COUNT one-line records of 10 bases

Bases and qualities are slices of pools drawn once from a fixed seed, so the same arguments
always give the same bytes.
"""
import random
import sys

SEED = 20240611
POOL = 1 << 20


def main():
    kind, amount, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    rng = random.Random(SEED)
    bases = "".join(rng.choice("ACGT") for _ in range(POOL))
    quals = "".join(chr(rng.randint(33, 74)) for _ in range(POOL))  # includes '@' (64)
    with open(out, "w", buffering=1 << 24) as f:
        if kind == "fasta":
            limit, n, size = amount << 20, 0, 0
            while size < limit:
                length = rng.randint(1000, 200000)
                at = rng.randrange(POOL - 60)
                lines = [f">seq{n} sample {n % 97} len={length}"]
                for k in range(0, length, 60):
                    w = min(60, length - k)
                    lines.append(bases[at:at + w])
                    at = (at + 60) % (POOL - 60)
                text = "\n".join(lines) + "\n"
                f.write(text)
                size += len(text)
                n += 1
        elif kind == "fastq":
            limit, n, size = amount << 20, 0, 0
            while size < limit:
                chunk = []
                for _ in range(4096):
                    a = rng.randrange(POOL - 150)
                    b = rng.randrange(POOL - 150)
                    chunk.append(f"@read{n}/1 run=7\n{bases[a:a + 150]}\n+\n{quals[b:b + 150]}\n")
                    n += 1
                text = "".join(chunk)
                f.write(text)
                size += len(text)
        elif kind == "fasta-short":
            for start in range(0, amount, 65536):
                f.write("".join(f">r{i}\n{bases[i % (POOL - 10):i % (POOL - 10) + 10]}\n"
                                for i in range(start, min(amount, start + 65536))))
        else:
            sys.exit(f"unknown kind {kind}")


if __name__ == "__main__":
    main()
