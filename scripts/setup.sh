#!/usr/bin/env bash
# Installs what the project needs on Debian 12 (as root), skipping what is
# already present. Safe to run any number of times.
set -euo pipefail
cd "$(dirname "$0")/.."

PKGS=(
  build-essential cmake ninja-build pkg-config lld
  libboost-json1.81-dev libboost-url1.81-dev libutf8proc-dev libfmt-dev libpng-dev
  libattr1-dev libacl1-dev libglib2.0-dev libwebkitgtk-6.0-dev libgl1-mesa-dri
  libxtst-dev xvfb xauth xclip fonts-nanum
  libgtest-dev libgmock-dev
  chromium
  util-linux fd-find
)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node.js may come from elsewhere with its own npm; Debian's npm would
# conflict with that, so only ask for what has no command yet.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi

# The end-to-end tests drive Debian's chromium through playwright-core.
if [ ! -d node_modules/playwright-core ]; then
  npm install --no-audit --no-fund --silent >&2
fi
