#!/bin/sh
# The wheel installed into a fresh virtual environment (system site packages for numpy, Pillow and
# Dask, which come from Debian), and the suite run there against the installed package alone.
# Usage: wheel_in_venv.sh PYTHON WHEEL-DIR VENV TESTS
set -eu
python=$1 wheels=$2 venv=$3 tests=$4
rm -rf "$venv"
"$python" -m venv --system-site-packages "$venv"
"$venv/bin/pip" install --quiet --no-index --no-deps "$wheels"/fmtplug-*.whl
cd "$venv"
unset PYTHONPATH FMTPLUG_MODULE FMTPLUG_SHIM
where=$("$venv/bin/python" -c 'import fmtplug; print(fmtplug.module_path())')
case "$where" in
  "$venv"/*) echo "module from the wheel: $where" ;;
  *) echo "the installed package loaded the module from $where, not from the wheel" >&2; exit 1 ;;
esac
exec "$venv/bin/python" -m pytest -q -p no:cacheprovider "$tests"
