#!/bin/sh
# ImageMagick through the delegate file and a netpbm pipeline, each once: the pixels that reach
# ImageMagick are the module's, what fmtpng: writes the module reads back as ImageMagick gave it,
# and a pamscale pipeline from fmtplug decode makes the PNG netpbm says it should.
# Usage: pipelines_test.sh FMTPLUG DELEGATE-DIR IMAGE SCRATCH
set -eu
fmtplug=$1 delegates=$2 image=$3 scratch=$4
rm -rf "$scratch" && mkdir -p "$scratch/bin"
ln -s "$fmtplug" "$scratch/bin/fmtplug"
export PATH="$scratch/bin:$PATH" MAGICK_CONFIGURE_PATH="$delegates"
fail() { echo "FAILED: $*" >&2; exit 1; }

# Reading: ImageMagick's pixels of fmtplug:IMAGE are those fmtplug decodes.
convert "fmtplug:$image" -depth 8 "rgb:$scratch/magick.rgb"
fmtplug -q decode "$image" "$scratch/module.ppm"
convert "$scratch/module.ppm" -depth 8 "rgb:$scratch/module.rgb"
cmp -s "$scratch/magick.rgb" "$scratch/module.rgb" || fail "fmtplug:$image reaches ImageMagick with other pixels"

# Writing: fmtpng:OUT is written by the module, with ImageMagick's pixels.
# -depth 8: ImageMagick hands the delegate 8-bit samples, as it writes them to rgb: below.
convert "fmtplug:$image" -resize 50% -depth 8 "fmtpng:$scratch/half.png"
convert "fmtplug:$image" -resize 50% -depth 8 "rgb:$scratch/half.rgb"
fmtplug -q decode "$scratch/half.png" "$scratch/half.ppm"
convert "$scratch/half.ppm" -depth 8 "rgb:$scratch/half-back.rgb"
cmp -s "$scratch/half.rgb" "$scratch/half-back.rgb" || fail "fmtpng: did not keep ImageMagick's pixels"
fmtplug info "$scratch/half.png" > /dev/null || fail "fmtpng: wrote no PNG the module reads"

# netpbm: fmtplug decode IMAGE - | pamscale | pnmtopng, its pixels those pamscale made.
fmtplug -q decode "$image" - | pamscale 0.5 > "$scratch/scaled.ppm"
fmtplug -q decode "$image" - | pamscale 0.5 | pnmtopng > "$scratch/scaled.png"
pngtopnm "$scratch/scaled.png" | cmp -s - "$scratch/scaled.ppm" || fail "the netpbm pipeline changed the pixels"
fmtplug -q decode "$scratch/scaled.png" "$scratch/scaled-back.ppm"
cmp -s "$scratch/scaled.ppm" "$scratch/scaled-back.ppm" || fail "the module reads netpbm's PNG otherwise"
echo "ImageMagick delegates and the netpbm pipeline: pixels kept at every step"
