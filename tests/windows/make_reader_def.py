#!/usr/bin/env python3
"""Writes the module definition of the reader's stand-in for uiautomationcore.dll: each
export of Wine's DLL forwarded to its copy, uiacore_wine.dll, except those the stand-in
records, and UiaRaiseNotificationEvent, which Wine 8 lacks.

    make_reader_def.py OBJDUMP WINE_UIAUTOMATIONCORE.dll OUT.def
"""

import re
import subprocess
import sys

objdump, dll, out = sys.argv[1:4]

RECORDED = {
    "UiaClientsAreListening": "readerClientsAreListening",
    "UiaRaiseAutomationEvent": "readerRaiseAutomationEvent",
    "UiaRaiseAutomationPropertyChangedEvent": "readerRaisePropertyChangedEvent",
    "UiaRaiseStructureChangedEvent": "readerRaiseStructureChangedEvent",
    "UiaRaiseNotificationEvent": "readerRaiseNotificationEvent",
}

dump = subprocess.run ([objdump, "-p", dll], stdout = subprocess.PIPE, check = True).stdout.decode ("utf-8", "replace")
table = dump.split ("[Ordinal/Name Pointer] Table", 1)
names = re.findall (r"^\s*\[\s*\d+\]\s+(\S+)\s*$", table[1].split ("\n\n", 1)[0], re.M) if len (table) == 2 else []

if "UiaRaiseAutomationEvent" not in names:
    sys.exit ("make_reader_def.py: no UI Automation exports found in " + dll)

lines = ["LIBRARY uiautomationcore.dll", "EXPORTS"]

for name in names:
    if name not in RECORDED:
        lines.append ("    %s = uiacore_wine.%s" % (name, name))

for name, own in RECORDED.items():
    lines.append ("    %s = %s" % (name, own))

with open (out, "w") as f:
    f.write ("\n".join (lines) + "\n")
