#!/usr/bin/env bash
# Installs everything the build, the tests and the benchmarks need on a fresh Debian machine:
# system packages with apt-get (only when missing) and the Python side with pip.
# Usage: scripts/setup.sh [--bench]
set -euo pipefail

packages=(g++ cmake ninja-build pkg-config libre2-dev libdeflate-dev rapidjson-dev
          libtsl-ordered-map-dev libgtest-dev wabt)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
fi

PYTHON=${PYTHON:-python3}
pip_install() { "$PYTHON" -m pip install -q --disable-pip-version-check "$@"; }
need_py() { "$PYTHON" -c "import $1" >/dev/null 2>&1; }
need_py scikit_build_core || pip_install "scikit-build-core>=0.8"
need_py pytest || pip_install pytest
need_py hypothesis || pip_install hypothesis
if [ "${1:-}" = "--bench" ]; then
  need_py orjson || pip_install orjson
  need_py yaml || pip_install PyYAML
  need_py msgpack || pip_install msgpack
fi
