"""Calling a module's entry with Python values."""
import sys

from . import _native

_STOP = ":IterruptedByUser"


class ModuleError(RuntimeError):
    """A host error raised by a module: ``identifier`` and ``message`` are the module's own texts,
    as in ``"zymbra:entrymap:CannotOpenInFile: Could not open input file."``."""

    def __init__(self, identifier, message):
        super().__init__(identifier, message)
        self.identifier = identifier
        self.message = message

    def __str__(self):
        return f"{self.identifier}: {self.message}"


def call(module, *inputs, nargout=0):
    """Calls ``module``'s ``zulFunction`` with ``inputs`` and ``nargout`` outputs asked for.

    ``module`` is a name (``"entrymap"``, ``"traitsweep"``, ``"alignport"``) or a path to a
    module library. Inputs map to host values: ``str`` (also ``bytes`` and ``os.PathLike``) is a
    character row, ``bool`` a logical scalar, ``int`` and ``float`` double scalars, a NumPy array
    of ``uint8``, ``uint16``, ``uint32``, ``uint64``, ``int32``, ``float64`` or ``bool`` keeps its
    class and shape (1-D is a column), ``list`` and ``tuple`` are cell columns and ``None`` an
    empty double. Any other value raises ``TypeError`` naming its input (counted from 0).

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
