"""The module and the shim, found and loaded once; the shim's functions with their C types."""
import ctypes
import ctypes.util
import os
import pathlib

_HERE = pathlib.Path(__file__).resolve().parent
_MODULE_NAME = "libfmtplug.so.1"


class FmtplugError(Exception):
    """A refusal of the module: `answer` is its 32-bit answer, `name` and `text` say what it means."""

    def __init__(self, answer, what):
        self.answer = answer
        self.name = _shim().shim_error_name(answer).decode()
        self.text = _shim().shim_error_text(answer).decode()
        super().__init__(f"{what}: {self.text} ({self.name}, 0x{answer:08X})")


def is_error(answer):
    return (answer & 0xFF000000) == 0xFF000000


def module_candidates():
    """Where the module is looked for, in order: FMTPLUG_MODULE, beside the package, installed."""
    if os.environ.get("FMTPLUG_MODULE"):
        yield os.environ["FMTPLUG_MODULE"]
    yield str(_HERE / _MODULE_NAME)
    found = ctypes.util.find_library("fmtplug")
    if found:
        yield found
    yield _MODULE_NAME  # the dynamic loader's own search: ld.so.cache, LD_LIBRARY_PATH


_loaded = {}


def _shim():
    if "shim" not in _loaded:
        path = os.environ.get("FMTPLUG_SHIM") or str(_HERE / "_fmtshim.so")
        shim = ctypes.CDLL(path)
        _declare(shim)
        _loaded["shim"] = shim
    return _loaded["shim"]


def module():
    """The loaded module's handle for the shim, and the path it came from."""
    if "module" not in _loaded:
        shim = _shim()
        error = ctypes.create_string_buffer(1024)
        tried = []
        for candidate in module_candidates():
            if os.sep in candidate and not os.path.exists(candidate):
                continue
            handle = shim.shim_load(candidate.encode(), error, len(error))
            if handle:
                _loaded["module"] = (handle, candidate)
                break
            tried.append(f"{candidate}: {error.value.decode(errors='replace')}")
        else:
            raise OSError("the fmtplug module was not found: " + "; ".join(tried))
    return _loaded["module"]


class Page(ctypes.Structure):
    _fields_ = [
        ("width", ctypes.c_uint32),
        ("height", ctypes.c_uint32),
        ("pixelKind", ctypes.c_uint32),
        ("flags", ctypes.c_uint32),
        ("colours", ctypes.c_uint32),
        ("bits", ctypes.c_void_p),
        ("stride", ctypes.c_uint64),
        ("palette", ctypes.c_uint8 * 1024),
        # PageProperties follows: reached through shim_page_properties, and pages through
        # shim_page_at, so this record needs only its head.
    ]


def _declare(s):
    P, U32, U64, SZ = ctypes.c_void_p, ctypes.c_uint32, ctypes.c_uint64, ctypes.c_size_t
    CP = ctypes.c_char_p
    table = {
        "shim_load": (P, [CP, CP, SZ]),
        "shim_format_count": (U32, [P]),
        "shim_format": (U32, [P, U32, ctypes.POINTER(U32), ctypes.POINTER(CP), ctypes.POINTER(CP), ctypes.POINTER(CP)]),
        "shim_error_name": (CP, [U32]),
        "shim_error_text": (CP, [U32]),
        "shim_free_bytes": (None, [P]),
        "shim_free_pages": (None, [P, U32]),
        "shim_page_at": (ctypes.POINTER(Page), [P, U32]),
        "shim_decode": (U32, [P, U32, U32, CP, SZ, U64, ctypes.POINTER(P), ctypes.POINTER(U32)]),
        "shim_page_pixels": (None, [ctypes.POINTER(Page), P, U32]),
        "shim_page_is_grey": (ctypes.c_int, [ctypes.POINTER(Page)]),
        "shim_page_has_alpha": (ctypes.c_int, [ctypes.POINTER(Page)]),
        "shim_properties_new": (P, []),
        "shim_properties_free": (None, [P]),
        "shim_properties_set_int": (ctypes.c_int, [P, U32, U32]),
        "shim_properties_set_text": (ctypes.c_int, [P, U32, CP]),
        "shim_properties_set_block": (ctypes.c_int, [P, U32, CP, U32]),
        "shim_properties_count": (ctypes.c_int32, [P]),
        "shim_properties_get": (None, [P, ctypes.c_int32, ctypes.POINTER(U32), ctypes.POINTER(U32),
                                       ctypes.POINTER(U64), ctypes.POINTER(P)]),
        "shim_page_properties": (P, [ctypes.POINTER(Page)]),
        "shim_verify_save": (U32, [P, U32, U32, P, ctypes.POINTER(U32), ctypes.POINTER(U32), ctypes.POINTER(U32)]),
        "shim_encode": (U32, [P, U32, U32, ctypes.POINTER(P), U32, U32, U32, ctypes.POINTER(P), ctypes.POINTER(P),
                              ctypes.POINTER(U32), ctypes.POINTER(P), ctypes.POINTER(SZ)]),
        "shim_edit_gif": (U32, [P, CP, SZ, U32, U32, U32, P, U32, U32, P, P, U32, ctypes.POINTER(P),
                                ctypes.POINTER(SZ)]),
    }
    for name, (restype, argtypes) in table.items():
        function = getattr(s, name)
        function.restype = restype
        function.argtypes = argtypes


def shim():
    return _shim()
