#!/usr/bin/env bash
# The firmware kit, as the project installs its other tools: Debian's edk2
# source package of the version the installed ovmf package was built from,
# unpacked into a cache folder outside the tree, its BaseTools built, and a
# plain build of OVMF's X64 platform kept, so that a platform build with our
# package rebuilds only what it changes.
#
#   SetupKit.sh CACHE FLAGS-FILE   into CACHE/edk2-VERSION/{src,platform};
#                                  FLAGS-FILE: the platform build's -D defines,
#                                  one a line (e2e/kit/OvmfBuildFlags.txt)
#
# Idempotent: a kit already in place (its stamp file) is left as it is.
# The deb-src entry comes from the machine's own apt sources, in a private
# apt configuration under CACHE/apt: the machine's apt setup is not touched.
set -euo pipefail
CACHE=$1
FLAGS_FILE=$(realpath "$2")

VERSION=$(dpkg-query -W -f='${Version}' ovmf 2>/dev/null || true)
if [ -z "$VERSION" ]; then
  echo "setup: the firmware kit follows the installed ovmf package, and ovmf is not installed" >&2
  exit 1
fi
KIT="$CACHE/edk2-$VERSION"
STAMP="$KIT/ready"
mkdir -p "$CACHE"
# Two setups at once (two checkouts, two trees) wait for each other.
exec 9>"$CACHE/.lock"
flock 9
[ -f "$STAMP" ] && exit 0

LOG="$CACHE/setup-kit.log"
echo "setup: the firmware kit, edk2 $VERSION, into $KIT (log: $LOG; once per machine, a few minutes)"
fail() {
  tail -n 30 "$LOG" >&2
  echo "setup: $1; the whole log is $LOG" >&2
  exit 1
}
: >"$LOG"

# A private apt configuration with a deb-src twin of every deb entry of the
# machine's sources (one-line and deb822 forms).
APT="$CACHE/apt"
rm -rf "$APT"
mkdir -p "$APT/sources.list.d" "$APT/lists/partial" "$APT/cache/archives/partial"
if [ -f /etc/apt/sources.list ]; then
  sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' /etc/apt/sources.list >"$APT/sources.list"
else
  : >"$APT/sources.list"
fi
for SOURCES in /etc/apt/sources.list.d/*.sources; do
  [ -f "$SOURCES" ] || continue
  sed 's/^Types:.*$/Types: deb-src/' "$SOURCES" >"$APT/sources.list.d/$(basename "$SOURCES")"
done
for LIST in /etc/apt/sources.list.d/*.list; do
  [ -f "$LIST" ] || continue
  sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$LIST" >"$APT/sources.list.d/$(basename "$LIST")"
done
APT_OPTIONS=(-o "Dir::Etc::SourceList=$APT/sources.list" -o "Dir::Etc::SourceParts=$APT/sources.list.d"
             -o "Dir::State::Lists=$APT/lists" -o "Dir::Cache=$APT/cache" -o "APT::Sandbox::User=root")
apt-get "${APT_OPTIONS[@]}" update >>"$LOG" 2>&1 || fail "apt-get update of the deb-src entries failed"

rm -rf "$KIT"
mkdir -p "$KIT/download"
(cd "$KIT/download" && apt-get "${APT_OPTIONS[@]}" source --download-only "edk2=$VERSION") >>"$LOG" 2>&1 \
  || fail "apt-get source edk2=$VERSION failed"
(cd "$KIT/download" && dpkg-source -x ./*.dsc "$KIT/src") >>"$LOG" 2>&1 || fail "dpkg-source could not unpack edk2"
# dpkg-source leaves a copy of the upstream tarball beside the tree it makes.
rm -rf "$KIT/download" "$KIT"/*.tar.* "$KIT"/*.dsc

JOBS=$(nproc)
make -C "$KIT/src/BaseTools" -j "$JOBS" >>"$LOG" 2>&1 || fail "the kit's BaseTools did not build"

# OVMF's X64 platform as the kit ships it, built once in the workspace the
# platform builds with our package use afterwards (CACHE/edk2-VERSION/platform),
# so that they redo only what the package changes.
python3 "$(dirname "$0")/../e2e/kit/KitPlatformBuild.py" --kit "$KIT/src" --flags "$FLAGS_FILE" \
        --work "$KIT/platform" --plain --jobs "$JOBS" >>"$LOG" 2>&1 || fail "the kit's OVMF build failed"
echo "$VERSION" >"$STAMP"
