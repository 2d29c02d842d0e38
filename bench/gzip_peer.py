#!/usr/bin/env python3
"""The peers of bench/gzip.sh on a plain gzip file, each printing its own seconds first.

  gzip_peer.py igzip-build FILE                 indexed_gzip's full index build
  gzip_peer.py igzip-read FILE POSITIONS LEN    seek + read of LEN bytes at each position
  gzip_peer.py pyfastx-build fastq|fasta FILE   pyfastx's index build (FILE.fxi removed first)
  gzip_peer.py pyfastx-read fastq|fasta FILE N  N random records (fq[name]) or 300-base slices
                                                of random records (fa[name][a:b]), seeded
"""
import os
import random
import sys
import time


def main():
    mode = sys.argv[1]
    if mode.startswith("igzip"):
        import indexed_gzip
        f = indexed_gzip.IndexedGzipFile(sys.argv[2])
        if mode == "igzip-build":
            t = time.time()
            f.build_full_index()
            print(f"{time.time() - t:.3f} points {sum(1 for _ in f.seek_points())}")
        else:
            positions = [int(x) for x in open(sys.argv[3])]
            n = int(sys.argv[4])
            f.build_full_index()
            t = time.time()
            total = 0
            for p in positions:
                f.seek(p)
                total += sum(f.read(n))
            print(f"{time.time() - t:.3f} sum {total}")
        return
    import pyfastx
    kind, path = sys.argv[2], sys.argv[3]
    cls = pyfastx.Fastq if kind == "fastq" else pyfastx.Fasta
    if mode == "pyfastx-build":
        if os.path.exists(path + ".fxi"):
            os.remove(path + ".fxi")
        t = time.time()
        cls(path)
        print(f"{time.time() - t:.3f}")
        return
    x = cls(path)
    rng = random.Random(20240611)
    count = len(x)
    picks = [rng.randrange(count) for _ in range(int(sys.argv[4]))]
    t = time.time()
    total = 0
    if kind == "fastq":
        for i in picks:
            total += len(x[i].raw)
    else:
        for i in picks:
            s = x[i]
            a = rng.randrange(max(1, len(s) - 300))
            total += len(s[a:a + 300].seq)
    print(f"{time.time() - t:.3f} bytes {total}")


if __name__ == "__main__":
    main()
