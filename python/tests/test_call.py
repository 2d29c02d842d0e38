import faulthandler
import os
import pickle
import signal
import threading
import time

import numpy as np
import pytest

import seqseek
from conftest import data, line_starts

# Host class numbers as the test module reports them (host/zul.h).
CELL, CHAR, LOGICAL, DOUBLE = 1, 2, 3, 4

ARRAYS = [
    pytest.param(np.array([1, 2, 250], dtype=np.uint8), id="uint8-column"),
    pytest.param(np.array([[1, 65535]], dtype=np.uint16), id="uint16-row"),
    pytest.param(np.arange(12, dtype=np.uint32).reshape(3, 4), id="uint32-c-order"),
    pytest.param(np.asfortranarray(np.arange(12, dtype=np.int32).reshape(3, 4) - 6),
                 id="int32-fortran"),
    pytest.param(np.array([2**64 - 1, 0], dtype=np.uint64), id="uint64-exact"),
    pytest.param(np.array([[0.5, np.nan], [np.inf, -2.0]]), id="float64-2d"),
    pytest.param(np.array([True, False, True]), id="bool-column"),
    pytest.param(np.arange(24, dtype=np.uint16).reshape(2, 3, 4), id="uint16-3d"),
    pytest.param(np.arange(20, dtype=np.uint32).reshape(4, 5)[::2, 1::2], id="strided-view"),
    pytest.param(np.zeros((0, 3), dtype=np.int32), id="empty-0x3"),
    pytest.param(np.zeros(0, dtype=np.uint32), id="empty-column"),
]


@pytest.mark.parametrize("value", ARRAYS)
def test_arrays_come_back_with_their_class_and_shape(probe, value):
    back = seqseek.call(probe, "echo", value, nargout=1)
    assert back.dtype == value.dtype
    assert back.shape == value.shape
    np.testing.assert_array_equal(back, value)


@pytest.mark.parametrize("value, cls, dims", [
    ("reads.fa", CHAR, [1, 8]),
    ("", CHAR, [1, 0]),
    (True, LOGICAL, [1, 1]),
    (3, DOUBLE, [1, 1]),
    (2.5, DOUBLE, [1, 1]),
    (None, DOUBLE, [0, 0]),
    ([1, "a", None], CELL, [3, 1]),
    ((), CELL, [0, 1]),
    (np.arange(5, dtype=np.uint32), 7, [5, 1]),
    (np.uint64(7), 8, [1, 1]),
    (np.zeros((2, 3), dtype=np.int32), 9, [2, 3]),
])
def test_the_module_sees_the_documented_class_and_dimensions(probe, value, cls, dims):
    info, got = seqseek.call(probe, "info", value, nargout=2)
    assert info.shape == (1, 8)
    assert info[0, 0] == cls
    assert list(got.reshape(-1)) == dims


def test_a_c_ordered_array_arrives_in_column_order(probe):
    value = np.arange(6, dtype=np.uint32).reshape(2, 3)
    value = value + 1
    assert seqseek.call(probe, "info", value, nargout=1)[0, 6] == 1  # the first element
    flat = seqseek.call(probe, "echo", value, nargout=1)
    assert flat.flags.f_contiguous
    assert list(flat.ravel(order="F")) == [1, 4, 2, 5, 3, 6]


def test_scalars_text_and_cells_come_back(probe):
    values = seqseek.call(probe, "echo", "acgt", True, 4, [np.uint8(3), "x", [2.5]], nargout=4)
    text, flag, number, cell = values
    assert text == "acgt"
    assert flag.dtype == np.bool_ and flag.tolist() == [True]
    assert number.tolist() == [4.0]
    assert cell[0].tolist() == [3] and cell[1] == "x" and cell[2][0].tolist() == [2.5]


def test_text_beyond_ascii_survives_both_ways(probe):
    for text in ["bases \u00e9\U0001f9ec", "q\u0120", ""]:
        assert seqseek.call(probe, "echo", text, nargout=1) == text


def test_bytes_outside_utf8_survive_both_ways(probe):
    name = os.fsdecode(b"in\xff\xfe.fa")
    assert seqseek.call(probe, "echo", name, nargout=1) == name
    assert seqseek.call(probe, "echo", b"in\xff.fa", nargout=1) == os.fsdecode(b"in\xff.fa")


def test_host_shapes_without_a_python_twin(probe):
    assert seqseek.call(probe, "chars", nargout=1) == ["abc", "def"]
    cell, read_past_end_is_empty = seqseek.call(probe, "cells", nargout=2)
    assert cell[0] == "replaced" and cell[2] is None and cell[3] is None
    assert cell[1].tolist() == [7.0]
    assert read_past_end_is_empty.tolist() == [True]
    assert seqseek.call(probe, "slot0") == "answer"
    assert seqseek.call(probe, "scalars", nargout=3)[2].tolist() == [False]


@pytest.mark.parametrize("inputs, where, what", [
    (("echo", {"a": 1}), "input 1", "dict"),
    (("echo", 1, [2, {3}]), "input 2[1]", "set"),
    (("echo", np.arange(3)), "input 1", "int64"),
    (("echo", np.zeros(2, dtype=np.complex128)), "input 1", "complex128"),
    (("echo", np.array(["a"])), "input 1", "<U1"),
])
def test_values_without_a_host_form_raise_type_error(probe, inputs, where, what):
    with pytest.raises(TypeError) as err:
        seqseek.call(probe, *inputs, nargout=1)
    assert where in str(err.value) and what in str(err.value)


def test_module_errors_carry_identifier_and_message(probe):
    with pytest.raises(seqseek.ModuleError) as err:
        seqseek.call("entrymap", "fasta")
    e = err.value
    assert isinstance(e, RuntimeError)
    assert (e.identifier, e.message) == ("zymbra:entrymap:InvalidNumInputArg",
                                         "Twelve input arguments required.")
    assert str(e) == "zymbra:entrymap:InvalidNumInputArg: Twelve input arguments required."
    again = pickle.loads(pickle.dumps(e))
    assert (again.identifier, again.message) == (e.identifier, e.message)


def test_modules_are_found_beside_the_package_and_others_in_zul_module_path(
        probe, tmp_path, monkeypatch):
    package = os.path.dirname(seqseek.__file__)
    decoy = tmp_path / "entrymap.so"
    decoy.write_bytes(b"not a module")
    monkeypatch.setenv("ZUL_MODULE_PATH", f"{tmp_path}:{os.path.dirname(probe)}")
    for name in ["entrymap", "traitsweep", "alignport"]:
        assert seqseek._native.module_path(name) == os.path.join(package, name + ".so")
    assert seqseek.call("zulprobe", "echo", 7, nargout=1) == 7
    with pytest.raises(RuntimeError, match=f"cannot find module 'nosuchmodule': no "
                                           f"{package}/nosuchmodule.so nor in ZUL_MODULE_PATH"):
        seqseek.call("nosuchmodule")
    monkeypatch.delenv("ZUL_MODULE_PATH")
    with pytest.raises(RuntimeError, match="nosuchmodule.so$"):
        seqseek.call("nosuchmodule")


def test_console_text_goes_to_sys_stdout(probe, capsys):
    seqseek.call(probe, "print", "dump")
    assert capsys.readouterr().out == "dump|42|0.50\n"


def test_a_scheduled_stop_cuts_the_column_back(tmp_path, monkeypatch):
    sam = data("traitsweep", "data", "pairs.sam")
    starts, _ = line_starts(sam, skip_prefix=b"@")
    index = tmp_path / "pairs.idx"
    index.write_bytes(b"kept bytes")
    offsets = np.array(starts, dtype=np.uint32)
    args = ("sam", "Position", "uint32", str(sam), str(index), 0,
            np.uint32(len(starts)), 0, offsets)
    monkeypatch.setenv("ZUL_INTERRUPT_AFTER", "2")
    with pytest.raises(KeyboardInterrupt, match="zymbra:traitsweep:IterruptedByUser"):
        seqseek.call("traitsweep", *args)
    assert index.read_bytes() == b"kept bytes"
    monkeypatch.delenv("ZUL_INTERRUPT_AFTER")
    seqseek.call("traitsweep", *args)
    assert np.frombuffer(index.read_bytes()[10:], "<u4").tolist() == [100, 7, 300]


def test_ctrl_c_reaches_the_module_and_raises_keyboard_interrupt(probe, tmp_path,
                                                                 no_stop_schedule):
    ready = tmp_path / "running"

    def press_ctrl_c():
        deadline = time.monotonic() + 30
        while not ready.exists() and time.monotonic() < deadline:
            time.sleep(0.01)
        os.kill(os.getpid(), signal.SIGINT)

    presser = threading.Thread(target=press_ctrl_c)
    presser.start()
    started = time.monotonic()
    with pytest.raises(KeyboardInterrupt):
        seqseek.call(probe, "spin", str(ready))
    presser.join()
    assert time.monotonic() - started < 30  # the module saw the stop, not its own time limit
    assert signal.getsignal(signal.SIGINT) is signal.default_int_handler
    assert seqseek.call(probe, "poll", "I", nargout=1).tolist() == [0.0]  # nothing left pending


def test_ctrl_c_stops_an_index_build_through_its_stop_path(tmp_path, no_stop_schedule):
    fifo = tmp_path / "reads.fq"
    os.mkfifo(fifo)
    index = tmp_path / "reads.fq.idx"

    def feed():
        f = open(fifo, "wb", buffering=0)  # opens once the module has opened its input
        f.write(b"@r1\nACGT\n+\nIIII\n" * 100)
        os.kill(os.getpid(), signal.SIGINT)
        time.sleep(0.05)
        try:
            f.write(b"@r2\nACGT\n+\nIIII\n" * 100)
            f.close()
        except BrokenPipeError:  # the module stopped reading, as it should
            pass

    feeder = threading.Thread(target=feed)
    feeder.start()
    with pytest.raises(KeyboardInterrupt):
        seqseek.call("entrymap", "fastq", str(fifo), str(index), 1, 0, 1, 0, "", "", "", "\t",
                     "", nargout=2)
    feeder.join()
    assert index.read_bytes()[:1] == b"\0"  # the header of an index that was not finished


def test_calls_from_eight_threads_at_once(probe, tmp_path, no_stop_schedule):
    def work(k, results):
        fq = tmp_path / f"reads{k}.fq"
        fq.write_bytes(b"".join(b"@t%d_%d\nACGT\n+\nIIII\n" % (k, i) for i in range(200 + k)))
        for _ in range(20):
            big = np.arange(10_000 + k, dtype=np.uint32) * (k + 1)
            assert np.array_equal(seqseek.call(probe, "echo", big, nargout=1), big)
            entries, lines = seqseek.call("entrymap", "fastq", str(fq), str(fq) + ".idx", 1, 0, 1,
                                          0, "", "", "", "\t", "", nargout=2)
            assert (entries[0], lines[0]) == (200 + k, 4 * (200 + k))
            ix = seqseek.EntryIndex(str(fq) + ".idx", fq)
            lengths = seqseek.feature("fastq", "Length", fq, ix.path, ix.spans)
            assert lengths.tolist() == [4] * (200 + k)
        results[k] = True

    results = {}
    threads = [threading.Thread(target=work, args=(k, results)) for k in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert sorted(results) == list(range(8))


def test_the_gil_is_released_while_a_module_runs(tmp_path, no_stop_schedule):
    # The module blocks reading a pipe that only this thread fills: were the GIL held, this
    # thread could not run, and the watchdog would end the process.
    fifo = tmp_path / "reads.fq"
    os.mkfifo(fifo)
    answer = {}

    def index():
        answer["counts"] = seqseek.call("entrymap", "fastq", str(fifo), str(fifo) + ".idx", 1, 0,
                                        1, 0, "", "", "", "\t", "", nargout=2)

    faulthandler.dump_traceback_later(60, exit=True)
    try:
        worker = threading.Thread(target=index)
        worker.start()
        with open(fifo, "wb") as f:
            for i in range(50):
                f.write(b"@r%d\nAC\n+\nII\n" % i)
        worker.join()
    finally:
        faulthandler.cancel_dump_traceback_later()
    assert [v.tolist() for v in answer["counts"]] == [[50.0], [200.0]]
