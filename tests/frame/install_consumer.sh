#!/bin/sh
# Installs the build into a scratch prefix, then builds and runs a host against it, found once
# through the CMake package and once through pkg-config; the pkg-config paths are the prefix's own,
# and the installed fmtplug finds its module and has its man page without being told anything.
set -eu
build=$1 source=$2 libdir=$3 toolchain=${4:-}
mkdir -p "$build/tmp"
scratch=$(mktemp -d "$build/tmp/install-consumer.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
set -- -S "$source/consumer" -B "$scratch/consumer" -DCMAKE_PREFIX_PATH="$scratch/prefix"
[ -n "$toolchain" ] && set -- "$@" -DCMAKE_TOOLCHAIN_FILE="$toolchain"
cmake "$@" >/dev/null
cmake --build "$scratch/consumer" >/dev/null
LD_LIBRARY_PATH="$scratch/prefix/$libdir" "$scratch/consumer/consumer"
pc() { PKG_CONFIG_PATH="$scratch/prefix/$libdir/pkgconfig" pkg-config "$@" fmtplug; }
expect() { [ "$1" = "$2" ] || { echo "expected '$2', got '$1'" >&2; exit 1; }; }
expect "$(pc --variable=libdir)" "$scratch/prefix/$libdir"
expect "$(pc --variable=includedir)" "$scratch/prefix/include"
expect "$(pc --cflags --libs | sed 's/ *$//')" "-I$scratch/prefix/include -L$scratch/prefix/$libdir -lfmtplug"
${CC:-cc} $( [ -n "$toolchain" ] && echo -m32 ) "$source/consumer/main.c" $(pc --cflags --libs) -o "$scratch/pc-consumer"
LD_LIBRARY_PATH="$scratch/prefix/$libdir" "$scratch/pc-consumer"
env -u FMTPLUG_MODULE -u LD_LIBRARY_PATH "$scratch/prefix/bin/fmtplug" --version | grep -qF "module $scratch/prefix/bin/../$libdir/libfmtplug.so.1:"
env -u FMTPLUG_MODULE -u LD_LIBRARY_PATH "$scratch/prefix/bin/fmtplug" formats >/dev/null
test -f "$scratch/prefix/share/man/man1/fmtplug.1"
