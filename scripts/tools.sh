#!/usr/bin/env bash
# Installs the tools that the cross builds and their tests need: Debian
# packages at the version the archive serves (the versions used are printed),
# and Node.js builds from the npm registry, pinned by their integrity hash in
# scripts/targets.json. What is already present is left alone, so the script
# can run before every build.
#
#   scripts/tools.sh host               GoogleTest, CMake, a C++ compiler, and GNU parallel
#                                       for the sharding test (npm test)
#   scripts/tools.sh <target>           a target of scripts/targets.json (linux-arm64,
#                                       linux-arm, linux-s390x, win32-x64): its cross compiler,
#                                       its emulator and its Node.js
#   scripts/tools.sh wasm               clang 14, wasm-ld, wasi-libc, libc++ for wasm32, and
#                                       GoogleTest's sources for the WASI build of the C++ tests
#   scripts/tools.sh chromium           headless Chromium for the browser test
#   scripts/tools.sh node-dir <target>  prints where that target's node executable is
#   scripts/tools.sh runtime <name>     a runtime of scripts/runtimes.json (node20, node22,
#                                       node24, node26, bun, deno): prints its executable
#
# The Node.js builds are unpacked under $GLYPH_CODEC_TOOLS (default
# ~/.cache/glyph-codec-tools), never installed: npm refuses them on a machine
# of another platform. The Wine prefix of the Windows runs lives there too.
set -euo pipefail

fail() { echo "scripts/tools.sh: $*" >&2; exit 1; }

root=$(cd "$(dirname "$0")/.." && pwd)
tools=${GLYPH_CODEC_TOOLS:-$HOME/.cache/glyph-codec-tools}

targets=$root/scripts/targets.json
runtimes=$root/scripts/runtimes.json

# Fails in one line unless scripts/targets.json has the target.
known_target() {
  node -e 'process.exit(require(process.argv[1])[process.argv[2]] ? 0 : 3)' "$targets" "$1" ||
    fail "no target is named $1 in scripts/targets.json (known: $(node -p 'Object.keys(require(process.argv[1])).join(", ")' "$targets"))"
}

# One field of a target in scripts/targets.json, empty when it has none.
target_field() {
  node -e '
    const [file, target, field] = process.argv.slice(1);
    const value = field.split(".").reduce((v, k) => (v == null ? v : v[k]), require(file)[target]);
    if (value != null) console.log(Array.isArray(value) ? value.join(" ") : value);
  ' "$targets" "$1" "$2"
}

# Debian packages that matter by name only: the archive's version is taken,
# and printed. (clang 14 is the one version that matters, and it is in the
# package names.)
APT_HOST=(googletest cmake g++ make parallel)
APT_WASM=(clang-14 lld-14 wasi-libc libc++-14-dev-wasm32 libc++abi-14-dev-wasm32
          libclang-rt-14-dev-wasm32 googletest)
APT_CHROMIUM=(chromium)

installed_version() {
  local status
  status=$(dpkg-query -W -f='${db:Status-Abbrev}|${Version}' "$1" 2>/dev/null || true)
  [ "${status%%|*}" = "ii " ] && echo "${status#*|}"
}

apt_install() {
  local missing=() name used=()
  command -v dpkg-query >/dev/null || fail "not a Debian system: install ${*} by hand"
  for name in "$@"; do
    [ -n "$(installed_version "$name")" ] || missing+=("$name")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    [ "$(id -u)" -eq 0 ] || fail "${missing[*]} not installed, and installing needs root: apt-get install ${missing[*]}"
    echo "scripts/tools.sh: installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    local apt=(apt-get -o DPkg::Lock::Timeout=900 -q)
    if ! "${apt[@]}" install -y --no-install-recommends "${missing[@]}" >/dev/null; then
      # A fresh machine has no package lists yet.
      "${apt[@]}" update >/dev/null
      "${apt[@]}" install -y --no-install-recommends "${missing[@]}" >/dev/null ||
        fail "could not install ${missing[*]}"
    fi
  fi
  for name in "$@"; do used+=("$name $(installed_version "$name")"); done
  local IFS=,
  echo "scripts/tools.sh: using ${used[*]}" | sed 's/,/, /g'
}

# Unpacks an npm package pinned by its integrity hash under
# $tools/<package>-<version>/ (a scope's slash made a dash) and prints that
# directory.
work=
trap '[ -z "$work" ] || rm -rf "$work"' EXIT
unpack_pinned() {
  local name=$1 version=$2 integrity=$3
  local base=${name#@}
  local dir=$tools/${base//\//-}-$version
  if [ ! -f "$dir/.complete" ]; then
    mkdir -p "$tools"
    work=$(mktemp -d "$tools/.partial-XXXXXX")
    # npm hands its own settings to lifecycle scripts (npm pack
    # --pack-destination elsewhere, for one): this pack is ours, into $work.
    (cd "$work" && env -u npm_config_pack_destination -u npm_config_dry_run \
       npm pack --silent --pack-destination "$work" "$name@$version" >/dev/null) ||
      fail "npm pack $name@$version failed"
    local tarball got
    tarball=$(find "$work" -maxdepth 1 -name '*.tgz' | head -n 1)
    [ -n "$tarball" ] || fail "npm pack $name@$version wrote no tarball"
    got=$(node -e '
      const data = require("node:fs").readFileSync(process.argv[1]);
      console.log("sha512-" + require("node:crypto").createHash("sha512").update(data).digest("base64"));
    ' "$tarball")
    [ "$got" = "$integrity" ] ||
      fail "$name@$version does not match its pinned integrity hash (got $got)"
    tar -xzf "$tarball" -C "$work" || fail "cannot unpack $tarball"
    rm -rf "$dir"
    mv "$work/package" "$dir"
    touch "$dir/.complete"
    rm -rf "$work"
    work=
  fi
  echo "$dir"
}

# Unpacks a target's Node.js build and prints the directory that holds the
# executable.
node_from_npm() {
  local target=$1 name version integrity
  known_target "$target"
  name=$(target_field "$target" node.package)
  version=$(target_field "$target" node.version)
  integrity=$(target_field "$target" node.integrity)
  [ -n "$name" ] && [ -n "$version" ] && [ -n "$integrity" ] ||
    fail "$target has no Node.js build with an integrity hash in scripts/targets.json"
  echo "$(unpack_pinned "$name" "$version" "$integrity")/bin"
}

# Unpacks a runtime of scripts/runtimes.json and prints its executable.
runtime_from_npm() {
  local fields dir
  fields=$(node -e '
    const r = require(process.argv[1])[process.argv[2]];
    if (!r) process.exit(3);
    console.log([r.package, r.version, r.integrity, r.bin].join(" "));
  ' "$runtimes" "$1") ||
    fail "no runtime is named $1 in scripts/runtimes.json (known: $(node -p 'Object.keys(require(process.argv[1])).join(", ")' "$runtimes"))"
  read -r name version integrity bin <<<"$fields"
  dir=$(unpack_pinned "$name" "$version" "$integrity")
  chmod +x "$dir/$bin"
  echo "$dir/$bin"
}

case ${1:-} in
  host) apt_install "${APT_HOST[@]}" ;;
  wasm) apt_install "${APT_WASM[@]}" ;;
  chromium) apt_install "${APT_CHROMIUM[@]}" ;;
  node-dir) node_from_npm "${2:?which target}" ;;
  runtime) runtime_from_npm "${2:?which runtime}" ;;
  # The names of earlier releases of this script.
  arm64) exec bash "$0" linux-arm64 ;;
  win32) exec bash "$0" win32-x64 ;;
  '' | -*) fail "usage: scripts/tools.sh host|wasm|chromium|<target>|node-dir <target>|runtime <name>" ;;
  *)
    known_target "$1"
    read -r -a packages <<<"$(target_field "$1" apt)"
    apt_install "${packages[@]}"
    node_from_npm "$1" >/dev/null
    ;;
esac
