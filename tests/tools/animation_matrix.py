#!/usr/bin/python3
"""Animations through fmtplug, checked by independent readers.

Every GIF of the corpus, and animations ImageMagick and gifsicle make here (plain, gifsicle -O2 and
-O3, ImageMagick -layers Optimize), go through convert GIF->GIF, convert GIF->APNG->GIF and the page
edits (delete, move, insert, delay, loop). Each page of every file written must compose, by
Pillow, to the picture Pillow composes for the source page it comes from (transparent pixels
equal whatever their colour), with the same delays and loop count; gifsicle --info, ImageMagick's
identify and Pillow must read every file written. Deleting one page of an optimised animation may
grow its file at most 1.15 times, moving one page 1.25 times.

Usage: animation_matrix.py FMTPLUG CORPUS SCRATCH [--sizes]
"""
import os
import shutil
import subprocess
import sys

from PIL import Image, ImageSequence

# Files whose pictures (or loop count) are not compared, and why; the readers must still read what
# is written from them.
NOT_COMPARED = {
    "iss634.gif": "more colours on a page than one palette holds: written again with the nearest",
    "high-color.gif": "more colours on a page than one palette holds: written again with the nearest",
    "dispose_bgnd.gif": "the background given back under pages with their own tables: the module shows"
                        " the background index through the page's table, Pillow and ImageMagick other colours",
    "image-outside-bg.gif": "its only image lies off the screen: Pillow shows black, ImageMagick white,"
                            " the module writes one transparent pixel",
    "invalid-colors.gif": "indexes beyond the palette: Pillow shows a grey ramp, the module black entries",
    "loop-animexts.gif": "its loop count is an ANIMEXTS1.0 extension, which Pillow does not read; the module"
                         " writes it as NETSCAPE2.0",
}


def run(*command, **kw):
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)


class Animation:
    """Pillow's composition of a file: RGBA pages, delays in hundredths, the loop count, and the
    colour Pillow shows where the background shows on a page without a transparent index."""

    def __init__(self, path):
        with Image.open(path) as im:
            self.size = im.size
            self.loop = im.info.get("loop")
            self.background = None
            palette, index = im.getpalette(), im.info.get("background")
            if palette and index is not None and 3 * index + 2 < len(palette):
                self.background = bytes(palette[3 * index:3 * index + 3]) + b"\xff"
            self.pages, self.delays = [], []
            for frame in ImageSequence.Iterator(im):
                self.pages.append(frame.convert("RGBA").tobytes())
                self.delays.append(frame.info.get("duration", 0) // 10)


def same_picture(want, got, background):
    """Transparent pixels are equal whatever their colour. Where the source shows the background
    colour, the written page may show it transparent: viewers show the background of a GIF so, and
    Pillow does whenever the page has a transparent index."""
    if want == got:
        return True
    if len(want) != len(got):
        return False
    for i in range(0, len(want), 4):
        a, b = want[i:i + 4], got[i:i + 4]
        if a == b or (a[3] == 0 and b[3] == 0) or (b[3] == 0 and a == background):
            continue
        return False
    return True


def magick_pages(path, size):
    """ImageMagick's composition of a file's pages, RGBA, or None when it refuses the file."""
    out = run("convert", path, "-coalesce", "-depth", "8", "rgba:-")
    page = size[0] * size[1] * 4
    if out.returncode != 0 or not page or len(out.stdout) % page:
        return None
    return [out.stdout[i:i + page] for i in range(0, len(out.stdout), page)]


def readers_fail(path):
    """The independent readers that refuse the file, by name."""
    failed = set()
    info = run("gifsicle", "--info", path)
    if info.returncode != 0 or info.stderr:
        failed.add("gifsicle")
    if run("identify", path).returncode != 0:
        failed.add("identify")
    try:
        Animation(path)
    except Exception:  # Pillow raises many kinds; any of them is a refusal
        failed.add("Pillow")
    return failed


def make_animations(folder):
    """Animations made by the tools: a ball over a gradient and a sprite on transparency."""
    ball, sprite = [], []
    for i in range(12):
        ball += ["(", "-size", "64x48", "gradient:navy-gold", "-fill", "red", "-draw",
                 "circle %d,24 %d,24" % (8 + i * 4, 14 + i * 4), "-fill", "white", "-draw",
                 "rectangle 0,0 %d,4" % (i * 5), ")"]
        sprite += ["(", "-size", "40x30", "xc:none", "-fill", "blue", "-draw",
                   "rectangle %d,8 %d,20" % (i * 2, i * 2 + 9), ")"]
    made = {}
    made["ball"] = os.path.join(folder, "ball.gif")
    made["sprite"] = os.path.join(folder, "sprite.gif")
    subprocess.run(["convert"] + ball + ["-set", "delay", "7", "-loop", "0", made["ball"]], check=True)
    subprocess.run(["convert", "-dispose", "Background"] + sprite + ["-set", "delay", "4", "-loop", "3",
                                                                      made["sprite"]], check=True)
    for name in ("ball", "sprite"):
        for level in ("O2", "O3"):
            out = os.path.join(folder, "%s_%s.gif" % (name, level))
            with open(out, "wb") as f:
                subprocess.run(["gifsicle", "-" + level, made[name]], stdout=f, check=True)
            made["%s_%s" % (name, level)] = out
        out = os.path.join(folder, name + "_im.gif")
        subprocess.run(["convert", made[name], "-layers", "Optimize", out], check=True)
        made[name + "_im"] = out
    return made


class Matrix:
    def __init__(self, fmtplug, scratch):
        self.fmtplug, self.scratch = fmtplug, scratch
        self.checked, self.magick_only, self.faults = 0, 0, []
        self.unreadable = []
        self.insert_images = {}

    def fault(self, what):
        self.faults.append(what)

    def insert_image(self, size):
        """A picture the size of the screen to insert, in three colours."""
        if size not in self.insert_images:
            path = os.path.join(self.scratch, "insert_%dx%d.png" % size)
            im = Image.new("RGB", size)
            colours = [(10, 20, 30), (200, 100, 0), (0, 255, 128)]
            im.putdata([colours[(x + y) % 3] for y in range(size[1]) for x in range(size[0])])
            im.save(path)
            self.insert_images[size] = (path, im.convert("RGBA").tobytes())
        return self.insert_images[size]

    def fmtplug_run(self, *args):
        return run(self.fmtplug, "-q", *args).returncode == 0

    def outputs(self, source, name, animation):
        """(label, written file, expected pages as (picture, delay), expected loop)."""
        n = len(animation.pages)
        pages = list(zip(animation.pages, animation.delays))
        base = os.path.join(self.scratch, name)
        gif = base + ".gif"
        if self.fmtplug_run("convert", source, gif):
            yield "convert", gif, pages, animation.loop
        else:
            self.fault("%s: convert GIF->GIF failed" % name)
        apng, back = base + ".png", base + "_png.gif"
        if self.fmtplug_run("convert", source, apng) and self.fmtplug_run("convert", apng, back):
            yield "via APNG", back, pages, animation.loop

        def edited(label, args, want, loop=animation.loop):
            path = "%s_%s.gif" % (base, label.replace(" ", "_"))
            shutil.copyfile(source, path)
            if self.fmtplug_run("pages", path, *args):
                return label, path, want, loop
            self.fault("%s: pages %s failed" % (name, " ".join(args)))
            return None

        results = [edited("delay", ["delay", "0", "37"], [(pages[0][0], 37)] + pages[1:]),
                   edited("loop", ["loop", "5"], pages, 5)]
        if n > 1:
            mid = n // 2
            image, picture = self.insert_image(animation.size)
            results += [edited("delete", ["delete", str(mid)], pages[:mid] + pages[mid + 1:]),
                        edited("move", ["move", str(n - 1), "0"], [pages[-1]] + pages[:-1]),
                        edited("insert", ["insert", "1", image, "--delay", "60"],
                               pages[:1] + [(picture, 60)] + pages[1:])]
        for result in results:
            if result:
                yield result

    def check(self, source, name):
        # Sources the module or Pillow cannot read give nothing to compare with.
        try:
            animation = Animation(source)
        except Exception:
            self.unreadable.append(name + " (Pillow)")
            return
        if run(self.fmtplug, "-q", "info", source).returncode not in (0, 3):
            self.unreadable.append(name + " (the module)")
            return
        compare = os.path.basename(source) not in NOT_COMPARED
        refused = readers_fail(source)  # a reader that refuses the source is not asked again
        for label, path, want, loop in self.outputs(source, name, animation):
            self.checked += 1
            what = "%s %s" % (name, label)
            failed = readers_fail(path) - refused
            if failed:
                self.fault("%s: not read by %s" % (what, ", ".join(sorted(failed))))
                continue
            got = Animation(path)
            if len(got.pages) != len(want):
                self.fault("%s: %d pages, not %d" % (what, len(got.pages), len(want)))
                continue
            # A PNG of one page is no animation: it holds neither delay nor loop count.
            timed = label != "via APNG" or len(want) > 1
            if compare and timed and got.loop != loop:
                self.fault("%s: loop %s, not %s" % (what, got.loop, loop))
            magick = None
            for i, ((picture, delay), page, written) in enumerate(zip(want, got.pages, got.delays)):
                if timed and written != delay:
                    self.fault("%s: page %d delay %d, not %d" % (what, i, written, delay))
                if not compare or same_picture(picture, page, animation.background):
                    continue
                # Pillow and ImageMagick differ on some disposals and backgrounds: the page must
                # then compose as the source does in ImageMagick.
                if magick is None:
                    magick = (self.magick_source(source, animation, label), magick_pages(path, got.size))
                sources, written_pages = magick
                if sources and written_pages and i < len(written_pages) and \
                        same_picture(sources[i], written_pages[i], animation.background):
                    self.magick_only += 1
                    continue
                self.fault("%s: page %d shows another picture" % (what, i))

    def magick_source(self, source, animation, label):
        """ImageMagick's pages of the source in the order the edit gives them."""
        pages = magick_pages(source, animation.size)
        if pages is None or len(pages) != len(animation.pages):
            return None
        n = len(pages)
        if label == "delete":
            return pages[:n // 2] + pages[n // 2 + 1:]
        if label == "move":
            return [pages[-1]] + pages[:-1]
        if label == "insert":
            return pages[:1] + [self.insert_image(animation.size)[1]] + pages[1:]
        return pages


def file_size(path):
    return os.path.getsize(path)


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    fmtplug, corpus, scratch = sys.argv[1:4]
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    matrix = Matrix(fmtplug, scratch)
    sources = 0
    for folder in ("gif", "gif-suite"):
        directory = os.path.join(corpus, folder)
        for entry in sorted(os.listdir(directory)):
            if entry.endswith(".gif"):
                matrix.check(os.path.join(directory, entry), "%s_%s" % (folder, entry[:-4]))
                sources += 1
    made = make_animations(scratch)
    for name, path in sorted(made.items()):
        matrix.check(path, "made_" + name)
        sources += 1
        if "_" not in name:
            continue
        for label, limit in (("delete", 1.15), ("move", 1.25)):
            edited = os.path.join(scratch, "made_%s_%s.gif" % (name, label))
            if not os.path.exists(edited):
                continue
            ratio = file_size(edited) / file_size(path)
            if "--sizes" in sys.argv:
                print("%s %s: %.2f" % (name, label, ratio))
            if ratio > limit:
                matrix.fault("%s %s: %.2f x the size, above %.2f" % (name, label, ratio, limit))
    if matrix.unreadable:
        print("sources not read:", ", ".join(matrix.unreadable))
    for fault in matrix.faults:
        print("FAULT:", fault)
    print("%d sources, %d files written and checked (%d pages only as ImageMagick composes them), %d faults"
          % (sources, matrix.checked, matrix.magick_only, len(matrix.faults)))
    sys.exit(1 if matrix.faults else 0)


if __name__ == "__main__":
    main()
