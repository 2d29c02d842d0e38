# The Python package: a FASTQ indexed and a read fetched by key, then the BAM of the conversion
# step read through Alignments.
echo '$ PYTHONPATH=build/python /usr/bin/python3'
cp tests/entrymap/data/three_reads.fq "$DEMO_OUT/reads.fq"
PYTHONPATH=$PWD/build/python /usr/bin/python3 - "$DEMO_OUT" <<'PY'
import os
import sys
import seqseek

os.chdir(sys.argv[1])  # the demo's files, named as the session names them
session = """
ix = seqseek.index("reads.fq")
len(ix), ix.keys()[:]
ix["read2"]
ix.fastq("read3")
al = seqseek.Alignments("sample.sorted.bam")
al.references
al.starts("chr1")[0][:5]
al.features("chr1", [0, 1], ["Position", "Signature"])
seqseek.call("entrymap", "fasta")
"""
for line in session.strip().splitlines():
    print(">>>", line)
    try:
        value = eval(line) if not line.startswith(("ix =", "al =")) else exec(line)
    except seqseek.ModuleError as e:
        print(f"seqseek.ModuleError: {e}")
        continue
    if value is not None:
        print(repr(value))
PY
echo
