#!/usr/bin/env python3
"""Writes the canvas packages of testdata/packages and cases.json, which says
what the desktop reader answers for each. The zip records are built by hand,
so that a package can be broken in exactly one way. Big declared sizes stand
over short bodies: no file here is larger than about a megabyte.

Run from anywhere: python3 testdata/packages/generate.py
"""

import json
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
T = "2026-01-02T03:04:05.678Z"
GIB = 1 << 30
MIB = 1 << 20
NOT_A_PACKAGE = "画布文件不是有效的苇匣压缩包："
UNSAFE = "画布包含不安全或重复的文件路径"
UNSUPPORTED = "画布文件格式或版本不受支持"
SIZE_MISMATCH = "画布素材大小不一致"
UNPARSABLE = "画布描述无法解析："


def deflate(data, level=9):
    c = zlib.compressobj(level, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


def deflate_zeros(count):
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    piece = bytes(MIB)
    out = [c.compress(piece) for _ in range(count // MIB)]
    return b"".join(out) + c.flush()


class Entry:
    def __init__(self, name, data=b"", method=0, **kw):
        self.name = name.encode("utf-8") if isinstance(name, str) else name
        self.data = data  # the uncompressed content
        self.method = method
        self.body = kw.get("body")  # bytes as stored; default from data and method
        if self.body is None:
            self.body = deflate(data) if method == 8 else data
        self.crc = kw.get("crc", zlib.crc32(data) & 0xFFFFFFFF)
        self.size = kw.get("size", len(data))
        self.csize = kw.get("csize", len(self.body))
        self.flags = kw.get("flags", 0x0800)
        self.made_by = kw.get("made_by", 0x032D)
        self.attributes = kw.get("attributes", 0o100644 << 16)
        self.local_name = kw.get("local_name", self.name)
        if isinstance(self.local_name, str):
            self.local_name = self.local_name.encode("utf-8")
        self.local_method = kw.get("local_method", method)
        self.descriptor = kw.get("descriptor", False)
        self.offset_of = kw.get("offset_of")  # index of the entry whose local header this one names
        self.offset = 0
        self.without_zip64_extra = kw.get("without_zip64_extra", False)


def zip64_extra(values):
    body = b"".join(struct.pack("<Q", v) for v in values)
    return struct.pack("<HH", 1, len(body)) + body


def build(entries, end=None, force_zip64_end=False, tail=b""):
    """end: overrides of the end record's fields."""
    out = bytearray()
    for e in entries:
        if e.offset_of is not None:
            e.offset = entries[e.offset_of].offset
            continue
        e.offset = len(out)
        wide = e.size >= 0xFFFFFFFF or e.csize >= 0xFFFFFFFF
        extra = zip64_extra([e.size, e.csize]) if wide else b""
        crc, csize, size = (0, 0, 0) if e.descriptor else (e.crc, e.csize, e.size)
        if wide:
            csize = size = 0xFFFFFFFF
        out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 45 if wide else 20, e.flags, e.local_method, 0, 0x21,
                           crc, csize, size, len(e.local_name), len(extra))
        out += e.local_name + extra + e.body
        if e.descriptor:
            out += struct.pack("<IIII", 0x08074B50, e.crc, e.csize, e.size)
    directory_offset = len(out)
    for e in entries:
        wide_size = e.size >= 0xFFFFFFFF or e.csize >= 0xFFFFFFFF
        wide_offset = e.offset >= 0xFFFFFFFF
        values = ([e.size, e.csize] if wide_size else []) + ([e.offset] if wide_offset else [])
        extra = zip64_extra(values) if values and not e.without_zip64_extra else b""
        out += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, e.made_by, 45 if values else 20, e.flags, e.method,
                           0, 0x21, e.crc, 0xFFFFFFFF if wide_size else e.csize,
                           0xFFFFFFFF if wide_size else e.size, len(e.name), len(extra), 0, 0, 0, e.attributes,
                           0xFFFFFFFF if wide_offset else e.offset)
        out += e.name + extra
    directory_size = len(out) - directory_offset
    fields = {"disk": 0, "directory_disk": 0, "disk_entries": len(entries), "entries": len(entries),
              "directory_size": directory_size, "directory_offset": directory_offset}
    fields.update(end or {})
    if force_zip64_end:
        zip64_offset = len(out)
        out += struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 0x032D, 45, fields["disk"], fields["directory_disk"],
                           fields["disk_entries"], fields["entries"], fields["directory_size"],
                           fields["directory_offset"])
        out += struct.pack("<IIQI", 0x07064B50, 0, zip64_offset, 1)
        fields = dict(fields, disk_entries=0xFFFF, entries=0xFFFF, directory_size=0xFFFFFFFF,
                      directory_offset=0xFFFFFFFF)
    out += struct.pack("<IHHHHIIH", 0x06054B50, fields["disk"], fields["directory_disk"], fields["disk_entries"],
                       fields["entries"], fields["directory_size"], fields["directory_offset"], 0)
    return bytes(out) + tail


def canvas(items):
    return {"id": "p1", "name": "Board", "createdAt": T, "updatedAt": T,
            "viewport": {"x": 0, "y": 0, "zoom": 1}, "items": items}


def picture(item_id, asset_id, kind="image"):
    return {"id": item_id, "type": kind, "title": "Item", "createdAt": T, "x": 0, "y": 0, "width": 10,
            "height": 10, "assetId": asset_id, "groupId": "g1"}


def note(item_id):
    return {"id": item_id, "type": "text", "title": "Note", "createdAt": T, "x": 0, "y": 0, "width": 10,
            "height": 10, "content": "hello"}


def manifest(project, fmt="plumweft-canvas", version=2, compact=False, **extra):
    value = {"format": fmt, "version": version, "project": project, **extra}
    if compact:
        return json.dumps(value, ensure_ascii=False, separators=(",", ":")).encode("utf-8")
    return json.dumps(value, ensure_ascii=False, indent=2, sort_keys=True).encode("utf-8")


def media(name, data):
    return Entry("assets/" + name, data)


PNG = b"\x89PNG\r\n\x1a\n" + bytes(range(64))
MP4 = bytes(range(256)) * 4
ONE = canvas([picture("i1", "a.png")])
THREE = canvas([picture("i1", "a.png"), picture("i2", "b.png"), picture("i3", "c.png")])

cases = []


def case(file_name, about, entries_or_bytes, desktop=None, match="exact", media_count=0, **build_args):
    data = entries_or_bytes if isinstance(entries_or_bytes, bytes) else build(entries_or_bytes, **build_args)
    with open(os.path.join(HERE, file_name), "wb") as f:
        f.write(data)
    record = {"file": file_name, "about": about, "desktop": desktop}
    if desktop is None:
        record["media"] = media_count
    elif match != "exact":
        record["match"] = match
    cases.append(record)


def main():
    for name in os.listdir(HERE):
        if name.endswith(".pweft"):
            os.remove(os.path.join(HERE, name))

    good = [Entry("project.json", manifest(ONE)), media("a.png", PNG)]

    # The container.
    case("not-a-zip.pweft", "text that is no zip", b"this is not a zip archive at all",
         NOT_A_PACKAGE + "no end of central directory record")
    case("empty-file.pweft", "a file of 0 bytes", b"", NOT_A_PACKAGE + "no end of central directory record")
    whole = build(good)
    case("truncated.pweft", "a good package cut after half its bytes", whole[: len(whole) // 2],
         NOT_A_PACKAGE + "no end of central directory record")
    case("empty-archive.pweft", "an archive without entries", [], "画布缺少 project.json")
    case("entries-huge-count.pweft", "zip64 end records declaring 2^64 - 1 entries", [Entry("project.json", manifest(canvas([])))],
         NOT_A_PACKAGE + "entry count disagrees with the directory", force_zip64_end=True,
         end={"entries": (1 << 64) - 1, "disk_entries": (1 << 64) - 1})
    case("multi-disk.pweft", "an end record on disk 1", good, NOT_A_PACKAGE + "multi-disk archives are not supported",
         end={"disk": 1, "directory_disk": 1})
    case("directory-past-end.pweft", "a directory offset past the file's end", good,
         NOT_A_PACKAGE + "central directory lies outside the file", end={"directory_offset": 1 << 20})
    case("name-twice.pweft", "project.json listed twice",
         [Entry("project.json", manifest(ONE)), Entry("project.json", manifest(ONE)), media("a.png", PNG)],
         NOT_A_PACKAGE + "duplicate entry name")
    shared = [Entry("project.json", manifest(canvas([]))), media("a.png", PNG)]
    shared.append(Entry("assets/b.png", PNG, offset_of=1))
    case("shared-local-header.pweft", "two central entries on one local header", shared,
         NOT_A_PACKAGE + "entries overlap")
    case("local-name-differs.pweft", "a local header whose name differs from its central entry",
         [Entry("project.json", manifest(ONE)), Entry("assets/a.png", PNG, local_name="assets/z.png")],
         NOT_A_PACKAGE + "local header does not match its directory entry")
    case("local-method-differs.pweft", "a local header whose method differs from its central entry",
         [Entry("project.json", manifest(ONE)), Entry("assets/a.png", PNG, local_method=8)],
         NOT_A_PACKAGE + "local header does not match its directory entry")
    bad_extra = Entry("project.json", manifest(ONE), size=0xFFFFFFFF, without_zip64_extra=True)
    case("malformed-zip64-extra.pweft", "a size marked for zip64 without its extra field",
         [bad_extra, media("a.png", PNG)], NOT_A_PACKAGE + "malformed zip64 extra field")

    # The count.
    many = [Entry("project.json", manifest(canvas([])))] + [media("%d.png" % i, b"x") for i in range(20_000)]
    case("entries-20001.pweft", "the manifest and 20,000 media no item names", many)
    case("entries-20002.pweft", "the manifest and 20,001 media", many + [media("extra.png", b"x")],
         "画布压缩包文件过多")

    # Names.
    unsafe = ["assets/", "assets/sub/a.png", "assets/.a.png", "assets/a.txt", "Assets/a.png", "../project.json",
              "/project.json", "assets\\a.png", "Project.json", "assets/a\0.png", "project.json/", "assets/a",
              "assets/" + "a" * 177 + ".png"]
    for i, name in enumerate(unsafe):
        case("unsafe-name-%02d.pweft" % (i + 1), "the entry name %r" % name,
             [Entry("project.json", manifest(ONE)), media("a.png", PNG), Entry(name, PNG)], UNSAFE)
    case("longest-asset-id.pweft", "an asset id of 180 bytes",
         [Entry("project.json", manifest(canvas([picture("i1", "a" * 176 + ".png")]))),
          media("a" * 176 + ".png", PNG)], media_count=1)
    case("symlink.pweft", "assets/a.png stored as a symbolic link",
         [Entry("project.json", manifest(ONE)), Entry("assets/a.png", b"/etc/passwd", made_by=0x0314,
                                                       attributes=0o120777 << 16)], UNSAFE)
    case("encrypted.pweft", "an entry flagged as encrypted",
         [Entry("project.json", manifest(ONE)), Entry("assets/a.png", PNG, flags=0x0801)],
         "encrypted entries are not supported")
    for method in (12, 14, 99):
        case("method-%d.pweft" % method, "compression method %d" % method,
             [Entry("project.json", manifest(ONE)), Entry("assets/a.png", PNG, method=method, body=PNG)],
             "unsupported compression method %d" % method)

    # Sizes.
    base = manifest(canvas([]), pad="")
    padded = manifest(canvas([]), pad=" " * (32 * MIB - len(base)))
    assert len(padded) == 32 * MIB
    case("manifest-32mib.pweft", "a manifest of exactly 32 MiB (deflated)", [Entry("project.json", padded, method=8)])
    case("manifest-32mib-plus-1.pweft", "a manifest declared at 32 MiB + 1 over a short body",
         [Entry("project.json", b"{}", size=32 * MIB + 1)], "画布描述过大")
    spaces = b" " * (33 * MIB)
    case("manifest-inflates-past-limit.pweft", "a manifest declaring 100 bytes that inflates past 32 MiB",
         [Entry("project.json", spaces, method=8, size=100)], "entry data longer than declared")
    case("media-8gib.pweft", "a referenced media entry declared at 8 GiB over a short body",
         [Entry("project.json", manifest(ONE)), Entry("assets/a.png", PNG, size=8 * GIB)], SIZE_MISMATCH)
    case("media-8gib-plus-1.pweft", "a media entry declared at 8 GiB + 1",
         [Entry("project.json", manifest(ONE)), Entry("assets/a.png", PNG, size=8 * GIB + 1)],
         "画布中有超过 8 GB 的素材")
    empty = manifest(canvas([]))
    case("total-16gib.pweft", "the manifest and two unreferenced media declared at 16 GiB together",
         [Entry("project.json", empty), Entry("assets/a.png", PNG, size=8 * GIB),
          Entry("assets/b.png", PNG, size=8 * GIB - len(empty))])
    case("total-16gib-plus-1.pweft", "the manifest and two media declared at 16 GiB + 1 together",
         [Entry("project.json", empty), Entry("assets/a.png", PNG, size=8 * GIB),
          Entry("assets/b.png", PNG, size=8 * GIB - len(empty) + 1)], "画布解压后超过 16 GB")
    case("bomb.pweft", "a referenced entry declaring 1 MiB that inflates to 1 GiB",
         [Entry("project.json", manifest(ONE)),
          Entry("assets/a.png", b"", method=8, size=MIB, body=deflate_zeros(GIB), crc=0)], SIZE_MISMATCH)
    case("crc-mismatch.pweft", "a referenced entry whose CRC-32 is wrong",
         [Entry("project.json", manifest(ONE)), Entry("assets/a.png", PNG, crc=(zlib.crc32(PNG) ^ 1) & 0xFFFFFFFF)],
         "素材解压失败：CRC-32 mismatch")
    case("second-of-three-truncated.pweft", "the second of three media ends before its declared size",
         [Entry("project.json", manifest(THREE)), media("a.png", PNG),
          Entry("assets/b.png", PNG[:10], method=8, size=len(PNG), crc=zlib.crc32(PNG) & 0xFFFFFFFF),
          media("c.png", PNG)], SIZE_MISMATCH)
    case("stored-shorter.pweft", "a stored media entry whose body is shorter than its size",
         [Entry("project.json", manifest(ONE)), Entry("assets/a.png", PNG, size=len(PNG) + 1)], SIZE_MISMATCH)
    case("empty-media.pweft", "a referenced media entry of 0 bytes",
         [Entry("project.json", manifest(ONE)), media("a.png", b"")], "无法导入空文件")

    # The manifest.
    def manifest_case(file_name, about, text, desktop=None, match="exact", entries=(), media_count=0):
        case(file_name, about, [Entry("project.json", text)] + list(entries), desktop, match, media_count)

    manifest_case("manifest-only.pweft", "project.json alone, a canvas without media",
                  manifest(canvas([note("n1"), note("n2")])))
    for fmt, version, verdict in [("plumweft-canvas", 2, None), ("plumweft-canvas", 3, None),
                                  ("plumweft-canvas", 4, None), ("plumweft-canvas", 1, UNSUPPORTED),
                                  ("plumweft-canvas", 5, UNSUPPORTED), ("brolt-project", 1, None),
                                  ("brolt-project", 2, None), ("brolt-project", 3, UNSUPPORTED),
                                  ("plumweft-canvas", 2.0, UNSUPPORTED), ("plumweft-canvas", "2", UNSUPPORTED),
                                  ("plumweft-canvas", -2, UNSUPPORTED), ("Plumweft-canvas", 2, UNSUPPORTED)]:
        tag = "%s-%s" % (fmt.replace("Plumweft", "capitalised-plumweft"), json.dumps(version).replace('"', "text-").replace(".", "-point-"))
        manifest_case("version-%s.pweft" % tag, "format %s with version %s" % (fmt, json.dumps(version)),
                      manifest(canvas([]), fmt, version), verdict)
    manifest_case("manifest-array.pweft", "a manifest that is a list", b"[1, 2]", UNSUPPORTED)
    manifest_case("manifest-no-format.pweft", "a manifest without format",
                  json.dumps({"version": 2, "project": canvas([])}).encode(), UNSUPPORTED)
    manifest_case("manifest-no-version.pweft", "a manifest without version",
                  json.dumps({"format": "plumweft-canvas", "project": canvas([])}).encode(), UNSUPPORTED)
    manifest_case("manifest-no-project.pweft", "a manifest without project",
                  json.dumps({"format": "plumweft-canvas", "version": 2}).encode(), "画布文件缺少内容")
    manifest_case("manifest-project-null.pweft", "a manifest whose project is null",
                  json.dumps({"format": "plumweft-canvas", "version": 2, "project": None}).encode(),
                  "数据缺少文字字段 id")
    manifest_case("manifest-extra-members.pweft", "members besides format, version and project",
                  manifest(canvas([]), note="ignored", more={"a": 1}))
    manifest_case("manifest-not-json.pweft", "a manifest that is not JSON", b"{\"format\": ", UNPARSABLE, "prefix")
    manifest_case("manifest-empty.pweft", "a manifest of 0 bytes", b"", UNPARSABLE, "prefix")
    manifest_case("manifest-not-utf8.pweft", "a manifest with a byte that is not UTF-8",
                  manifest(canvas([])).replace(b"Board", b"Bo\xffrd"), "project.json is not valid UTF-8")
    deep = b"[" * 1_000_000 + b"]" * 1_000_000
    case("manifest-deep.pweft", "a manifest nested a million levels deep",
         [Entry("project.json", deep, method=8)], UNPARSABLE, "prefix")
    manifest_case("canvas-invalid.pweft", "a canvas without a viewport",
                  manifest({k: v for k, v in canvas([]).items() if k != "viewport"}), "缺少画布位置")
    manifest_case("asset-unsafe.pweft", "an item whose asset id holds a path separator",
                  manifest(canvas([picture("i1", "../a.png")])), "素材文件标识不安全")
    manifest_case("media-missing.pweft", "an item whose media entry is missing",
                  manifest(canvas([picture("i1", "a.png"), picture("i2", "gone.png")])),
                  "画布缺少素材或格式不支持：gone.png", entries=[media("a.png", PNG)])
    manifest_case("media-unknown-extension.pweft", "an item whose asset id has no media extension",
                  manifest(canvas([picture("i1", "a.txt")])), "画布缺少素材或格式不支持：a.txt",
                  entries=[media("a.png", PNG)])

    # What an import takes in.
    manifest_case("jpeg-capitals.pweft", "an asset id with the extension JPEG, stored as jpg",
                  manifest(canvas([picture("i1", "photo.JPEG")])), entries=[media("photo.JPEG", PNG)], media_count=1)
    manifest_case("oga.pweft", "an asset id with the extension oga, stored as ogg",
                  manifest(canvas([picture("i1", "song.oga", "audio")]), version=3),
                  entries=[media("song.oga", MP4)], media_count=1)
    manifest_case("shared-asset.pweft", "two items naming the same media",
                  manifest(canvas([picture("i1", "a.png"), picture("i2", "a.png")])),
                  entries=[media("a.png", PNG)], media_count=1)
    manifest_case("unreferenced-media.pweft", "a media entry no item names, broken as well",
                  manifest(ONE), entries=[media("a.png", PNG),
                                          Entry("assets/b.png", PNG, crc=1)], media_count=1)
    manifest_case("dots-in-id.pweft", "dots inside an asset id", manifest(canvas([picture("i1", "a.b.c.png")])),
                  entries=[media("a.b.c.png", PNG)], media_count=1)
    web = canvas([picture("i1", "b.png"), picture("i2", "a.mp4", "video")])
    case("web-written.pweft", "as the web writer makes it: compact manifest, deflated, data descriptors, item order",
         [Entry("project.json", manifest(web, compact=True), method=8, flags=0x0808, descriptor=True),
          Entry("assets/b.png", PNG, method=8, flags=0x0808, descriptor=True, made_by=0x0014, attributes=0),
          Entry("assets/a.mp4", MP4, method=8, flags=0x0808, descriptor=True, made_by=0x0014, attributes=0)],
         media_count=2)
    case("desktop-written.pweft", "as the desktop writer makes it: indented manifest, stored, sorted",
         [Entry("project.json", manifest(web)), media("a.mp4", MP4), media("b.png", PNG)], media_count=2)
    case("zip64-records.pweft", "a small package in zip64 end records",
         [Entry("project.json", manifest(ONE)), media("a.png", PNG)], force_zip64_end=True, media_count=1)
    case("comment.pweft", "an end record followed by a comment of 65,535 bytes",
         build([Entry("project.json", manifest(ONE)), media("a.png", PNG)])[:-2] + struct.pack("<H", 65535)
         + b"c" * 65535, media_count=1)

    with open(os.path.join(HERE, "cases.json"), "w", encoding="utf-8") as f:
        json.dump({"about": [
            "Canvas packages, each broken in one way or good; generate.py writes them.",
            "desktop: the desktop import's exact message, or null for an import that succeeds; "
            "match 'prefix' takes the message as a prefix.",
            "media: for a success, how many media files the import copies."],
            "cases": cases}, f, ensure_ascii=False, indent=2)
        f.write("\n")


main()
