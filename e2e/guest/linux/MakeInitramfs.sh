#!/bin/sh
# Makes the initramfs of the Linux boots: /bin/busybox (static) and the
# checked-in /init, as a newc cpio archive.
#   MakeInitramfs.sh INIT OUT
set -eu
INIT=$1
OUT=$2
BUSYBOX=/bin/busybox
if [ ! -x "$BUSYBOX" ]; then
  echo "MakeInitramfs.sh: $BUSYBOX is missing (make setup installs busybox-static)" >&2
  exit 1
fi
if ! command -v cpio >/dev/null; then
  echo "MakeInitramfs.sh: cpio is missing (make setup installs it)" >&2
  exit 1
fi
ROOT=$(mktemp -d)
trap 'rm -rf "$ROOT"' EXIT
mkdir -p "$ROOT/bin" "$ROOT/dev" "$ROOT/proc" "$ROOT/sys"
cp "$BUSYBOX" "$ROOT/bin/busybox"
cp "$INIT" "$ROOT/init"
chmod 755 "$ROOT/init" "$ROOT/bin/busybox"
(cd "$ROOT" && find . | LC_ALL=C sort | cpio --quiet -o -H newc -R 0:0) > "$OUT.tmp"
mv "$OUT.tmp" "$OUT"
