"""The package as a wheel: python/pyproject.toml builds one wheel (over the build tree the
tests run on, which it builds further but does not configure again), it installs into a new
virtual environment and works there from another folder, with no PYTHONPATH and no build tree
on its search paths."""
import os
import shutil
import subprocess
import sys
import textwrap
import zipfile

import pytest

from conftest import BUILD_BIN, SOURCE, data

BUILD = BUILD_BIN.parent

SESSION = textwrap.dedent("""
    import os, sys
    import seqseek
    here = os.path.dirname(seqseek.__file__)
    assert here.startswith(sys.prefix), here
    assert all(seqseek._native.module_path(m) == os.path.join(here, m + ".so")
               for m in ["entrymap", "traitsweep", "alignport"])
    ix = seqseek.index("reads.fa")
    print(len(ix), ix.sequence("r1", 2, 9), ix.sequence("r2", strand="-"), ix.lengths.tolist())
    bam = seqseek.sort_bam(seqseek.sam_to_bam("reads.sam"))
    seqseek.index_bam(bam)
    al = seqseek.Alignments(bam)
    print(al.references[0][0], int(al.counts.sum()), al.starts(0)[0][:2].tolist())
    print(seqseek.__version__)
""")


def built_with_sanitizers():
    cache = (BUILD / "CMakeCache.txt").read_text()
    return "SEQSEEK_SANITIZE:BOOL=ON" in cache


def test_the_wheel_installs_into_a_new_environment_and_works_from_any_folder(tmp_path):
    if not (BUILD / "CMakeCache.txt").is_file():
        pytest.skip(f"{BUILD} is not a CMake build folder")
    if built_with_sanitizers():
        pytest.skip("the sanitizer build's libraries need the sanitizer runtime preloaded")
    pytest.importorskip("build", reason="python3-build is not installed")
    # The package's sources in a folder of their own, so the build writes nothing into the tree.
    src = tmp_path / "src" / "python"
    shutil.copytree(SOURCE / "python" / "seqseek", src / "seqseek")
    for name in ["pyproject.toml", "setup.py", "README.md"]:
        shutil.copy(SOURCE / "python" / name, src / name)
    (src.parent / "CMakeLists.txt").symlink_to(SOURCE / "CMakeLists.txt")
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "ZUL_MODULE_PATH")}
    subprocess.run([sys.executable, "-m", "build", "--wheel", "--no-isolation", "--outdir",
                    tmp_path / "dist", src], check=True, capture_output=True,
                   env={**env, "SEQSEEK_BUILD_DIR": str(BUILD)})
    wheel, = (tmp_path / "dist").glob("seqseek-*.whl")
    names = set(zipfile.ZipFile(wheel).namelist())
    for part in ["_native", "entrymap.so", "traitsweep.so", "alignport.so", "libzulrt.so",
                 "py.typed", "_native.pyi", "__init__.py"]:
        assert any(n.startswith("seqseek/" + part) for n in names), part

    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", "--without-pip",
                    venv], check=True)
    python = venv / "bin" / "python"
    subprocess.run([sys.executable, "-m", "pip", "--python", python, "install", "--quiet",
                    "--no-deps", "--no-index", wheel], check=True, env=env)
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    shutil.copy(data("entrymap", "data", "two_records.fa"), elsewhere / "reads.fa")
    shutil.copy(data("alignport", "data", "convert_sample.sam"), elsewhere / "reads.sam")
    out = subprocess.run([python, "-c", SESSION], cwd=elsewhere, env=env, check=True,
                         capture_output=True, text=True).stdout.splitlines()
    import seqseek
    assert out == ["2 GTACGTA AACC [11, 4]", "chr1 40 [291, 617]", seqseek.__version__]
