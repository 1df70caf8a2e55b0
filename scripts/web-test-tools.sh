#!/usr/bin/env bash
# Installs puppeteer-core with npm into build-web/npm for the page's browser
# test. It drives the chromium found on the PATH and downloads no browser.
set -euo pipefail
cd "$(dirname "$0")/.."
version=24.40.0  # still runs on the node 18 of Debian 12
dir=build-web/npm
if [ -f "$dir/node_modules/puppeteer-core/package.json" ] &&
  grep -q "\"version\": \"$version\"" "$dir/node_modules/puppeteer-core/package.json"; then
  exit 0
fi
command -v npm >/dev/null || { echo "web-test-tools.sh: npm not found" >&2; exit 1; }
mkdir -p "$dir"
[ -f "$dir/package.json" ] || echo '{ "private": true }' > "$dir/package.json"
(cd "$dir" && npm install --no-audit --no-fund --ignore-scripts --no-save "puppeteer-core@$version")
