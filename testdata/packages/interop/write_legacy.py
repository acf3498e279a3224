#!/usr/bin/env python3
"""Writes legacy-brolt-1.pweft: the interop canvas as the older program
packed it, format "brolt-project" version 1, deflated, with the items that
format knew (no audio, no pen paths). Both readers must take it.

Run from anywhere: python3 testdata/packages/interop/write_legacy.py
"""

import json
import os
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))


def main():
    with open(os.path.join(HERE, "canvas.json"), encoding="utf-8") as f:
        canvas = json.load(f)
    canvas["items"] = [i for i in canvas["items"] if i["type"] != "audio" and i.get("shape") != "path"]
    manifest = {"format": "brolt-project", "version": 1, "project": canvas}
    used = []
    for item in canvas["items"]:
        asset = item.get("assetId")
        if asset and asset not in used:
            used.append(asset)
    target = os.path.join(HERE, "legacy-brolt-1.pweft")
    with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as z:
        def put(name, data):
            info = zipfile.ZipInfo(name, date_time=(1980, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = 0o100644 << 16
            z.writestr(info, data)
        put("project.json", json.dumps(manifest, ensure_ascii=False).encode("utf-8"))
        for asset in used:
            with open(os.path.join(HERE, "media", asset), "rb") as f:
                put("assets/" + asset, f.read())


main()
