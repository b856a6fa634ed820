#!/bin/sh
# Makes the initramfs of the Linux boots: /bin/busybox (static) and the
# checked-in /init, the statically linked breadcrumb reader and the boots'
# Guid.xref, as a newc cpio archive.
#   MakeInitramfs.sh INIT TBCRUMBS GUID_XREF OUT
set -eu
INIT=$1
TBCRUMBS=$2
GUID_XREF=$3
OUT=$4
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
cp "$TBCRUMBS" "$ROOT/bin/tbcrumbs"
cp "$GUID_XREF" "$ROOT/Guid.xref"
chmod 755 "$ROOT/init" "$ROOT/bin/busybox" "$ROOT/bin/tbcrumbs"
(cd "$ROOT" && find . | LC_ALL=C sort | cpio --quiet -o -H newc -R 0:0) > "$OUT.tmp"
mv "$OUT.tmp" "$OUT"
