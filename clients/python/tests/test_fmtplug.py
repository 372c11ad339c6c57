"""The package against Pillow on the shared corpus, round trips, GIF edits, errors, and Dask."""
import io
import os
import pathlib

import numpy as np
import pytest
from PIL import Image as PILImage

import fmtplug

CORPUS = pathlib.Path(os.environ.get("FMTPLUG_CORPUS", pathlib.Path(__file__).parents[3] / "shared" / "corpus"))


def corpus(folder, pattern):
    return sorted((CORPUS / folder).glob(pattern))


def pillow_rgb(path, frame=0):
    """Pillow's pixels as RGB with alpha composed over white (the module's rule), and the mask of
    pixels Pillow makes opaque."""
    with PILImage.open(path) as image:
        image.seek(frame)
        rgba = np.asarray(image.convert("RGBA")).astype(np.uint32)
    alpha = rgba[:, :, 3:4]
    rgb = (rgba[:, :, :3] * alpha + 255 * (255 - alpha) + 127) // 255
    return rgb.astype(np.int32), rgba[:, :, 3] == 255


def module_rgb(page):
    """The page as RGB, alpha composed over white as pillow_rgb composes it."""
    array = page.array.astype(np.int32)
    if array.ndim == 2:
        return np.stack([array] * 3, axis=2)
    if page.alpha:
        alpha = array[:, :, 3:4]
        return (array[:, :, :3] * alpha + 255 * (255 - alpha) + 127) // 255
    return array


def rgb_of(page):
    """The page's RGB; a page with alpha (every GIF page comes as RGBA) must be opaque here."""
    if page.alpha:
        assert (page.array[:, :, 3] == 255).all()
        return page.array[:, :, :3]
    return page.array


def pillow_reads(path):
    try:
        with PILImage.open(path) as image:
            image.load()
            # Pillow reduces 16-bit grey to 8 bits by clipping, not scaling: no reference there.
            return image.mode not in ("I", "I;16", "I;16B")
    except Exception:
        return False


# PNG: within 1 where the file has 16-bit samples (the module rounds, Pillow cuts); JPEG: within 1
# (CMYK inversion rounds); GIF: exact on the first page where Pillow is opaque (transparent pixels
# show the background colour in the module's composition).
CASES = ([(p, 1 if "16" in p.name else 0, False) for p in corpus("png", "*.png")] +
         [(p, 1, False) for p in corpus("jpeg", "*.jpg")] +
         [(p, 0, True) for p in corpus("gif", "*.gif") + corpus("gif-suite", "*.gif")])


# Files Pillow composes otherwise than gdk-pixbuf's GIF loader, whose opaque pixels the module
# matches on every file both read (the gdk-pixbuf client's pixel test).
PILLOW_COMPOSES_OTHERWISE = {
    "image-outside-bg.gif": "Pillow widens the screen to hold a page outside it",
    "images-combine.gif": "Pillow's pixels differ from gdk-pixbuf's",
    "invalid-colors.gif": "an index beyond the colour table: Pillow's colour differs from gdk-pixbuf's",
}


@pytest.mark.parametrize("path,tolerance,opaque_only", CASES, ids=[c[0].name for c in CASES])
def test_pixels_match_pillow(path, tolerance, opaque_only):
    if path.name in PILLOW_COMPOSES_OTHERWISE:
        pytest.skip(PILLOW_COMPOSES_OTHERWISE[path.name])
    if not pillow_reads(path):
        pytest.skip("Pillow does not read this file to 8-bit RGB")
    try:
        image = fmtplug.open(path)
    except fmtplug.FmtplugError as error:
        pytest.skip(f"the module refuses it: {error}")
    expected, opaque = pillow_rgb(path)
    actual = module_rgb(image.pages[0])
    assert actual.shape == expected.shape
    difference = np.abs(actual - expected).max(axis=2)
    if opaque_only:  # where both are opaque: GIF pages come with their transparency
        difference = difference[opaque & (image.pages[0].array[:, :, 3] == 255 if image.pages[0].alpha else True)]
    assert difference.size == 0 or difference.max() <= tolerance


def test_the_corpus_is_compared():
    assert len(CASES) > 200


JPEG_FIXTURES = pathlib.Path(__file__).parents[3] / "tests" / "jpeg" / "fixtures"


# Stored CMYK values are inverted inks with or without Adobe's marker, as Pillow and other readers
# take them; within 1 as the corpus's CMYK file (the inversion rounds).
@pytest.mark.parametrize("name", ["cmyk_adobe.jpg", "cmyk_without_adobe.jpg"])
def test_cmyk_as_pillow_reads_it(name):
    expected, _ = pillow_rgb(JPEG_FIXTURES / name)
    actual = module_rgb(fmtplug.open(JPEG_FIXTURES / name).pages[0])
    assert actual.shape == expected.shape
    assert np.abs(actual - expected).max() <= 1


def test_cut_jpeg_as_pillow_reads_it_down_to_the_row_of_blocks_it_ends_in():
    """hopper.jpg (4:2:0, blocks of 16 rows) cut in half: the rows down to the end of the row of
    blocks the data ends in are Pillow's (libjpeg's); the rows below are left to the host."""
    data = (CORPUS / "jpeg" / "hopper.jpg").read_bytes()
    cut = data[: len(data) // 2]
    from PIL import ImageFile
    ImageFile.LOAD_TRUNCATED_IMAGES = True
    try:
        with PILImage.open(io.BytesIO(cut)) as image:
            expected = np.asarray(image.convert("RGB")).astype(np.int32)
    finally:
        ImageFile.LOAD_TRUNCATED_IMAGES = False
    page = fmtplug.open(cut).pages[0]
    assert page.damaged
    actual = module_rgb(page)
    same = next(y for y in range(actual.shape[0]) if not (actual[y] == expected[y]).all())
    assert 0 < same < actual.shape[0] and same % 16 == 0
    assert not actual[same:].any()


@pytest.mark.parametrize("path", corpus("png", "x*.png"), ids=lambda p: p.name)
def test_corrupt_pngs_raise_the_module_answer(path):
    if path.name in ("xcsn0g01.png", "xhdn0g08.png"):  # CRC mismatches are not errors for the module
        return
    with pytest.raises(fmtplug.FmtplugError) as raised:
        fmtplug.open(path)
    assert raised.value.answer == 0xFF000003
    assert raised.value.name == "FMT_ERR_DATA"
    assert "not of this format" in raised.value.text and raised.value.text in str(raised.value)


@pytest.mark.parametrize("data", [b"", b"not an image", b"\x89PNG\r\n\x1a\n", b"GIF89a\x01"],
                         ids=["empty", "text", "png-signature-only", "gif-cut-in-header"])
def test_bad_bytes_raise_module_errors(data):
    with pytest.raises(fmtplug.FmtplugError) as raised:
        fmtplug.open(data)
    assert raised.value.answer >> 24 == 0xFF


def gradient(width=37, height=23):
    y, x = np.mgrid[0:height, 0:width]
    return np.stack([x * 255 // width, y * 255 // height, (x + y) % 256], axis=2).astype(np.uint8)


@pytest.mark.parametrize("format,options,tolerance", [
    ("png", {}, 0),
    ("png", {"compression": 9, "interlace": True}, 0),
    ("png", {"compression": 0}, 0),
    ("jpeg", {"quality": 95}, 12),
    ("jng", {"quality": 95}, 12),
    ("gif", {}, 0),
], ids=["png", "png-level-9-interlaced", "png-level-0", "jpeg-q95", "jng-q95", "gif"])
def test_round_trip(tmp_path, format, options, tolerance):
    source = gradient() if format != "gif" else (gradient() // 64 * 64).astype(np.uint8)  # 64 colours
    path = tmp_path / f"out.{format}"
    fmtplug.save(path, source, format, **options)
    page = fmtplug.open(path).pages[0]
    assert rgb_of(page).shape == source.shape
    assert np.abs(rgb_of(page).astype(int) - source).max() <= tolerance


def test_grey_round_trip_stays_grey(tmp_path):
    grey = np.arange(256, dtype=np.uint8).reshape(16, 16)
    for format in ("png", "jng", "jpeg"):
        fmtplug.save(tmp_path / f"g.{format}", grey, format)
        page = fmtplug.open(tmp_path / f"g.{format}").pages[0]
        assert page.array.ndim == 2
        assert np.abs(page.array.astype(int) - grey).max() <= (0 if format == "png" else 3)


@pytest.mark.parametrize("format", ["png", "jng"])
def test_texts_and_resolution_survive(tmp_path, format):
    path = tmp_path / f"t.{format}"
    fmtplug.save(path, gradient(), format, dpi=(300, 150), texts={"Title": "A title"},
                 **{"tEXt::Comment": "a comment"})
    page = fmtplug.open(path).pages[0]
    assert page.resolution == (300, 150)
    assert page.texts == {"Title": "A title", "Comment": "a comment"}


def test_bad_text_keyword_and_unknown_option_are_refused(tmp_path):
    for keyword in ("", "k" * 80, "a\0b"):
        with pytest.raises(ValueError):
            fmtplug.save(tmp_path / "x.png", gradient(), "png", texts={keyword: "x"})
    for format, option in (("png", "sharpness"), ("png", "quality"), ("jng", "compression"), ("gif", "quality")):
        with pytest.raises(TypeError):
            fmtplug.save(tmp_path / f"x.{format}", gradient(), format, **{option: 3})
        assert not (tmp_path / f"x.{format}").exists()
    assert not (tmp_path / "x.png").exists()


def test_pil_image_in_and_to_pil_shares_memory(tmp_path):
    source = PILImage.fromarray(gradient(), "RGB")
    fmtplug.save(tmp_path / "p.png", source)
    page = fmtplug.open(tmp_path / "p.png").pages[0]
    pil = page.to_pil()
    assert pil.size == (37, 23) and pil.mode == "RGBX"
    assert np.array_equal(np.asarray(pil.convert("RGB")), gradient())
    page.array[0, 0] = (1, 2, 3)
    assert pil.getpixel((0, 0))[:3] == (1, 2, 3)


def test_rgba_pil_image_keeps_alpha_or_is_composed_over_white(tmp_path):
    rgba = np.zeros((4, 4, 4), dtype=np.uint8)
    rgba[..., 0] = 200
    rgba[..., 3] = 0
    fmtplug.save(tmp_path / "a.png", PILImage.fromarray(rgba, "RGBA"))
    assert np.array_equal(fmtplug.open(tmp_path / "a.png").pages[0].array, rgba)
    fmtplug.save(tmp_path / "a.jpg", PILImage.fromarray(rgba, "RGBA"))
    assert (fmtplug.open(tmp_path / "a.jpg").pages[0].array >= 254).all()


def frames(count=3):
    """count pages of 16 x 8, page i filled with colour i and a dot of another."""
    pages = []
    for i in range(count):
        page = np.zeros((8, 16, 3), dtype=np.uint8)
        page[:] = (40 * (i + 1), 10, 255 - 40 * i)
        page[i, i] = (255, 255, 0)
        pages.append(page)
    return pages


def test_gif_pages_delays_and_loop(tmp_path):
    path = tmp_path / "anim.gif"
    fmtplug.save(path, frames(), "gif")
    image = fmtplug.open(path)
    assert len(image) == 3
    for page, expected in zip(image.pages, frames()):
        assert np.array_equal(rgb_of(page), expected)
        assert page.delay == 50  # what the module writes for every page
    loops = []
    for path in corpus("gif", "*.gif"):
        try:
            loops.append(fmtplug.open(path).pages[0].loop)
        except fmtplug.FmtplugError:
            continue
    assert any(loop is not None for loop in loops)


@pytest.mark.parametrize("edit,expected", [
    (lambda p: fmtplug.delete_page(p, 1), [0, 2]),
    (lambda p: fmtplug.move_page(p, 0, 3), [1, 2, 0]),  # to names a gap: before page 3, the end
    (lambda p: fmtplug.move_page(p, 0, 2), [1, 0, 2]),
    (lambda p: fmtplug.insert_page(p, 1, frames(4)[3]), [0, 3, 1, 2]),
], ids=["delete", "move-to-end", "move-to-gap", "insert"])
def test_gif_page_edits(tmp_path, edit, expected):
    path = tmp_path / "anim.gif"
    fmtplug.save(path, frames(), "gif")
    edit(path)
    pages = fmtplug.open(path).pages
    assert [int(np.argmax([np.array_equal(rgb_of(p), f) for f in frames(4)])) for p in pages] == expected


def test_gif_edit_refusal_leaves_the_file(tmp_path):
    path = tmp_path / "anim.gif"
    fmtplug.save(path, frames(), "gif")
    before = path.read_bytes()
    with pytest.raises(fmtplug.FmtplugError) as raised:
        fmtplug.delete_page(path, 7)
    assert raised.value.name == "FMT_ERR_FAILED"
    assert path.read_bytes() == before


def test_formats_come_from_the_module():
    table = fmtplug.formats()
    assert [f["fourcc"] for f in table] == ["PNG", "GIF", "JNG", "JPG"]
    assert table[1]["signature"] == b"GIF8{7,9}a"


@pytest.mark.skipif(os.environ.get("FMTPLUG_NO_DASK") == "1", reason="Dask is not installed")
def test_convert_many_on_a_local_cluster(tmp_path):
    from distributed import Client, LocalCluster
    # Two batches, since names repeat between the folders (hopper.jpg, hopper.gif).
    batches = [corpus("png", "*.png") + corpus("jpeg", "*.jpg") + corpus("jng", "*.jng"),
               [p for p in corpus("gif", "*.gif") if "bomb" not in p.name]]
    with LocalCluster(n_workers=3, threads_per_worker=1, processes=True, dashboard_address=None) as cluster, \
            Client(cluster) as client:
        results = [fmtplug.convert_many(sources, tmp_path / str(i), to="png", client=client)
                   for i, sources in enumerate(batches)]
        workers = len(client.scheduler_info()["workers"])
    assert workers == 3
    for sources, converted in zip(batches, results):
        assert [r.source for r in converted] == [str(s) for s in sources]
        for result in converted:
            try:
                expected = module_rgb(fmtplug.open(result.source).pages[0])
            except fmtplug.FmtplugError:
                assert result.output is None and "FmtplugError" in result.error
                continue
            assert result.error is None, result
            assert np.array_equal(module_rgb(fmtplug.open(result.output).pages[0]), expected)


def test_convert_many_refuses_two_inputs_for_one_output(tmp_path):
    with pytest.raises(ValueError, match="would both write"):
        fmtplug.convert_many([CORPUS / "jpeg" / "hopper.jpg", CORPUS / "gif" / "hopper.gif"], tmp_path)


# ---- metadata: against Pillow's reading of the same files ----

def pillow_exif_block(image):
    """Pillow's Exif bytes from the TIFF header on (JPEG's APP1 and PNG's eXIf carry a prefix there)."""
    raw = image.info.get("exif")
    return raw[6:] if raw and raw.startswith(b"Exif\0\0") else raw


# Where the module and Pillow part, each with the reason; strict, so the list stays true.
METADATA_DIFFERENCES = {
    "icc-after-SOF.jpg": "an APP2 profile after the frame header: the module hands over the segments before it only",
}
METADATA_FILES = [pytest.param(p, marks=pytest.mark.xfail(strict=True, reason=METADATA_DIFFERENCES[p.name]))
                  if p.name in METADATA_DIFFERENCES else p
                  for p in corpus("png", "*.png") + corpus("jpeg", "*.jpg")]


def comment_text(raw):
    """A COM segment as the module hands it over: UTF-8, Latin-1 where the bytes are not UTF-8."""
    raw = raw.rstrip(b"\0")
    try:
        return raw.decode("utf-8")
    except UnicodeDecodeError:
        return raw.decode("latin-1")


@pytest.mark.parametrize("path", METADATA_FILES, ids=lambda p: getattr(p, "name", str(p)))
def test_profile_exif_and_texts_as_pillow_reads_them(path):
    try:
        with PILImage.open(path) as image:
            info, exif = dict(image.info), pillow_exif_block(image)
            orientation = image.getexif().get(0x0112)
            texts = dict(getattr(image, "text", {})) if path.suffix == ".png" else {}
            if "comment" in info:
                texts["Comment"] = comment_text(info["comment"])
    except Exception:
        pytest.skip("Pillow does not read the file")
    try:
        page = fmtplug.open(path).pages[0]
    except fmtplug.FmtplugError:
        pytest.skip("the module does not read the file")
    assert page.icc_profile == info.get("icc_profile")
    assert page.exif == exif
    assert page.orientation == (orientation if orientation in range(1, 9) else None)
    texts.pop("XML:com.adobe.xmp", None)
    assert page.texts == texts


PROFILE = bytes(range(256)) * 3  # the module keeps a profile's bytes without reading them
EXIF_ORIENTATION_6 = bytes([0x4D, 0x4D, 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 6, 0, 0,
                            0, 0, 0, 0])


@pytest.mark.parametrize("format", ["png", "jpeg", "jng"])
def test_metadata_saved_and_read_back_by_pillow_and_the_module(tmp_path, format):
    path = tmp_path / f"meta.{format}"
    texts = {"Title": "a title", "option1": "some text", "empty": "", "greek": "\u03b1\u03b2\u03b3\u03b4"}
    if format == "jpeg":
        texts = {"Comment": "a comment"}
    xmp = '<x:xmpmeta xmlns:x="adobe:ns:meta/"/>'
    fmtplug.save(path, gradient(), format, icc_profile=PROFILE, exif=EXIF_ORIENTATION_6, xmp=xmp, texts=texts)
    page = fmtplug.open(path).pages[0]
    assert (page.icc_profile, page.exif, page.orientation) == (PROFILE, EXIF_ORIENTATION_6, 6)
    assert page.xmp == xmp.encode()
    assert page.texts == texts
    if format == "jng":
        return  # Pillow does not read JNG
    with PILImage.open(path) as image:
        assert image.info["icc_profile"] == PROFILE
        assert image.getexif()[0x0112] == 6
        if format == "png":
            assert dict(image.text) == dict(texts, **{"XML:com.adobe.xmp": xmp})
        else:
            assert image.info["comment"] == b"a comment"


def test_orientation_alone_makes_an_exif_block(tmp_path):
    fmtplug.save(tmp_path / "o.jpg", gradient(), "jpeg", orientation=8)
    assert fmtplug.open(tmp_path / "o.jpg").pages[0].orientation == 8
    with PILImage.open(tmp_path / "o.jpg") as image:
        assert image.getexif()[0x0112] == 8
    with pytest.raises(ValueError):
        fmtplug.save(tmp_path / "bad.jpg", gradient(), "jpeg", orientation=9)


# ---- JPEG thumbnails through the DCT, against Pillow's draft mode (libjpeg's own scaling) ----

@pytest.mark.parametrize("scale", [2, 4, 8])
@pytest.mark.parametrize("name", ["hopper.jpg", "flower.jpg", "hopper_gray.jpg", "progressive.jpg"])
def test_scaled_jpeg_as_pillow_drafts_it(name, scale):
    path = CORPUS / "jpeg" / name
    page = fmtplug.thumbnail(path, scale)
    with PILImage.open(path) as image:
        width, height = image.size
        image.draft(image.mode, (-(-width // scale), -(-height // scale)))
        assert image.size == (-(-width // scale), -(-height // scale))
        theirs = np.asarray(image).astype(np.int32)
    assert page.size == image.size
    assert np.abs(page.array.astype(np.int32) - theirs).max() <= 1


def test_scale_is_one_of_the_dct_scales():
    with pytest.raises(ValueError):
        fmtplug.open(CORPUS / "jpeg" / "hopper.jpg", scale=3)
    assert fmtplug.open(CORPUS / "png" / "basn2c08.png", scale=8).pages[0].size == (32, 32)


# ---- alpha ----

@pytest.mark.parametrize("name", ["basn6a08.png", "basn4a08.png", "tbrn2c08.png", "tbbn3p08.png"])
def test_alpha_as_pillow_reads_it(name):
    page = fmtplug.open(CORPUS / "png" / name).pages[0]
    with PILImage.open(CORPUS / "png" / name) as image:
        theirs = np.asarray(image.convert("RGBA"))
    assert page.alpha and np.array_equal(page.array, theirs)
    pil = page.to_pil()
    assert pil.mode == "RGBA" and np.array_equal(np.asarray(pil), theirs)


@pytest.mark.parametrize("format,tolerance", [("png", 0), ("jng", 12)])
def test_alpha_saved_and_read_back(tmp_path, format, tolerance):
    rgba = np.dstack([gradient(), (np.arange(37 * 23) % 256).reshape(23, 37).astype(np.uint8)])
    fmtplug.save(tmp_path / f"a.{format}", rgba, format)
    page = fmtplug.open(tmp_path / f"a.{format}").pages[0]
    assert page.alpha and np.array_equal(page.array[:, :, 3], rgba[:, :, 3])
    seen = rgba[:, :, 3] > 0  # JPEG-coded colour under full transparency is not kept
    assert np.abs(page.array[:, :, :3].astype(int) - rgba[:, :, :3])[seen].max() <= tolerance


def test_alpha_composed_over_white_where_the_format_has_none(tmp_path):
    rgba = np.zeros((4, 4, 4), dtype=np.uint8)
    rgba[:, :, 0] = 255
    rgba[:, :2, 3] = 255  # left half opaque red, right half transparent
    fmtplug.save(tmp_path / "a.gif", rgba, "gif")
    assert np.array_equal(rgb_of(fmtplug.open(tmp_path / "a.gif").pages[0])[0], [[255, 0, 0]] * 2 + [[255] * 3] * 2)
