"""PNG, GIF, JNG and JPEG through the fmtplug module, as numpy arrays and Pillow images.

    import fmtplug
    image = fmtplug.open("photo.jng")            # a path, or the file's bytes
    page = image.pages[0]
    page.array, page.resolution, page.texts      # numpy (height, width, 3) or (height, width)
    page.to_pil()                                # shares the page's memory
    page.icc_profile, page.exif, page.xmp, page.orientation   # what the file holds
    fmtplug.save("out.png", page.array, "png", compression=9, texts={"Title": "Hi"}, icc_profile=page.icc_profile)
    fmtplug.thumbnail("photo.jpg", 8)            # a JPEG at 1/8 of its size, decoded through the DCT
"""
import ctypes
import os
import pathlib

import numpy as np

from ._binding import FmtplugError, is_error, module, shim

__all__ = ["FmtplugError", "Image", "Page", "open", "thumbnail", "save", "formats", "insert_page", "delete_page",
           "move_page", "convert_many", "module_path"]

KIND = {"png": 0, "gif": 1, "jng": 2, "jpeg": 3, "jpg": 3}
TEXT_KEYWORDS = ["Title", "Author", "Description", "Copyright", "Creation Time", "Software", "Disclaimer",
                 "Warning", "Source", "Comment", "Annotation"]
PAGE_RGB_ORDER, PAGE_DAMAGED = 0x2, 0x100
PIXEL_BILEVEL, PIXEL_GRAY, PIXEL_INDEXED, PIXEL_RGB, PIXEL_RGBA = range(5)
PROP_STRING, PROP_BLOCK = 3, 4
# Handles ask for what the module hands out beyond the classic pages: profiles, Exif, XMP and every
# text (UTF-8), for JPEG a scale through the DCT, and a cut JPEG's last row of blocks as Pillow
# shows it; and for large blocks from the C heap, as Python's threads may decode side by side.
OPT_ALPHA, OPT_METADATA, OPT_CUT_ROW, OPT_HEAP_BLOCKS = 0x0001, 0x0004, 0x0010, 0x0020
SCALE_OPTIONS = {1: 0, 2: 0x0100, 4: 0x0200, 8: 0x0300}
SAVE_OPTIONS = 0xF0A7 << 16 | OPT_ALPHA | OPT_METADATA | OPT_HEAP_BLOCKS
# Pages of every decode together: 2^28 pixels a page is the module's own bound; this many pixels
# over all pages (3 GiB as RGBX) is where a decode is refused before anything is allocated.
DEFAULT_LIMIT_PIXELS = 3 << 28


def fourcc(text):
    return int.from_bytes(text.encode("ascii"), "big")


def fourcc_text(value):
    return value.to_bytes(4, "big").decode("ascii", errors="replace")


def text_key(slot):
    return fourcc("TX0" + "0123456789A"[slot])


def handle_options(bits):
    """The creation value that asks the module for bits (FMT_OPTIONS)."""
    return 0xF0A7 << 16 | bits


def _named_texts(block):
    """'TXKV': keyword, 0, text, 0, ... as a dict."""
    parts = block.split(b"\0")
    return {parts[i].decode("utf-8", "replace"): parts[i + 1].decode("utf-8", "replace")
            for i in range(0, len(parts) - 1, 2)}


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
    """One decoded page: `array` is (height, width) uint8 for grey pages, (height, width, 4) RGBA
    (straight alpha) for pages with transparency, else (height, width, 3) RGB, a view of an RGBX
    buffer; to_pil() shares it with Pillow."""

    def __init__(self, buffer, grey, properties, flags, alpha=False):
        self._buffer = buffer
        self.alpha = alpha
        self.array = buffer if grey or alpha else buffer[:, :, :3]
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
        """Every text by its keyword ("Title", "option1", ...); a JPEG's comment is "Comment"."""
        found = {}
        for slot, keyword in enumerate(TEXT_KEYWORDS):
            key = fourcc_text(text_key(slot))
            if key in self.properties:
                found[keyword] = self.properties[key]
        found.update(_named_texts(self.properties.get("TXKV", b"")))
        return found

    @property
    def icc_profile(self):
        """The ICC profile's bytes, or None."""
        return self.properties.get("ICCP")

    @property
    def exif(self):
        """The Exif block from its TIFF header on (as Pillow's Exif().load takes it), or None."""
        return self.properties.get("EXIF")

    @property
    def xmp(self):
        """The XMP packet's bytes, or None."""
        return self.properties.get("XMP ")

    @property
    def orientation(self):
        """The Exif orientation, 1 to 8, or None."""
        return self.properties.get("ORNT")

    def to_pil(self):
        """A Pillow image over the page's own memory (mode L, RGBA or RGBX), no copy."""
        from PIL import Image as PILImage
        mode = "L" if self._buffer.ndim == 2 else "RGBA" if self.alpha else "RGBX"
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
    key, kind, number, data = ctypes.c_uint32(), ctypes.c_uint32(), ctypes.c_uint64(), ctypes.c_void_p()
    for i in range(s.shim_properties_count(props)):
        s.shim_properties_get(props, i, key, kind, number, data)
        if kind.value == PROP_STRING:
            value = ctypes.string_at(data.value).decode("utf-8", "replace")
        elif kind.value == PROP_BLOCK:
            value = ctypes.string_at(data.value, number.value) if number.value else b""
        else:
            value = number.value
        found[fourcc_text(key.value)] = value
    return found


def _data_of(source):
    if isinstance(source, (bytes, bytearray, memoryview)):
        return bytes(source)
    return pathlib.Path(source).read_bytes()


def open(source, limit_pixels=DEFAULT_LIMIT_PIXELS, scale=1):
    """Decodes every page of a PNG, GIF, JNG or JPEG file (a path or bytes), with its profile, Exif,
    XMP and texts. scale 2, 4 or 8 decodes a JPEG at that fraction of its size (each side rounded
    up); the other formats ignore it."""
    if scale not in SCALE_OPTIONS:
        raise ValueError(f"scale is 1, 2, 4 or 8, not {scale!r}")
    data = _data_of(source)
    kind = _sniff(data)
    s, (m, _) = shim(), module()
    pages_ptr, count = ctypes.c_void_p(), ctypes.c_uint32()
    options = handle_options(OPT_ALPHA | OPT_METADATA | OPT_CUT_ROW | OPT_HEAP_BLOCKS | SCALE_OPTIONS[scale])
    answer = s.shim_decode(m, kind, options, data, len(data), limit_pixels, ctypes.byref(pages_ptr),
                           ctypes.byref(count))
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
            pages.append(Page(buffer, grey, props, page.flags, bool(s.shim_page_has_alpha(pointer))))
    finally:
        s.shim_free_pages(pages_ptr, count.value)
    names = {0: "PNG", 1: "GIF", 2: "JNG", 3: "JPG"}
    return Image(names[kind], pages)


def thumbnail(source, scale=8):
    """The first page at 1/scale of its size: a JPEG is decoded through the DCT at that scale, which
    is much faster than decoding it whole; other formats come at full size."""
    return open(source, scale=scale).pages[0]


class _Properties:
    """A property list of the module's block scheme, made and released by the shim."""

    def __init__(self):
        self.handle = shim().shim_properties_new()
        if not self.handle:
            raise MemoryError("no memory for a property list")

    def set(self, key, value):
        s = shim()
        if isinstance(value, str):  # the handles ask for metadata, so texts are UTF-8
            ok = s.shim_properties_set_text(self.handle, key, value.encode("utf-8"))
        elif isinstance(value, (bytes, bytearray, memoryview)):
            value = bytes(value)
            ok = s.shim_properties_set_block(self.handle, key, value, len(value))
        else:
            ok = s.shim_properties_set_int(self.handle, key, int(value))
        if not ok:
            raise MemoryError("no memory for a property")

    def close(self):
        shim().shim_properties_free(self.handle)
        self.handle = None


def _composed(rgba):
    """RGBA composed over white, as the module's readers compose alpha for hosts without it."""
    wide = rgba.astype(np.uint32)
    alpha = wide[:, :, 3:4]
    return ((wide[:, :, :3] * alpha + 255 * (255 - alpha) + 127) // 255).astype(np.uint8)


def _as_rgb(image, keep_alpha=False):
    """An array (h, w, 3) or (h, w) uint8 from a numpy array, a Page or a PIL image; (h, w, 4) RGBA
    with keep_alpha where the image has alpha, else alpha composed over white."""
    if isinstance(image, Page):
        image = image.array
    if hasattr(image, "mode") and hasattr(image, "convert"):  # PIL
        if image.mode in ("L", "1"):
            return np.asarray(image.convert("L"))
        if image.mode in ("RGBA", "LA", "PA") or (image.mode == "P" and "transparency" in image.info):
            image = np.asarray(image.convert("RGBA"))
        else:
            return np.asarray(image.convert("RGB"))
    array = np.asarray(image)
    if array.dtype != np.uint8:
        raise TypeError(f"pixels must be uint8, not {array.dtype}")
    if array.ndim == 3 and array.shape[2] == 1:
        array = array[:, :, 0]
    if array.ndim == 3 and array.shape[2] == 4:
        array = array if keep_alpha else _composed(array)
    if not (array.ndim == 2 or (array.ndim == 3 and array.shape[2] in (3, 4))):
        raise ValueError(f"pixels must be (height, width), (height, width, 3) or RGBA, not {array.shape}")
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
    # Blocks go where the format holds them (a GIF holds none of them).
    for name, key in (("icc_profile", "ICCP"), ("exif", "EXIF"), ("xmp", "XMP ")):
        value = options.pop(name, None)
        if value is not None:
            props.set(fourcc(key), value.encode("utf-8") if isinstance(value, str) else bytes(value))
    if options.get("orientation") is not None:
        orientation = int(options.pop("orientation"))
        if not 1 <= orientation <= 8:
            raise ValueError(f"an orientation is 1 to 8, not {orientation}")
        props.set(fourcc("ORNT"), orientation)
    options.pop("orientation", None)
    named = b""
    for keyword, text in texts.items():
        if not 1 <= len(keyword) <= 79 or "\0" in keyword or "\0" in text:
            raise ValueError(f"a text needs a keyword of 1 to 79 letters and no zero bytes: {keyword!r}")
        if keyword in TEXT_KEYWORDS:  # a JPEG writes "Comment" as its COM segment
            props.set(text_key(TEXT_KEYWORDS.index(keyword)), text)
        else:
            named += keyword.encode("utf-8") + b"\0" + text.encode("utf-8") + b"\0"
    if named:
        props.set(fourcc("TXKV"), named)
    if options:
        raise TypeError(f"options the module does not take for this format: {', '.join(sorted(options))}")


def _prepare(kind, rgb, options):
    """A property list, the bitmap and the palette the save check asks for."""
    s, (m, _) = shim(), module()
    props = _Properties()
    try:
        _options_to_properties(props, kind, dict(options))
        grey = rgb.ndim == 2
        alpha = rgb.ndim == 3 and rgb.shape[2] == 4
        props.set(fourcc("BPP "), 8 if grey or kind == KIND["gif"] else 32 if alpha else 24)
        if grey:
            props.set(fourcc("GRAY"), 1)
        pixel_kind, colours, flags = ctypes.c_uint32(), ctypes.c_uint32(), ctypes.c_uint32()
        answer = s.shim_verify_save(m, kind, SAVE_OPTIONS, props.handle, pixel_kind, colours, flags)
        if is_error(answer):
            raise FmtplugError(answer, "the module refused the save")
        height, width = rgb.shape[:2]
        palette = np.zeros((256, 4), dtype=np.uint8)
        count = 0
        if pixel_kind.value in (PIXEL_RGB, PIXEL_RGBA):
            pixels = rgb if not grey else np.stack([rgb] * 3, axis=2)
            if not flags.value & PAGE_RGB_ORDER:
                pixels = np.concatenate([pixels[:, :, 2::-1], pixels[:, :, 3:]], axis=2)
            bits = _bitmap(np.ascontiguousarray(pixels), width * pixels.shape[2])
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
    # PNG and JNG keep alpha; JPEG and GIF get it composed over white.
    arrays = [_as_rgb(i, keep_alpha=kind in (KIND["png"], KIND["jng"])) for i in images]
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
        answer = s.shim_encode(m, kind, SAVE_OPTIONS, props, n, width, height, bits, palettes, counts,
                               ctypes.byref(out), ctypes.byref(size))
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
    """Writes image (numpy array, Page or PIL image; a list of them for GIF) to path; PNG and JNG
    keep an RGBA image's alpha, JPEG and GIF compose it over white.
    Options: compression (0-9, PNG), quality (1-100, JPEG/JNG), dpi (n or (x, y)), interlace,
    delay (GIF, hundredths), texts={"Title": ..., "any keyword": ...} or tEXt::KEY=... (PNG/JNG; a
    JPEG keeps "Comment" as its comment), icc_profile=bytes, exif=bytes (from the TIFF header on),
    xmp=bytes or str, orientation=1..8 (PNG, JNG, JPEG)."""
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
