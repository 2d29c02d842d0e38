"""docs/python.md: its sessions run as written, every public name has an entry, and the native
module's stub lists every name the module has."""
import ast
import doctest
import inspect
import re
import shutil

import pytest

import seqseek
from conftest import SOURCE, data

DOC = SOURCE / "docs" / "python.md"
SAMPLES = {"reads.fa": ("entrymap", "data", "two_records.fa"),
           "reads.fq": ("entrymap", "data", "three_reads.fq"),
           "reads.sam": ("alignport", "data", "convert_sample.sam")}


def sessions():
    """(line, text) of every ```pycon block."""
    text = DOC.read_text()
    for m in re.finditer(r"^```pycon\n(.*?)^```$", text, re.M | re.S):
        yield text.count("\n", 0, m.start()) + 1, m.group(1)


def test_the_sessions_run_as_written(tmp_path, monkeypatch):
    for name, parts in SAMPLES.items():
        shutil.copyfile(data(*parts), tmp_path / name)
    monkeypatch.chdir(tmp_path)
    monkeypatch.delenv("ZUL_INTERRUPT_AFTER", raising=False)
    globs = {}
    parser = doctest.DocTestParser()
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)
    for line, text in sessions():
        test = parser.get_doctest(text, globs, f"python.md:{line}", str(DOC), line)
        runner.run(test, clear_globs=False)
        globs = test.globs
    failed, attempted = runner.summarize(verbose=False)
    assert attempted > 20 and failed == 0


def headings():
    return "\n".join(line for line in DOC.read_text().splitlines() if line.startswith("#"))


def public_names():
    for name in seqseek.__all__:
        yield f"seqseek.{name}"
        value = getattr(seqseek, name)
        if inspect.isclass(value) and value.__module__.startswith("seqseek"):
            for member in vars(value):
                if not member.startswith("_"):
                    yield f"{name}.{member}"


@pytest.mark.parametrize("name", list(public_names()))
def test_every_public_name_has_an_entry(name):
    assert f"`{name}" in headings() or f", `{name}" in headings() or re.search(
        rf"`{re.escape(name)}[(`]", headings()), f"docs/python.md has no entry for {name}"


def test_the_stub_lists_every_name_of_the_native_module():
    tree = ast.parse((SOURCE / "python" / "seqseek" / "_native.pyi").read_text())
    stubbed = {node.name for node in tree.body if isinstance(node, (ast.FunctionDef, ast.ClassDef))}
    native = {n for n in dir(seqseek._native) if not n.startswith("_")}
    assert native == stubbed
    reader, = [node for node in tree.body if getattr(node, "name", "") == "Reader"]
    members = {node.name for node in reader.body
               if isinstance(node, ast.FunctionDef) and not node.name.startswith("_")}
    assert {n for n in dir(seqseek._native.Reader) if not n.startswith("_")} == members
