#!/bin/sh
# Installs the Python package of a build into a scratch prefix and runs the
# example on the installed copy alone, from a folder outside the source tree.
#   sh install_check.sh BUILD PREFIX PACKAGE_DIR PYTHON EXAMPLE
set -eu
build=$1 prefix=$2 package_dir=$3 python=$4 example=$5
rm -rf "$prefix"
cmake --install "$build" --component python --prefix "$prefix" >/dev/null
mkdir -p "$prefix/run"
cd "$prefix/run"
PYTHONPATH="$prefix/$package_dir" MPLBACKEND=Agg "$python" -c '
import kelvor, sys
assert kelvor.__file__.startswith(sys.argv[1]), kelvor.__file__
assert kelvor.bundled_data_path().startswith(sys.argv[1]), kelvor.bundled_data_path()
' "$prefix"
PYTHONPATH="$prefix/$package_dir" MPLBACKEND=Agg "$python" "$example" --plot curve.png >/dev/null
echo "installed package in $prefix/$package_dir: import, bundled data and example work"
