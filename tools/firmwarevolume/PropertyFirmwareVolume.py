#!/usr/bin/env python3
"""A property of the firmware-volume tool's reader: a single bit flipped in
any header of the code image is either refused with the tool's own error or
leaves an image that lists exactly as the original does. Never another
exception, never a different listing.

Two spaces are flipped: the image's own headers (outer volumes, their files,
the LZMA section and the LZMA header), read through the whole reader; and the
headers inside the decompressed stream (its sections, the inner volumes,
their files and every file's sections), read from the stream as the reader
does after decompressing it, so that no example pays for recompression."""
import argparse
import os
import struct
import sys

from hypothesis import HealthCheck, given, settings, strategies as st

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import FirmwareVolume as fv  # noqa: E402


def volume_header_regions(data, base):
    header_length = struct.unpack_from("<H", data, 48)[0]
    regions = [(base, header_length)]
    ext_offset = struct.unpack_from("<H", data, 52)[0]
    if ext_offset:
        regions.append((base + ext_offset, fv.FV_EXT_HEADER_SIZE))
    return regions


def file_regions(volume, base, with_sections):
    regions = []
    for ffs in volume.files:
        regions.append((base + ffs.offset, len(ffs.header)))
        if with_sections and ffs.kind in fv.SECTIONED_FILE_TYPES:
            sections = fv.parse_sections(ffs.body, fv.Place("file"))
            body = base + ffs.offset + len(ffs.header)
            regions += [(body + at, len(s.header)) for s, at in zip(sections, fv.section_offsets(sections))]
    return regions


def image_regions(code):
    regions = []
    for (offset, data), volume in zip(code.volumes, [code.outer] + [fv.Volume(d, fv.Place("image", o))
                                                                    for o, d in code.volumes[1:]]):
        regions += volume_header_regions(data, offset) + file_regions(volume, offset, False)
    body = code.outer_file.offset + len(code.outer_file.header)
    regions += [(body, len(code.guided.header)), (body + len(code.guided.header), 13)]
    return regions


def stream_regions(code):
    regions = [(at, len(s.header)) for s, at in zip(code.inner_sections, fv.section_offsets(code.inner_sections))]
    for _, volume in code.inner:
        regions += volume_header_regions(volume.data, volume.place.base)
        regions += file_regions(volume, volume.place.base, True)
    return regions


def bits(regions):
    """Every bit of the regions as (byte offset, mask)."""
    return [(offset + index, 1 << bit) for offset, length in regions for index in range(length) for bit in range(8)]


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--image", required=True)
    parser.add_argument("--examples", type=int, default=300, help="flips tried in each space")
    args = parser.parse_args()
    original = open(args.image, "rb").read()
    code = fv.CodeImage(original)
    listing = fv.describe(code)
    inner_listing = fv.describe_inner(code.inner)
    image_bits, stream_bits = bits(image_regions(code)), bits(stream_regions(code))
    print("header bits: %d in the image, %d in the stream" % (len(image_bits), len(stream_bits)))
    outcomes = {"refused": 0, "same": 0}
    checks = settings(max_examples=args.examples, deadline=None, database=None, print_blob=True,
                      suppress_health_check=[HealthCheck.too_slow])

    def judge(read, expected, offset, mask):
        try:
            got = read()
        except fv.ImageError:
            outcomes["refused"] += 1
            return
        assert got == expected, "bit 0x%02X at 0x%X: accepted, and the listing changed" % (mask, offset)
        outcomes["same"] += 1

    @checks
    @given(st.sampled_from(image_bits))
    def image_flip(flip):
        offset, mask = flip
        data = bytearray(original)
        data[offset] ^= mask
        judge(lambda: fv.describe(fv.CodeImage(bytes(data))), listing, offset, mask)

    @checks
    @given(st.sampled_from(stream_bits))
    def stream_flip(flip):
        offset, mask = flip
        data = bytearray(code.stream)
        data[offset] ^= mask
        judge(lambda: fv.describe_inner(fv.parse_stream(bytes(data))[1]), inner_listing, offset, mask)

    image_flip()
    stream_flip()
    print("single-bit flips: %(refused)d refused, %(same)d listed as the original" % outcomes)
    return 0


if __name__ == "__main__":
    sys.exit(main())
