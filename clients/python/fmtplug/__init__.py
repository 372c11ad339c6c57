"""PNG, GIF, JNG and JPEG through the fmtplug module, as numpy arrays and Pillow images.

    import fmtplug
    image = fmtplug.open("photo.jng")            # a path, or the file's bytes
    page = image.pages[0]
    page.array, page.resolution, page.texts      # numpy (height, width, 3) or (height, width)
    page.to_pil()                                # shares the page's memory
    fmtplug.save("out.png", page.array, "png", compression=9, texts={"Title": "Hi"})
"""
import ctypes
import os
import pathlib

import numpy as np

from ._binding import FmtplugError, is_error, module, shim

__all__ = ["FmtplugError", "Image", "Page", "open", "save", "formats", "insert_page", "delete_page", "move_page",
           "convert_many", "module_path"]

KIND = {"png": 0, "gif": 1, "jng": 2, "jpeg": 3, "jpg": 3}
TEXT_KEYWORDS = ["Title", "Author", "Description", "Copyright", "Creation Time", "Software", "Disclaimer",
                 "Warning", "Source", "Comment", "Annotation"]
PAGE_RGB_ORDER, PAGE_DAMAGED = 0x2, 0x100
PIXEL_BILEVEL, PIXEL_GRAY, PIXEL_INDEXED, PIXEL_RGB = range(4)
# Pages of every decode together: 2^28 pixels a page is the module's own bound; this many pixels
# over all pages (3 GiB as RGBX) is where a decode is refused before anything is allocated.
DEFAULT_LIMIT_PIXELS = 3 << 28


def fourcc(text):
    return int.from_bytes(text.encode("ascii"), "big")


def fourcc_text(value):
    return value.to_bytes(4, "big").decode("ascii", errors="replace")


def text_key(slot):
    return fourcc("TX0" + "0123456789A"[slot])


def module_path():
    """The file the module was loaded from."""
    return module()[1]


def formats():
    """The module's format table: dicts of index, fourcc, name, extensions and signature."""
    s, (m, _) = shim(), module()
    table = []
    for index in range(s.shim_format_count(m)):
        code, name, ext, sig = ctypes.c_uint32(), ctypes.c_char_p(), ctypes.c_char_p(), ctypes.c_char_p()
        s.shim_format(m, index, code, name, ext, sig)
        table.append({"index": index, "fourcc": fourcc_text(code.value).strip(), "name": name.value.decode(),
                      "extensions": ext.value.decode(), "signature": sig.value})
    return table


def _signature_matches(signature, data):
    """data starts with signature, the module's pattern ("{7,9}" offers choices for one byte)."""
    i = position = 0
    while i < len(signature):
        if signature[i:i + 1] == b"{" and b"}" in signature[i:]:
            end = signature.index(b"}", i)
            choices, i = signature[i + 1:end].split(b","), end + 1
        else:
            choices, i = [signature[i:i + 1]], i + 1
        if data[position:position + 1] not in choices:
            return False
        position += 1
    return True


def _sniff(data):
    """The handle kind whose signature in the module's own format table starts data."""
    for entry in _format_table():
        if entry["signature"] and _signature_matches(entry["signature"], data):
            return entry["index"]
    raise FmtplugError(0xFF000003, "not an image the module reads (its first bytes match no format's signature)")


_formats_cache = []


def _format_table():
    if not _formats_cache:
        _formats_cache.extend(formats())
    return _formats_cache


class Page:
    """One decoded page: `array` is (height, width) uint8 for grey pages, else (height, width, 3)
    RGB, a view of an RGBX buffer that to_pil() shares with Pillow."""

    def __init__(self, buffer, grey, properties, flags):
        self._buffer = buffer
        self.array = buffer if grey else buffer[:, :, :3]
        self.properties = properties  # FourCC text -> int or str, as the module gave them
        self.flags = flags

    @property
    def size(self):
        return self.array.shape[1], self.array.shape[0]

    @property
    def damaged(self):
        """Decoded from cut-off or damaged data: what could be decoded is there."""
        return bool(self.flags & PAGE_DAMAGED)

    @property
    def delay(self):
        """GIF: the page's delay in hundredths of a second."""
        return self.properties.get("DLAY")

    @property
    def loop(self):
        """GIF: the loop count, 0 for ever, None when the file has none."""
        return self.properties.get("LOOP")

    @property
    def resolution(self):
        x, y = self.properties.get("DPIX"), self.properties.get("DPIY")
        return (x, y) if x is not None and y is not None else None

    @property
    def texts(self):
        """Texts by keyword ("Title", ...); a text under another keyword is "other"."""
        found = {}
        for slot, keyword in enumerate(TEXT_KEYWORDS):
            key = fourcc_text(text_key(slot))
            if key in self.properties:
                found[keyword] = self.properties[key]
        if "TXFF" in self.properties:
            found["other"] = self.properties["TXFF"]
        return found

    def to_pil(self):
        """A Pillow image over the page's own memory (mode L or RGBX), no copy."""
        from PIL import Image as PILImage
        mode = "L" if self._buffer.ndim == 2 else "RGBX"
        return PILImage.frombuffer(mode, self.size, self._buffer, "raw", mode, 0, 1)


class Image:
    """A decoded file: its format ("PNG", "GIF", "JNG", "JPG") and its pages."""

    def __init__(self, format, pages):
        self.format = format
        self.pages = pages

    def __len__(self):
        return len(self.pages)

    def __iter__(self):
        return iter(self.pages)


def _read_properties(props):
    s = shim()
    found = {}
    key, kind, number, text = ctypes.c_uint32(), ctypes.c_uint32(), ctypes.c_uint64(), ctypes.c_char_p()
    for i in range(s.shim_properties_count(props)):
        s.shim_properties_get(props, i, key, kind, number, text)
        value = text.value.decode("latin-1") if kind.value == 3 else number.value
        found[fourcc_text(key.value)] = value
    return found


def _data_of(source):
    if isinstance(source, (bytes, bytearray, memoryview)):
        return bytes(source)
    return pathlib.Path(source).read_bytes()


def open(source, limit_pixels=DEFAULT_LIMIT_PIXELS):
    """Decodes every page of a PNG, GIF, JNG or JPEG file (a path or bytes)."""
    data = _data_of(source)
    kind = _sniff(data)
    s, (m, _) = shim(), module()
    pages_ptr, count = ctypes.c_void_p(), ctypes.c_uint32()
    answer = s.shim_decode(m, kind, data, len(data), limit_pixels, ctypes.byref(pages_ptr), ctypes.byref(count))
    if is_error(answer):
        raise FmtplugError(answer, "the module could not decode the image")
    try:
        pages = []
        for i in range(count.value):
            pointer = s.shim_page_at(pages_ptr, i)
            page = pointer.contents
            grey = bool(s.shim_page_is_grey(pointer))
            shape = (page.height, page.width) if grey else (page.height, page.width, 4)
            buffer = np.empty(shape, dtype=np.uint8)
            s.shim_page_pixels(pointer, buffer.ctypes.data, 1 if grey else 4)
            props = _read_properties(s.shim_page_properties(pointer))
            pages.append(Page(buffer, grey, props, page.flags))
    finally:
        s.shim_free_pages(pages_ptr, count.value)
    names = {0: "PNG", 1: "GIF", 2: "JNG", 3: "JPG"}
    return Image(names[kind], pages)


class _Properties:
    """A property list of the module's block scheme, made and released by the shim."""

    def __init__(self):
        self.handle = shim().shim_properties_new()
        if not self.handle:
            raise MemoryError("no memory for a property list")

    def set(self, key, value):
        s = shim()
        ok = (s.shim_properties_set_text(self.handle, key, str(value).encode("latin-1")) if isinstance(value, str)
              else s.shim_properties_set_int(self.handle, key, int(value)))
        if not ok:
            raise MemoryError("no memory for a property")

    def close(self):
        shim().shim_properties_free(self.handle)
        self.handle = None


def _as_rgb(image):
    """An array (h, w, 3) or (h, w) uint8 from a numpy array, a Page or a PIL image."""
    if isinstance(image, Page):
        return image.array
    if hasattr(image, "mode") and hasattr(image, "convert"):  # PIL
        if image.mode in ("L", "1"):
            return np.asarray(image.convert("L"))
        if image.mode in ("RGBA", "LA", "PA") or (image.mode == "P" and "transparency" in image.info):
            # The module writes no alpha: composed over white, as its readers compose it.
            rgba = np.asarray(image.convert("RGBA")).astype(np.uint32)
            alpha = rgba[:, :, 3:4]
            return ((rgba[:, :, :3] * alpha + 255 * (255 - alpha) + 127) // 255).astype(np.uint8)
        return np.asarray(image.convert("RGB"))
    array = np.asarray(image)
    if array.dtype != np.uint8:
        raise TypeError(f"pixels must be uint8, not {array.dtype}")
    if array.ndim == 3 and array.shape[2] == 1:
        array = array[:, :, 0]
    if array.ndim == 3 and array.shape[2] == 4:
        array = array[:, :, :3]
    if not (array.ndim == 2 or (array.ndim == 3 and array.shape[2] == 3)):
        raise ValueError(f"pixels must be (height, width) or (height, width, 3), not {array.shape}")
    return array


def _indexed(rgb):
    """Indices and a BGR0 palette: the image's own colours when they fit in 256, else Pillow's
    quantization with dithering (as fmtplug makes a palette)."""
    flat = rgb.reshape(-1, rgb.shape[-1]) if rgb.ndim == 3 else np.repeat(rgb.reshape(-1, 1), 3, axis=1)
    colours, inverse = np.unique(flat, axis=0, return_inverse=True)
    if len(colours) <= 256:
        indices = inverse.reshape(rgb.shape[:2]).astype(np.uint8)
    else:
        from PIL import Image as PILImage
        source = PILImage.fromarray(rgb if rgb.ndim == 3 else np.stack([rgb] * 3, axis=2), "RGB")
        quantized = source.quantize(256, dither=PILImage.Dither.FLOYDSTEINBERG)
        indices = np.asarray(quantized, dtype=np.uint8)
        colours = np.array(quantized.getpalette()[:768], dtype=np.uint8).reshape(-1, 3)
    palette = np.zeros((256, 4), dtype=np.uint8)
    palette[:len(colours), 0] = colours[:, 2]
    palette[:len(colours), 1] = colours[:, 1]
    palette[:len(colours), 2] = colours[:, 0]
    return indices, palette, max(len(colours), 2)


def _bitmap(rows, bytes_per_row):
    """rows (h, bytes) uint8 in the module's layout: each row padded to a multiple of 4 bytes."""
    stride = (bytes_per_row + 3) & ~3
    out = np.zeros((rows.shape[0], stride), dtype=np.uint8)
    out[:, :bytes_per_row] = rows.reshape(rows.shape[0], -1)
    return out


def _options_to_properties(props, kind, options):
    texts = dict(options.pop("texts", {}) or {})
    for key, value in list(options.items()):
        if key.startswith("tEXt::"):
            texts[key[6:]] = value
            del options[key]
    # 'CLEV' is PNG's compression level (gdk-pixbuf's 0 to 9 are its 1 to 10) and the JPEG quality
    # of JPEG and JNG; GIF takes neither.
    if "compression" in options and kind == KIND["png"]:
        props.set(fourcc("CLEV"), int(options.pop("compression")) + 1)
    if "quality" in options and kind in (KIND["jpeg"], KIND["jng"]):
        props.set(fourcc("CLEV"), int(options.pop("quality")))
    if "dpi" in options:
        dpi = options.pop("dpi")
        x, y = (dpi, dpi) if isinstance(dpi, (int, float)) else dpi
        props.set(fourcc("DPIX"), int(x))
        props.set(fourcc("DPIY"), int(y))
    if options.pop("interlace", False):
        props.set(fourcc("INRL"), 1)
    if "delay" in options:
        props.set(fourcc("DLAY"), int(options.pop("delay")))
    for keyword, text in texts.items():
        if keyword not in TEXT_KEYWORDS:
            raise ValueError(f"the module writes texts under {', '.join(TEXT_KEYWORDS)}, not {keyword!r}")
        props.set(text_key(TEXT_KEYWORDS.index(keyword)), text)
    if options:
        raise TypeError(f"options the module does not take for this format: {', '.join(sorted(options))}")


def _prepare(kind, rgb, options):
    """A property list, the bitmap and the palette the save check asks for."""
    s, (m, _) = shim(), module()
    props = _Properties()
    try:
        _options_to_properties(props, kind, dict(options))
        grey = rgb.ndim == 2
        props.set(fourcc("BPP "), 8 if grey or kind == KIND["gif"] else 24)
        if grey:
            props.set(fourcc("GRAY"), 1)
        pixel_kind, colours, flags = ctypes.c_uint32(), ctypes.c_uint32(), ctypes.c_uint32()
        answer = s.shim_verify_save(m, kind, props.handle, pixel_kind, colours, flags)
        if is_error(answer):
            raise FmtplugError(answer, "the module refused the save")
        height, width = rgb.shape[:2]
        palette = np.zeros((256, 4), dtype=np.uint8)
        count = 0
        if pixel_kind.value == PIXEL_RGB:
            pixels = rgb if not grey else np.stack([rgb] * 3, axis=2)
            if not flags.value & PAGE_RGB_ORDER:
                pixels = pixels[:, :, ::-1]
            bits = _bitmap(np.ascontiguousarray(pixels), width * 3)
        elif pixel_kind.value == PIXEL_GRAY:
            levels = rgb if grey else (rgb @ np.array([299, 587, 114]) // 1000).astype(np.uint8)
            bits = _bitmap(levels, width)
            palette[:, 0] = palette[:, 1] = palette[:, 2] = np.arange(256)
            count = 256
        elif grey:
            # A grey save's palette is a ramp of count levels, and the bitmap holds sample values.
            count = colours.value or 256
            levels = (rgb.astype(np.uint32) * (count - 1) + 127) // 255
            bits = _bitmap(levels.astype(np.uint8), width)
            ramp = np.arange(count) * 255 // max(count - 1, 1)
            palette[:count, 0] = palette[:count, 1] = palette[:count, 2] = ramp
        else:
            indices, palette, count = _indexed(rgb)
            bits = _bitmap(indices, width)
        return props, bits, palette, count
    except BaseException:
        props.close()
        raise


def encode(images, format, **options):
    """The file's bytes: images (one, or several for GIF) in format ("png", "gif", "jng", "jpeg")."""
    kind = KIND[format.lower()]
    if not isinstance(images, (list, tuple)):
        images = [images]
    if len(images) > 1 and kind != KIND["gif"]:
        raise ValueError("only GIF files hold several pages")
    arrays = [_as_rgb(i) for i in images]
    if len({a.shape[:2] for a in arrays}) != 1:
        raise ValueError("every page of a GIF written at once has one size")
    prepared = [_prepare(kind, a, options) for a in arrays]
    s, (m, _) = shim(), module()
    n = len(prepared)
    P = ctypes.c_void_p
    props = (P * n)(*[p.handle for p, _, _, _ in prepared])
    bits = (P * n)(*[b.ctypes.data for _, b, _, _ in prepared])
    palettes = (P * n)(*[pal.ctypes.data for _, _, pal, _ in prepared])
    counts = (ctypes.c_uint32 * n)(*[c for _, _, _, c in prepared])
    out, size = P(), ctypes.c_size_t()
    height, width = arrays[0].shape[:2]
    try:
        answer = s.shim_encode(m, kind, props, n, width, height, bits, palettes, counts, ctypes.byref(out),
                               ctypes.byref(size))
    finally:
        for p, _, _, _ in prepared:
            p.close()
    if is_error(answer):
        raise FmtplugError(answer, "the module could not encode the image")
    try:
        return ctypes.string_at(out, size.value)
    finally:
        s.shim_free_bytes(out)


def _write_replacing(path, data):
    """path replaced only once the new bytes are complete."""
    path = pathlib.Path(path)
    temporary = path.with_name(f".{path.name}.{os.getpid()}.tmp")
    temporary.write_bytes(data)
    os.replace(temporary, path)


def save(path, image, format=None, **options):
    """Writes image (numpy array, Page or PIL image; a list of them for GIF) to path.
    Options: compression (0-9, PNG), quality (1-100, JPEG/JNG), dpi (n or (x, y)), interlace,
    delay (GIF, hundredths), texts={"Title": ...} or tEXt::Title=... (PNG/JNG)."""
    if format is None:
        format = pathlib.Path(path).suffix.lstrip(".")
    _write_replacing(path, encode(image, format, **options))


def _edit(path, operation, a=0, b=0, image=None, **options):
    data = pathlib.Path(path).read_bytes()
    s, (m, _) = shim(), module()
    props, bits, palette, count = None, None, None, 0
    width = height = 0
    if image is not None:
        rgb = _as_rgb(image)
        height, width = rgb.shape[:2]
        props, bits, palette, count = _prepare(KIND["gif"], rgb, options)
    out, size = ctypes.c_void_p(), ctypes.c_size_t()
    try:
        answer = s.shim_edit_gif(m, data, len(data), operation, a, b, props.handle if props else None, width, height,
                                 bits.ctypes.data if bits is not None else None,
                                 palette.ctypes.data if palette is not None else None, count, ctypes.byref(out),
                                 ctypes.byref(size))
    finally:
        if props:
            props.close()
    if is_error(answer):
        raise FmtplugError(answer, "the module could not edit the GIF")
    try:
        _write_replacing(path, ctypes.string_at(out, size.value))
    finally:
        s.shim_free_bytes(out)


def insert_page(path, position, image, **options):
    """Inserts image as page position of the GIF at path."""
    _edit(path, 0, position, 0, image, **options)


def delete_page(path, page):
    """Deletes page of the GIF at path."""
    _edit(path, 1, page)


def move_page(path, source, target):
    """Moves page source of the GIF at path into the gap before the page that now has index target
    (the page count: the end), as fmt_MovePage does."""
    _edit(path, 2, source, target)


from .batch import convert, convert_many  # noqa: E402
