"""NumPy, imported where an array is first made, so that ``import seqseek`` stays quick for a
script that only looks entries up."""


class _LazyNumpy:
    def __getattr__(self, name):
        import numpy
        value = getattr(numpy, name)
        setattr(self, name, value)  # later lookups find it without this call
        return value


numpy = _LazyNumpy()
