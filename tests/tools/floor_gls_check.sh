#!/usr/bin/env bash
# The GLS floor fits what the run fits: the sum over the six intervals of its
# model-error variances, as 32-bit reals, equals the one of the estimate with
# each interval's own variables on the same site, and its state file is
# refused when it is a link, a FIFO, cut short or another file.
#   floor_gls_check.sh FLOOR_GLS KELVOR DATA_DIR
set -eu
floor=$1 kelvor=$2 data=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$data"/* "$work"/
cd "$work"
"$floor" --prepare state.bin 43 41 10 102 18 45 842 4.1 6.8 50 2
got=$("$floor" state.bin | cut -d' ' -f2)
want=$(XDG_CACHE_HOME="$work/cache" "$kelvor" estimate --id T --lat 43:41:10 --lon -102:18:45 --area 842 --shape 4.1 \
         --slope 6.8 --stations 50 --criterion 2 --data . --variables stepwise --format json |
       python3 -c '
import json, struct, sys
s = 0.0
for iv in json.load(sys.stdin)["intervals"]:
    s += struct.unpack("f", struct.pack("f", iv["gamma2"]))[0]
print("%.9g" % s)')
[ "$got" = "$want" ] || { echo "floor_gls fits gamma2 sum $got, the estimate $want"; exit 1; }

ln -s state.bin link.bin
mkfifo fifo.bin
head -c 1000 state.bin > cut.bin
cp state.bin long.bin && echo x >> long.bin
for bad in link.bin fifo.bin cut.bin long.bin mv664.dat; do
  status=0
  timeout 10 "$floor" "$bad" > /dev/null 2>&1 || status=$?
  [ "$status" = 1 ] || { echo "floor_gls on $bad: exit status $status, not a refusal"; exit 1; }
done
if "$floor" --prepare state.bin 43 41 10 102 18 45 842 4.1 6.8 50 2 2> /dev/null; then
  echo "floor_gls --prepare wrote over an existing state"; exit 1
fi
echo "floor_gls: gamma2 sum $got as the estimate's; bad states refused"
