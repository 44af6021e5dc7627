#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the checks need, when
# they are missing (headless Chromium renders the HTML report in the browser
# check). Safe to run again.
set -eu
packages="cmake g++ make libgtest-dev libgmock-dev libbenchmark-dev valgrind clang libclang-rt-14-dev libcli11-dev nlohmann-json3-dev libxml2-utils python3 strace chromium"
# The GIS formats (GDAL/OGR with PROJ) and the tools and modules their tests read layers back with.
packages="$packages libgdal-dev gdal-bin python3-gdal python3-fiona python3-geopandas"
# The Python package: its build (pybind11 for Debian's python3) and its tests.
packages="$packages python3-dev pybind11-dev python3-pybind11 python3-numpy python3-pandas python3-pytest python3-dask python3-distributed python3-matplotlib"
# The web service (kelvor serve): its HTTP library, the map library its page
# loads, and its tests (Selenium with Chromium's driver, the OpenAPI checks).
packages="$packages pkg-config libcpp-httplib-dev libjs-leaflet python3-selenium chromium-driver python3-jsonschema"
# The R package: its build (Rcpp) and its tests (testthat, jsonlite; sf and
# metafor for the point layers and the peer refit).
packages="$packages r-base-dev r-cran-rcpp r-cran-testthat r-cran-jsonlite r-cran-sf r-cran-metafor"
missing=""
for p in $packages; do
  dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"
done
if [ -n "$missing" ]; then
  echo "installing:$missing"
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq $missing
fi
