#!/usr/bin/env python3
"""The peers of bench/gzip.sh on a plain gzip file, each printing its own seconds first.

  gzip_peer.py igzip-build FILE                 indexed_gzip's full index build
  gzip_peer.py igzip-read FILE POSITIONS LEN    seek + read of LEN bytes at each position
  gzip_peer.py pyfastx-build fastq|fasta FILE   pyfastx's index build (FILE.fxi removed first)
  gzip_peer.py pyfastx-keys FILE KEYS           fq[name].raw for each name of KEYS (one a line)
  gzip_peer.py pyfastx-regions FILE REGIONS     fa[name][a:b].seq for each NAME:BEGIN-END of
                                                REGIONS (1-based, inclusive, as samtools has it)
The reads print nothing but their time and a byte count; their index is built first, untimed.
"""
import os
import sys
import time


def indexed_gzip(mode, path, *rest):
    import indexed_gzip as igzip
    f = igzip.IndexedGzipFile(path)
    if mode == "igzip-build":
        t = time.time()
        f.build_full_index()
        print(f"{time.time() - t:.3f} points {sum(1 for _ in f.seek_points())}")
        return
    positions = [int(x) for x in open(rest[0])]
    n = int(rest[1])
    f.build_full_index()
    t = time.time()
    total = 0
    for p in positions:
        f.seek(p)
        total += len(f.read(n))
    print(f"{time.time() - t:.3f} bytes {total}")


def pyfastx_peer(mode, *rest):
    import pyfastx
    if mode == "pyfastx-build":
        kind, path = rest
        if os.path.exists(path + ".fxi"):
            os.remove(path + ".fxi")
        t = time.time()
        (pyfastx.Fastq if kind == "fastq" else pyfastx.Fasta)(path)
        print(f"{time.time() - t:.3f}")
        return
    path, names = rest
    wanted = [line.strip() for line in open(names) if line.strip()]
    total = 0
    if mode == "pyfastx-keys":
        fq = pyfastx.Fastq(path)
        t = time.time()
        for name in wanted:
            total += len(fq[name].raw)
    else:
        fa = pyfastx.Fasta(path)
        regions = []
        for region in wanted:
            name, span = region.rsplit(":", 1)
            begin, end = (int(x) for x in span.split("-"))
            regions.append((name, begin - 1, end))
        t = time.time()
        for name, begin, end in regions:
            total += len(fa[name][begin:end].seq)
    print(f"{time.time() - t:.3f} bytes {total}")


def main():
    mode = sys.argv[1]
    if mode.startswith("igzip"):
        indexed_gzip(mode, *sys.argv[2:])
    else:
        pyfastx_peer(mode, *sys.argv[2:])


if __name__ == "__main__":
    main()
