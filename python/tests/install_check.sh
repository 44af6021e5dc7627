#!/bin/sh
# Installs the Python package of a build into a scratch prefix and runs the
# example script and the README's example on the installed copy alone.
#   sh install_check.sh BUILD PREFIX PACKAGE_DIR PYTHON EXAMPLE README
set -eu
build=$1 prefix=$2 package_dir=$3 python=$4 example=$5 readme=$6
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
# The README's block that starts with "import kelvor", run from the clone's
# root as the README says.
awk '/^    import kelvor/ {on = 1} on && /^[^ ]/ {exit} on {print substr($0, 5)}' "$readme" > readme_example.py
grep -q 'kelvor.batch' readme_example.py
(cd "$(dirname "$readme")" && PYTHONPATH="$prefix/$package_dir" "$python" \
   "$prefix/run/readme_example.py" >/dev/null)
echo "installed package in $prefix/$package_dir: import, bundled data and example work"
