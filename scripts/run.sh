#!/usr/bin/env bash
# Sets up, builds and starts the file manager.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
bash data/install-desktop.sh || echo "run: desktop entry not installed" >&2
exec ./build/vostrel "$@"
