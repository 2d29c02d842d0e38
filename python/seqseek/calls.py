"""Calling a module's entry with Python values, and the errors of modules and files."""
from __future__ import annotations

import os
import sys
from typing import Any, Iterable

from . import _native

_STOP = ":IterruptedByUser"


class ModuleError(RuntimeError):
    """A host error raised by a module: ``identifier`` and ``message`` are the module's own texts,
    as in ``"zymbra:entrymap:CannotOpenInFile: Could not open input file."``."""

    def __init__(self, identifier: str, message: str) -> None:
        super().__init__(identifier, message)
        self.identifier = identifier
        self.message = message

    def __str__(self) -> str:
        return f"{self.identifier}: {self.message}"


class FileError(ModuleError, OSError):
    """A file that could not be opened, created or written, with its path and the system's
    reason: ``str(e)`` is as ``"cannot create ro/x.bam: Read-only file system"``. Each is also
    the ``OSError`` subclass of its ``errno`` (``FileNotFoundError``, ``PermissionError``, ...),
    with ``errno``, ``strerror`` and ``filename`` set, and a :class:`ModuleError` whose
    ``identifier`` and ``message`` are the module's when a module refused the file (``None``
    otherwise)."""

    def __init__(self, errno: int, filename: str, text: str, identifier: str | None = None,
                 message: str | None = None) -> None:
        OSError.__init__(self, errno, os.strerror(errno), filename)
        self.text = text
        self.identifier = identifier  # type: ignore[assignment]
        self.message = message  # type: ignore[assignment]

    def __str__(self) -> str:
        return self.text

    def __reduce__(self):
        return (file_error, (self.errno, self.filename, self.text, self.identifier, self.message))


_FILE_ERROR_CLASSES: dict[type, type] = {}


def file_error(errno: int, filename: str, text: str, identifier: str | None = None,
               message: str | None = None) -> FileError:
    """A :class:`FileError` that is also the ``OSError`` subclass Python gives ``errno``."""
    base = type(OSError(errno, ""))
    cls = _FILE_ERROR_CLASSES.get(base)
    if cls is None:
        cls = FileError if base is OSError else type("FileError", (FileError, base), {
            "__module__": __name__, "__qualname__": "FileError"})
        _FILE_ERROR_CLASSES[base] = cls
    return cls(errno, filename, text, identifier, message)


def _refusal_to_read(path: str) -> tuple[int, str] | None:
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
    except OSError as e:
        return e.errno, "open"
    try:
        if os.path.isdir(path):
            return 21, "open"  # EISDIR
    finally:
        os.close(fd)
    return None


def _refusal_to_write(path: str) -> tuple[int, str] | None:
    if os.path.isdir(path):
        return 21, "create"
    if os.path.lexists(path):
        try:
            # Opened without O_TRUNC or O_CREAT: the probe changes nothing.
            fd = os.open(path, os.O_WRONLY | os.O_NONBLOCK | os.O_CLOEXEC)
        except OSError as e:
            return e.errno, "open"
        os.close(fd)
    else:
        import tempfile  # only when a write fails: `import seqseek` stays quick

        folder = os.path.dirname(path) or "."
        try:
            fd, probe = tempfile.mkstemp(prefix=".seqseek-", dir=folder)
        except OSError as e:
            return e.errno, "create"
        os.close(fd)
        os.unlink(probe)
    try:
        if os.statvfs(os.path.dirname(path) or ".").f_bavail == 0:
            return 28, "write"  # ENOSPC
    except OSError:
        pass
    return None


def diagnosed(error: ModuleError, reads: Iterable[Any] = (), writes: Iterable[Any] = ()) -> ModuleError:
    """The module's refusal of a file as a :class:`FileError` with the path and the system's
    reason, found by trying the files the call read (``reads``) and wrote (``writes``) again,
    without changing any; ``error`` itself when neither tells or the error is not about a file
    (its identifier names no refusal: "Cannot..." or "...Missing")."""
    word = error.identifier.rsplit(":", 1)[-1]
    if not (word.startswith("Cannot") or word.endswith("Missing")):
        return error
    for paths, refusal in ((reads, _refusal_to_read), (writes, _refusal_to_write)):
        for path in paths:
            path = os.fspath(path)
            if _native.is_remote(path):
                refused = _native.remote_refusal(path) if refusal is _refusal_to_read else None
                if refused:
                    return file_error(refused[0], path, f"{refused[1]} ({error.identifier}: "
                                      f"{error.message})", error.identifier, error.message)
                continue
            found = refusal(path)
            if found:
                code, action = found
                text = (f"cannot {action} {path}: {os.strerror(code)} "
                        f"({error.identifier}: {error.message})")
                return file_error(code, path, text, error.identifier, error.message)
    return error


def call(module: str | os.PathLike, *inputs: Any, nargout: int = 0) -> Any:
    """Calls ``module``'s ``zulFunction`` with ``inputs`` and ``nargout`` outputs asked for.

    ``module`` is a name (``"entrymap"``, ``"traitsweep"``, ``"alignport"``, found beside the
    package; another name in the folders of ``ZUL_MODULE_PATH``) or a path to a module library.
    Inputs map to host values: ``str`` (also ``bytes`` and ``os.PathLike``) is a character row,
    ``bool`` a logical scalar, ``int`` and ``float`` double scalars, a NumPy array of ``uint8``,
    ``uint16``, ``uint32``, ``uint64``, ``int32``, ``float64`` or ``bool`` keeps its class and
    shape (1-D is a column), ``list`` and ``tuple`` are cell columns and ``None`` an empty
    double. Any other value raises ``TypeError`` naming its input (counted from 0).

    Outputs come back as NumPy arrays of the same class and shape (an N-by-1 column as a 1-D
    array), ``str`` for character rows and lists for cells; empty cell elements are ``None``.
    ``nargout=0`` returns the module's answer when it gives one (else ``None``), ``nargout=1``
    the value, more a tuple. The values are the module's own: its positions are 1-based.

    A host error raises :class:`ModuleError`; a stop (Ctrl-C, or ``ZUL_INTERRUPT_AFTER``) ends
    the call through the module's own stop path and raises ``KeyboardInterrupt``. The module's
    console text is written to ``sys.stdout`` when the call returns. The GIL is released while
    the module runs.
    """
    outputs, error, console = _native.call(str(module), inputs, int(nargout))
    if console:
        sys.stdout.write(console)
    if error is not None:
        identifier, message = error
        if identifier.endswith(_STOP):
            raise KeyboardInterrupt(f"{identifier}: {message}")
        raise ModuleError(identifier, message)
    if nargout <= 1:
        return outputs[0] if outputs else None
    outputs = list(outputs) + [None] * (nargout - len(outputs))
    return tuple(outputs)
