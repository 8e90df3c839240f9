#!/usr/bin/env python3
"""Checks the built Windows executable's PE image with a parser of its own.

Usage: check_executable.py "ZAVO Kelvane.exe"

Shows that the program is a 64-bit (PE32+) GUI program, that it imports only DLLs that
a Windows system folder holds (no MinGW runtime beside it), that its static imports are
KnownDLLs alone and the rest is delay-loaded, that it exports nothing, that its resources carry the
manifest Windows reads at start (administrator level, no UI access, common controls 6,
Windows 10 and 11, long paths, per-monitor DPI awareness), the icon Explorer shows (icon
group 1, whose images are all present and include the sizes Windows asks for), and the
version resource with the product's names and version. Run it inside a Wine
prefix (tests/common/wine-run --shell) to compare the imports with the prefix's system
folder; without WINEPREFIX only the known runtime DLLs are refused.

Prints "N passed, N failed" and exits non-zero on any failure.
"""

import os
import struct
import sys
import xml.etree.ElementTree as ET

from checks import Checks

RT_ICON = 3
RT_GROUP_ICON = 14
RT_VERSION = 16
RT_MANIFEST = 24

# The one supportedOS Id that Microsoft gives for Windows 10 and Windows 11 alike.
WINDOWS_10_AND_11 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"

# The KnownDLLs (HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\KnownDLLs on
# every Windows 10 and 11) that the program may import statically: Windows takes these,
# and the KnownDLLs they depend on, from its own copies, whatever lies beside the program
# ("Dynamic-link library search order"). ntdll.dll is not on that list because it is
# mapped into every process by the system before any import is resolved.
KNOWN_DLLS = {"advapi32.dll", "comdlg32.dll", "gdi32.dll", "imm32.dll", "kernel32.dll", "msvcrt.dll",
              "ntdll.dll", "ole32.dll", "oleaut32.dll", "shell32.dll", "shlwapi.dll", "user32.dll",
              "ws2_32.dll"}

# What the program delay-loads instead (cmake/KelvaneWindows.cmake): its delay-load hook
# takes these from the system folder only.
DELAY_LOADED = {"version.dll", "winmm.dll", "wininet.dll", "dxgi.dll"}

# DLLs that a cross-built program needs beside it unless the runtime is linked statically.
RUNTIME_DLLS = {"libstdc++-6.dll", "libgcc_s_seh-1.dll", "libwinpthread-1.dll", "zlib1.dll",
                "libpng16.dll", "libpng16-16.dll", "libjpeg-62.dll", "libjpeg-8.dll", "libzip.dll",
                "libzip-5.dll"}


class Image:
    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("no MZ header")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        self.machine, sections, _, _, _, optional_size, self.characteristics = struct.unpack_from("<HHIIIHH", data, pe + 4)
        opt = pe + 24
        self.magic = struct.unpack_from("<H", data, opt)[0]
        if self.magic != 0x20B:
            raise ValueError("not PE32+: magic %#x" % self.magic)
        self.subsystem = struct.unpack_from("<H", data, opt + 68)[0]
        count = struct.unpack_from("<I", data, opt + 108)[0]
        self.directories = [struct.unpack_from("<II", data, opt + 112 + 8 * i) for i in range(count)]
        self.sections = []
        table = opt + optional_size
        for i in range(sections):
            name, vsize, va, raw_size, raw_ptr = struct.unpack_from("<8sIIII", data, table + 40 * i)
            self.sections.append((name.rstrip(b"\0").decode("ascii", "replace"), va, max(vsize, raw_size), raw_ptr, raw_size))

    def offset(self, rva):
        for _, va, size, raw_ptr, raw_size in self.sections:
            if va <= rva < va + size and rva - va < raw_size:
                return raw_ptr + rva - va
        raise ValueError("RVA %#x outside every section" % rva)

    def c_string(self, rva):
        start = self.offset(rva)
        return self.data[start:self.data.index(b"\0", start)].decode("ascii")

    def imports(self):
        rva, size = self.directories[1]
        names = []
        if rva == 0:
            return names
        at = self.offset(rva)
        while True:
            lookup, _, _, name_rva, thunk = struct.unpack_from("<IIIII", self.data, at)
            if lookup == 0 and name_rva == 0 and thunk == 0:
                break
            names.append(self.c_string(name_rva))
            at += 20
        return names

    def delay_imports(self):
        """The DLL names of the delay-import descriptors (ImgDelayDescr, delayimp.h).

        GNU ld 2.40 leaves the delay-import data directory empty for dlltool's delay
        libraries, so the descriptors are found by their shape: eight 32-bit fields,
        attributes 1 (dlattrRva), then the RVAs of the DLL's name, its module handle, its
        import address table and its name table, all inside the image, the name a
        NUL-terminated "*.dll".
        """
        names = []
        for _, va, size, raw_ptr, raw_size in self.sections:
            for at in range(raw_ptr, raw_ptr + raw_size - 32 + 1, 4):
                attrs, name_rva, hmod, iat, int_ = struct.unpack_from("<IIIII", self.data, at)
                if attrs != 1 or not name_rva or not hmod or not iat or not int_:
                    continue
                try:
                    name = self.c_string(name_rva)
                    for rva in (hmod, iat, int_):
                        self.offset(rva)
                except (ValueError, UnicodeDecodeError):
                    continue
                if name.lower().endswith(".dll") and 4 < len(name) < 64:
                    names.append(name)
        return names

    def resources(self):
        """{type: {name: bytes}} for the first language of each resource."""
        rva, _ = self.directories[2]
        if rva == 0:
            return {}
        base = self.offset(rva)

        def entries(directory):
            named, ids = struct.unpack_from("<HH", self.data, base + directory + 12)
            for i in range(named + ids):
                name, target = struct.unpack_from("<II", self.data, base + directory + 16 + 8 * i)
                yield name, target

        result = {}
        for rtype, type_target in entries(0):
            if not type_target & 0x80000000:
                continue
            for rname, name_target in entries(type_target & 0x7FFFFFFF):
                if not name_target & 0x80000000:
                    continue
                for _, leaf in entries(name_target & 0x7FFFFFFF):
                    data_rva, data_size = struct.unpack_from("<II", self.data, base + leaf)
                    start = self.offset(data_rva)
                    result.setdefault(rtype, {})[rname] = self.data[start:start + data_size]
                    break
        return result


def version_strings(block):
    """The StringFileInfo strings and the fixed versions of a VS_VERSIONINFO block.

    Every node is: length, value length, type (1: text, counted in UTF-16 units), a
    zero-terminated UTF-16 key, padding to 4 bytes, the value, padding, its children.
    """
    def align(n):
        return (n + 3) & ~3

    def node(at):
        length, value_length, kind = struct.unpack_from("<HHH", block, at)
        key_end = at + 6
        while block[key_end:key_end + 2] != b"\0\0":
            key_end += 2
        key = block[at + 6:key_end].decode("utf-16-le")
        value_at = align(key_end + 2)
        value_size = value_length * 2 if kind == 1 else value_length
        value = block[value_at:value_at + value_size]
        children = []
        child = align(value_at + value_size)
        while child + 6 <= at + length:
            child_length = struct.unpack_from("<H", block, child)[0]
            if child_length == 0:
                break
            children.append(node(child))
            child = align(child + child_length)
        return key, kind, value, children

    key, _, fixed, children = node(0)
    result = {"@key": key}
    if len(fixed) >= 24:
        signature, _, ms, ls, pms, pls = struct.unpack_from("<IIIIII", fixed)
        result["@signature"] = signature
        result["@file"] = (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
        result["@product"] = (pms >> 16, pms & 0xFFFF, pls >> 16, pls & 0xFFFF)
    for child_key, _, _, tables in children:
        if child_key == "StringFileInfo":
            for _, _, _, strings in tables:
                for name, kind, value, _ in strings:
                    text = value.decode("utf-16-le") if kind == 1 else value.decode("latin-1")
                    result[name] = text.rstrip("\0")
    return result


def main():
    exe = sys.argv[1]
    check = Checks()

    with open(exe, "rb") as f:
        image = Image(f.read())

    check(image.machine == 0x8664, "x86-64 machine (%#x)" % image.machine)
    check(image.magic == 0x20B, "PE32+ optional header")
    check(image.subsystem == 2, "Windows GUI subsystem (%d)" % image.subsystem)

    imports = image.imports()
    check(len(imports) > 0, "imports: " + ", ".join(imports))
    runtime = [d for d in imports if d.lower() in RUNTIME_DLLS]
    check(not runtime, "no runtime DLL needed beside it " + str(runtime))
    unknown = sorted(d for d in imports if d.lower() not in KNOWN_DLLS)
    check(not unknown, "every static import is a KnownDLL: not " + str(unknown))
    delayed = image.delay_imports()
    check(sorted(d.lower() for d in delayed) == sorted(DELAY_LOADED),
          "delay-loaded: %s (wanted %s)" % (sorted(delayed), sorted(DELAY_LOADED)))
    # A delay-loaded DLL that cannot be loaded gets the executable as its module, where the
    # delay-load helper must find none of the DLL's functions (platform/native/LibrarySearch_windows.cpp).
    check(image.directories[0] == (0, 0), "exports nothing (export directory %s)" % (image.directories[0],))

    prefix = os.environ.get("WINEPREFIX")
    if prefix:
        system32 = os.path.join(prefix, "drive_c", "windows", "system32")
        present = {n.lower() for n in os.listdir(system32)}
        missing = [d for d in imports if d.lower() not in present]
        check(not missing, "every import is in the system folder " + str(missing))

    resources = image.resources()
    manifests = resources.get(RT_MANIFEST, {})
    check(list(manifests) == [1], "exactly one manifest, as resource 1 %s" % list(manifests))

    if 1 in manifests:
        root = ET.fromstring(manifests[1].lstrip(b"\xef\xbb\xbf"))
        ns = {"v1": "urn:schemas-microsoft-com:asm.v1", "v3": "urn:schemas-microsoft-com:asm.v3"}
        levels = root.findall(".//v3:requestedExecutionLevel", ns)
        check(len(levels) == 1, "one requestedExecutionLevel")
        if levels:
            check(levels[0].get("level") == "requireAdministrator", "level " + str(levels[0].get("level")))
            check(levels[0].get("uiAccess") == "false", "uiAccess " + str(levels[0].get("uiAccess")))
        controls = [a for a in root.findall(".//v1:dependency/v1:dependentAssembly/v1:assemblyIdentity", ns)
                    if a.get("name") == "Microsoft.Windows.Common-Controls"]
        check(len(controls) == 1, "depends on the common controls")
        if controls:
            c = controls[0]
            check(c.get("version") == "6.0.0.0", "common controls version " + str(c.get("version")))
            check(c.get("publicKeyToken") == "6595b64144ccf1df", "common controls key " + str(c.get("publicKeyToken")))
            check(c.get("processorArchitecture") in ("amd64", "*"), "common controls architecture " + str(c.get("processorArchitecture")))
            check(c.get("type") == "win32", "common controls type")

    if 1 in manifests:
        ns = {"c": "urn:schemas-microsoft-com:compatibility.v1", "v3": "urn:schemas-microsoft-com:asm.v3",
              "ws05": "http://schemas.microsoft.com/SMI/2005/WindowsSettings",
              "ws16": "http://schemas.microsoft.com/SMI/2016/WindowsSettings"}
        oses = [e.get("Id") for e in root.findall(".//c:compatibility/c:application/c:supportedOS", ns)]
        check(WINDOWS_10_AND_11 in oses, "supported OS: Windows 10 and 11 %s" % oses)
        settings = root.findall(".//v3:application/v3:windowsSettings", ns)
        check(len(settings) == 1, "one windowsSettings")

        def setting(path):
            found = [e.text.strip() for s in settings for e in s.findall(path, ns) if e.text]
            return found[0] if len(found) == 1 else found

        check(setting("ws16:longPathAware") == "true", "longPathAware %r" % (setting("ws16:longPathAware"),))
        check(setting("ws05:dpiAware") == "true", "dpiAware %r" % (setting("ws05:dpiAware"),))
        check(setting("ws16:dpiAwareness") == "PerMonitorV2", "dpiAwareness %r" % (setting("ws16:dpiAwareness"),))

    groups = resources.get(RT_GROUP_ICON, {})
    icons = resources.get(RT_ICON, {})
    check(list(groups) == [1], "exactly one icon group, as resource 1 %s" % list(groups))
    if 1 in groups:
        group = groups[1]
        reserved, kind, count = struct.unpack_from("<HHH", group, 0)
        check(reserved == 0 and kind == 1 and count > 0, "icon group header (%d images)" % count)
        sizes = set()
        for i in range(count):
            width, height, _, _, planes, bits, size, icon_id = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
            width, height = width or 256, height or 256
            sizes.add(width)
            image = icons.get(icon_id, b"")
            check(len(image) == size and size > 0, "icon image %d (%dx%d, %d bits) present, %d bytes" % (icon_id, width, height, bits, len(image)))
            if image[:8] == b"\x89PNG\r\n\x1a\n":
                w, h = struct.unpack_from(">II", image, 16)
            else:
                w, h2 = struct.unpack_from("<ii", image, 4)
                h = h2 // 2
            check((w, h) == (width, height), "icon image %d is %dx%d inside" % (icon_id, w, h))
        for wanted in (16, 32, 48, 256):
            check(wanted in sizes, "an icon image of %d pixels" % wanted)

    versions = resources.get(RT_VERSION, {})
    check(list(versions) == [1], "exactly one version resource %s" % list(versions))

    if 1 in versions:
        v = version_strings(versions[1])
        check(v.get("@key") == "VS_VERSION_INFO", "version block " + str(v.get("@key")))
        check(v.get("@signature") == 0xFEEF04BD, "fixed file info signature")
        check(v.get("@file") == (1, 1, 0, 0), "binary file version %s" % (v.get("@file"),))
        check(v.get("@product") == (1, 1, 0, 0), "binary product version %s" % (v.get("@product"),))
        expected = {"ProductName": "Kelvane", "FileDescription": "Kelvane", "CompanyName": "Corvantis",
                    "FileVersion": "1.1.0", "ProductVersion": "1.1.0"}
        for key, value in expected.items():
            check(v.get(key) == value, "%s is %r (%r)" % (key, value, v.get(key)))

    return check.summary()


if __name__ == "__main__":
    sys.exit(main())
