"""Writes a binary settings document of many records whose long texts are
shared: binary stores each text once, XML spells it out in every record, so
the XML form is many times larger. The first record is the lab machine's
(00:11:22:aa:bb:cc). Usage: shared_texts.py FILE RECORDS TEXT-LENGTH"""
import plistlib
import sys

path, count, length = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
texts = [letter * length for letter in "ABC"]
records = [{"MAC": "00:11:22:aa:bb:cc", "Serial#": "LAB-0012", "Text2": "Science wing"}]
for i in range(1, count):
    records.append({"MAC": "02:00:" + ":".join("%02x" % (i >> s & 255) for s in (24, 16, 8, 0)),
                    "Text2": texts[0], "Text3": texts[1], "Text4": texts[2]})
with open(path, "wb") as f:
    plistlib.dump({"cacheExpires": 3, "map": records}, f, fmt=plistlib.FMT_BINARY)
