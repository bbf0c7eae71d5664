"""Checks the form and the resources of the launcher executables.

Usage: check_pe.py PROGRAM.EXE...

One program for each entry of variants/variants.json, in its order, each
checked against its entry; each program's link map is read from beside it
(VELNOK.EXE.map).

Prints one line per failed check, then "N passed, N failed"; exits non-zero
when any check fails.
"""

import os
import re
import struct
import sys
import xml.etree.ElementTree as ET

import pefile

_ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..')
sys.path[:0] = [os.path.join(_ROOT, 'variants'), os.path.join(_ROOT, 'bench')]
import variant_list  # noqa: E402
from report import SIZE_GOAL  # noqa: E402

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
LANG_ES_MODERN = 0x0C0A  # 3082

# No C run-time DLL: the programs have their own start-up and the two
# library functions the compiler calls (win32/c_functions.c).
ALLOWED_DLLS = {'kernel32.dll', 'user32.dll', 'advapi32.dll'}
REQUIRED_DLLS = {'kernel32.dll', 'advapi32.dll'}
# Loaded from the system folder only when a box is shown: importing it would
# cost every launch.
LOADED_ON_DEMAND = {'user32.dll'}
# The bound on each program's size, unsigned: the bench report's goal.
MAX_PROGRAM_BYTES = SIZE_GOAL


# Each program's file version, for good: the fixed record gives it as both
# file and product version, and the FileVersion text with dots, while the
# ProductVersion text is 1.0.0.0 in both. The packages carry the release's
# version; these never follow it.
FILE_VERSIONS = {'Velnok': (1, 2, 1, 0), 'Velnokw': (1, 2, 0, 0)}
PRODUCT_VERSION_TEXT = '1.0.0.0'


def string_table(title, version_text):
    """The expected StringFileInfo strings of one program, in their order."""
    return [
        ('CompanyName', 'Velnok'),
        ('FileDescription', title),
        ('FileVersion', version_text),
        ('InternalName', ''),
        ('LegalCopyright', 'Copyright (C) 2026 Velnok'),
        ('LegalTrademarks', 'Velnok is a trademark of the Velnok project'),
        ('OriginalFilename', ''),
        ('ProductName', ''),
        ('ProductVersion', PRODUCT_VERSION_TEXT),
        ('Comments', 'Starts the media player with the file given'),
    ]


def expected_programs():
    """One row per program of the list, in its order (that of the command
    line)."""
    rows = []
    for v in variant_list.variants():
        version = FILE_VERSIONS.get(v.program)
        if version is None:
            sys.exit(f'check_pe: {v.program} has no file version in '
                     'FILE_VERSIONS')
        rows.append({'name': v.program, 'version': version,
                     'listed_version': v.version,
                     'strings': string_table(v.title,
                                             '.'.join(map(str, version)))})
    return rows

# (order, icon id, size, bytes) of the MAINICON group.
ICONS = [(1, 1, 32, 744), (2, 2, 16, 296)]

# The standard 16-colour palette as RGB, VGA order.
PALETTE = [0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080,
           0x008080, 0xC0C0C0, 0x808080, 0xFF0000, 0x00FF00, 0xFFFF00,
           0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF]


class CheckError(Exception):
    """A part of the file is missing or malformed; its checks cannot run."""


class Report:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def fail(self, where, message):
        self.failed += 1
        print(f'FAIL {where}: {message}')

    def equal(self, where, what, got, want):
        if got == want:
            self.passed += 1
        else:
            self.fail(where, f'{what}: got {got!r}, want {want!r}')


def guarded(report, where, check, *args):
    """Runs one group of checks; a missing part fails it, not the rest."""
    try:
        return check(report, where, *args)
    except CheckError as e:
        report.fail(where, str(e))
        return None


# --- PE headers and imports -------------------------------------------------

def check_form(report, where, pe):
    fh, oh = pe.FILE_HEADER, pe.OPTIONAL_HEADER
    dirs = oh.DATA_DIRECTORY
    export = dirs[pefile.DIRECTORY_ENTRY['IMAGE_DIRECTORY_ENTRY_EXPORT']]
    debug = dirs[pefile.DIRECTORY_ENTRY['IMAGE_DIRECTORY_ENTRY_DEBUG']]
    for what, got, want in [
            ('machine', fh.Machine, 0x14C),
            ('optional header magic', oh.Magic, 0x10B),
            ('subsystem', oh.Subsystem, 2),
            # Windows Vista, the oldest that has every function imported.
            ('OS version',
             (oh.MajorOperatingSystemVersion, oh.MinorOperatingSystemVersion), (6, 0)),
            ('subsystem version',
             (oh.MajorSubsystemVersion, oh.MinorSubsystemVersion), (6, 0)),
            ('file header TimeDateStamp', fh.TimeDateStamp, 0),
            ('PointerToSymbolTable', fh.PointerToSymbolTable, 0),
            ('NumberOfSymbols', fh.NumberOfSymbols, 0),
            ('export directory (rva, size)',
             (export.VirtualAddress, export.Size), (0, 0)),
            ('debug directory (rva, size)',
             (debug.VirtualAddress, debug.Size), (0, 0))]:
        report.equal(where, what, got, want)


def check_imports(report, where, pe):
    dlls = {e.dll.decode('ascii').lower()
            for e in getattr(pe, 'DIRECTORY_ENTRY_IMPORT', [])}
    delayed = [e.dll.decode('ascii')
               for e in getattr(pe, 'DIRECTORY_ENTRY_DELAY_IMPORT', [])]
    report.equal(where, 'imported DLLs outside the system set',
                 sorted(dlls - ALLOWED_DLLS), [])
    report.equal(where, 'required DLLs not imported',
                 sorted(REQUIRED_DLLS - dlls), [])
    report.equal(where, 'DLLs imported that load on demand',
                 sorted(LOADED_ON_DEMAND & dlls), [])
    report.equal(where, 'delay-loaded DLLs', delayed, [])


# --- start-up, sections and the run-time linked ------------------------------

# The sections of the programs' own linker script (win32/program.ld), in
# its order; each further section would cost up to one file alignment of
# padding. The linker leaves out an empty one (the programs have no
# initialised data); these must be there.
SECTIONS = ['.text', '.data', '.bss', '.idata', '.rsrc', '.reloc']
REQUIRED_SECTIONS = ['.text', '.idata', '.rsrc', '.reloc']

# Archive members of an unwinder or of the C++ exception support: libgcc's
# unwind-*.o (libgcc_eh.a), libstdc++'s eh_*.o and what throws or catches.
EXCEPTION_RUNTIME = re.compile(
    r'(libgcc_eh\.a|libgcc_s|\((unwind[-\w]*|eh_\w+|.*cxa\w*|'
    r'functexcept|new_op\w*)\.o\))')
ARCHIVE_MEMBER = re.compile(r'^(\S+\.a)\((\S+)\)', re.M)


def section_names(pe):
    return [s.Name.rstrip(b'\0').decode('ascii', 'replace')
            for s in pe.sections]


def check_sections(report, where, pe):
    """The sections of the programs' script, and of them none both
    writable and executable; no unwind tables of any size."""
    names = section_names(pe)
    report.equal(where, 'sections outside the script or out of its order',
                 names, [n for n in SECTIONS if n in names])
    report.equal(where, 'sections missing',
                 [n for n in REQUIRED_SECTIONS if n not in names], [])
    report.equal(where, 'unwind-table sections',
                 [n for n in names if n.startswith(('.eh_fram', '.gcc_exc'))],
                 [])
    both = (pefile.SECTION_CHARACTERISTICS['IMAGE_SCN_MEM_WRITE']
            | pefile.SECTION_CHARACTERISTICS['IMAGE_SCN_MEM_EXECUTE'])
    report.equal(where, 'sections writable and executable',
                 [n for n, s in zip(names, pe.sections)
                  if s.Characteristics & both == both], [])


def check_entry_and_relocations(report, where, pe):
    """The entry lies in the code (whole-program optimisation once dropped
    it, leaving 0), and the relocation table is kept for address-space
    randomisation."""
    oh = pe.OPTIONAL_HEADER
    text = pe.sections[0]
    report.equal(where, 'entry point inside .text',
                 text.VirtualAddress <= oh.AddressOfEntryPoint
                 < text.VirtualAddress + text.Misc_VirtualSize, True)
    relocations = oh.DATA_DIRECTORY[
        pefile.DIRECTORY_ENTRY['IMAGE_DIRECTORY_ENTRY_BASERELOC']]
    report.equal(where, 'relocation table present', relocations.Size > 0,
                 True)
    report.equal(where, 'dynamic base',
                 bool(oh.DllCharacteristics & pefile.DLL_CHARACTERISTICS[
                     'IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE']), True)


def check_link_map(report, where, map_path):
    """The link map names no member of an unwinder or of the exception
    support: the programs link no exception runtime."""
    try:
        text = open(map_path, encoding='utf-8', errors='replace').read()
    except OSError as e:
        raise CheckError(f'no link map: {e}')
    members = {f'{os.path.basename(lib)}({member})'
               for lib, member in ARCHIVE_MEMBER.findall(text)}
    if not members:
        raise CheckError(f'{map_path} lists no archive member')
    report.equal(where, 'exception runtime members linked',
                 sorted(m for m in members if EXCEPTION_RUNTIME.search(m)),
                 [])
    report.equal(where, 'C++ library members linked',
                 sorted(m for m in members if m.startswith('libstdc++')), [])


# --- resource tree ----------------------------------------------------------

def resource_root(pe):
    root = getattr(pe, 'DIRECTORY_ENTRY_RESOURCE', None)
    if root is None:
        raise CheckError('no resource directory')
    return root


def directories(directory):
    """The directory and all directories below it."""
    yield directory
    for entry in directory.entries:
        if hasattr(entry, 'directory'):
            yield from directories(entry.directory)


def entry_name(entry):
    return entry.id if entry.name is None else str(entry.name)


def find(directory, name, what):
    for entry in directory.entries:
        if entry_name(entry) == name:
            return entry
    raise CheckError(f'{what} not found')


def resource(report, where, pe, rtype, name, what, language=LANG_ES_MODERN):
    """The bytes of one resource, after checking its language."""
    entry = find(find(resource_root(pe), rtype, what).directory, name, what)
    langs = [lang.id for lang in entry.directory.entries]
    report.equal(where, f'{what} languages', langs, [language])
    data = entry.directory.entries[0].data.struct
    return pe.get_data(data.OffsetToData, data.Size)


def check_resource_tree(report, where, pe):
    root = resource_root(pe)
    report.equal(where, 'resource types',
                 sorted(entry_name(e) for e in root.entries),
                 [RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST])
    stamps = {d.struct.TimeDateStamp for d in directories(root)}
    report.equal(where, 'resource directory timestamps', stamps, {0})


# --- version block ----------------------------------------------------------

def align4(n):
    return (n + 3) & ~3


class Node:
    """One VS_VERSIONINFO-style record: header, key, value, children."""

    def __init__(self, data, start, end):
        if start + 6 > end:
            raise CheckError(f'version record at {start} is truncated')
        self.length, self.value_length, self.type = struct.unpack_from(
            '<HHH', data, start)
        self.end = start + self.length
        if self.length < 6 or self.end > end:
            raise CheckError(f'version record at {start} has bad wLength '
                             f'{self.length}')
        key_end = self._key_end(data, start + 6)
        self.key = data[start + 6:key_end].decode('utf-16-le')
        value_start = align4(key_end + 2)
        size = self.value_length * (2 if self.type == 1 else 1)
        self.value = data[value_start:value_start + size]
        if value_start + size > self.end:
            raise CheckError(f'value of {self.key!r} overruns its record')
        self.children = []
        pos = align4(value_start + size)
        while pos < self.end:
            child = Node(data, pos, self.end)
            self.children.append(child)
            pos = align4(child.end)

    def _key_end(self, data, pos):
        while pos + 2 <= self.end:
            if data[pos:pos + 2] == b'\0\0':
                return pos
            pos += 2
        raise CheckError('version record key without its NUL')

    def keys(self):
        return [child.key for child in self.children]

    def child(self, key):
        found = [c for c in self.children if c.key == key]
        if len(found) != 1:
            raise CheckError(f'{len(found)} version records {key!r} below '
                             f'{self.key!r}')
        return found[0]


def fixed_fields(version):
    ms = version[0] << 16 | version[1]
    ls = version[2] << 16 | version[3]
    return [('Signature', 0xFEEF04BD), ('StrucVersion', 0x00010000),
            ('FileVersionMS', ms), ('FileVersionLS', ls),
            ('ProductVersionMS', ms), ('ProductVersionLS', ls),
            ('FileFlagsMask', 0x3F), ('FileFlags', 0), ('FileOS', 4),
            ('FileType', 1), ('FileSubtype', 0),
            ('FileDateMS', 0), ('FileDateLS', 0)]


def check_fixed(report, where, root, version):
    report.equal(where, 'version root (key, wType, wValueLength)',
                 (root.key, root.type, root.value_length),
                 ('VS_VERSION_INFO', 0, 52))
    fields = fixed_fields(version)
    if len(root.value) != 4 * len(fields):
        raise CheckError('VS_FIXEDFILEINFO is not 52 bytes')
    got = struct.unpack(f'<{len(fields)}I', root.value)
    for (name, want), value in zip(fields, got):
        report.equal(where, f'VS_FIXEDFILEINFO {name}', hex(value), hex(want))


def check_strings(report, where, root, strings):
    info = root.child('StringFileInfo')
    report.equal(where, 'StringFileInfo tables', info.keys(), ['0C0A04E4'])
    table = info.child('0C0A04E4')
    report.equal(where, 'string keys in order', table.keys(),
                 [key for key, _ in strings])
    for key, text in strings:
        guarded(report, where, check_string, table, key, text)


def check_string(report, where, table, key, text):
    value = table.child(key)
    # The value must be the text and exactly one NUL: an empty string holds
    # that NUL alone, with wValueLength 1.
    report.equal(where, f'string {key} (wType, wValueLength, value)',
                 (value.type, value.value_length,
                  value.value.decode('utf-16-le', 'replace')),
                 (1, len(text) + 1, text + '\0'))


def check_translation(report, where, root):
    var = root.child('VarFileInfo')
    report.equal(where, 'VarFileInfo keys', var.keys(), ['Translation'])
    tr = var.child('Translation')
    even = tr.value[:len(tr.value) & ~1]
    words = [w for (w,) in struct.iter_unpack('<H', even)]
    report.equal(where, 'Translation (wType, wValueLength, words)',
                 (tr.type, tr.value_length, words),
                 (0, 4, [LANG_ES_MODERN, 1252]))


def check_version(report, where, pe, expected):
    data = resource(report, where, pe, RT_VERSION, 1, 'RT_VERSION 1')
    root = Node(data, 0, len(data))
    report.equal(where, 'version root wLength', root.length, len(data))
    report.equal(where, 'version blocks', root.keys(),
                 ['StringFileInfo', 'VarFileInfo'])
    guarded(report, where, check_fixed, root, expected['version'])
    guarded(report, where, check_strings, root, expected['strings'])
    guarded(report, where, check_translation, root)


# --- application manifest ---------------------------------------------------

CREATEPROCESS_MANIFEST_RESOURCE_ID = 1
LANG_NEUTRAL = 0
ASM_V1 = '{urn:schemas-microsoft-com:asm.v1}'
ASM_V3 = '{urn:schemas-microsoft-com:asm.v3}'
COMPAT = '{urn:schemas-microsoft-com:compatibility.v1}'
SMI_2005 = '{http://schemas.microsoft.com/SMI/2005/WindowsSettings}'
SMI_2016 = '{http://schemas.microsoft.com/SMI/2016/WindowsSettings}'
SMI_2019 = '{http://schemas.microsoft.com/SMI/2019/WindowsSettings}'

# Vista, 7, 8, 8.1, and 10 (which 11 shares).
SUPPORTED_OS = {'{e2011457-1546-43c5-a5fe-008deee3d3f0}',
                '{35138b9a-5d96-4fbd-8e2d-a2440225f93a}',
                '{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}',
                '{1f676c76-80e1-4239-95bb-83d0f6d0da78}',
                '{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}'}

COMMON_CONTROLS = {'type': 'win32',
                   'name': 'Microsoft.Windows.Common-Controls',
                   'version': '6.0.0.0', 'processorArchitecture': 'x86',
                   'publicKeyToken': '6595b64144ccf1df', 'language': '*'}

# (what, element path below the assembly, expected text); each namespace is
# part of the name the system looks for, so a setting in the wrong one is
# as good as missing.
WINDOWS_SETTINGS = ASM_V3 + 'application/' + ASM_V3 + 'windowsSettings/'
SETTINGS = [
    ('dpiAware', WINDOWS_SETTINGS + SMI_2005 + 'dpiAware', 'true/pm'),
    ('dpiAwareness', WINDOWS_SETTINGS + SMI_2016 + 'dpiAwareness',
     'PerMonitorV2, PerMonitor'),
    ('activeCodePage', WINDOWS_SETTINGS + SMI_2019 + 'activeCodePage',
     'UTF-8'),
]
EXECUTION_LEVEL = (ASM_V3 + 'trustInfo/' + ASM_V3 + 'security/' + ASM_V3 +
                   'requestedPrivileges/' + ASM_V3 + 'requestedExecutionLevel')


def parse_manifest(text):
    try:
        return ET.fromstring(text)
    except ET.ParseError as e:
        raise CheckError(f'manifest is not well-formed XML: {e}') from e


def element(root, path, what):
    found = root.find(path)
    if found is None:
        raise CheckError(f'manifest has no {what}')
    return found


def check_manifest_identity(report, where, root, expected):
    report.equal(where, 'manifest root (tag, manifestVersion)',
                 (root.tag, root.get('manifestVersion')),
                 (ASM_V1 + 'assembly', '1.0'))
    identity = element(root, ASM_V1 + 'assemblyIdentity', 'assemblyIdentity')
    report.equal(where, 'manifest assemblyIdentity',
                 dict(identity.attrib),
                 {'type': 'win32', 'name': 'Velnok.' + expected['name'],
                  'version': '.'.join(map(str, expected['version'])),
                  'processorArchitecture': 'x86'})


def check_manifest_settings(report, where, root):
    level = element(root, EXECUTION_LEVEL, 'requestedExecutionLevel')
    report.equal(where, 'manifest requestedExecutionLevel',
                 (level.get('level'), level.get('uiAccess')),
                 ('asInvoker', 'false'))
    supported = root.findall(COMPAT + 'compatibility/' + COMPAT +
                             'application/' + COMPAT + 'supportedOS')
    report.equal(where, 'manifest supportedOS ids',
                 sorted(os_.get('Id') for os_ in supported),
                 sorted(SUPPORTED_OS))
    for what, path, text in SETTINGS:
        report.equal(where, f'manifest {what}',
                     element(root, path, what).text, text)


def check_manifest_dependency(report, where, root):
    identities = root.findall(ASM_V1 + 'dependency/' + ASM_V1 +
                              'dependentAssembly/' + ASM_V1 +
                              'assemblyIdentity')
    report.equal(where, 'manifest dependencies',
                 [dict(i.attrib) for i in identities], [COMMON_CONTROLS])


def check_manifest(report, where, pe, expected):
    root = parse_manifest(resource(report, where, pe, RT_MANIFEST,
                                   CREATEPROCESS_MANIFEST_RESOURCE_ID,
                                   'RT_MANIFEST 1', LANG_NEUTRAL))
    report.passed += 1  # well-formed
    for check in (check_manifest_settings, check_manifest_dependency):
        guarded(report, where, check, root)
    guarded(report, where, check_manifest_identity, root, expected)


# --- icon -------------------------------------------------------------------

def check_group(report, where, group):
    report.equal(where, 'MAINICON header (reserved, type, count)',
                 struct.unpack_from('<HHH', group), (0, 1, len(ICONS)))
    report.equal(where, 'MAINICON size', len(group), 6 + 14 * len(ICONS))
    for order, icon_id, size, nbytes in ICONS:
        offset = 6 + 14 * (order - 1)
        if offset + 14 > len(group):
            raise CheckError(f'MAINICON has no entry {order}')
        report.equal(where, f'MAINICON entry {order} (width, height, '
                     'colours, reserved, planes, bpp, bytes, id)',
                     struct.unpack_from('<BBBBHHIH', group, offset),
                     (size, size, 16, 0, 1, 4, nbytes, icon_id))


def standard_palette():
    return b''.join(struct.pack('<BBBB', c & 0xFF, c >> 8 & 0xFF, c >> 16, 0)
                    for c in PALETTE)


def check_image(report, where, image, size, nbytes, what):
    report.equal(where, f'{what} bytes', len(image), nbytes)
    if len(image) < 104:
        raise CheckError(f'{what} is too short for header and palette')
    report.equal(where, f'{what} BITMAPINFOHEADER (size, width, height, '
                 'planes, bpp, compression, size image)',
                 struct.unpack_from('<IiiHHII', image),
                 (40, size, 2 * size, 1, 4, 0, nbytes - 104))
    report.equal(where, f'{what} palette', image[40:104], standard_palette())


def check_icons(report, where, pe):
    """Checks the icon group and its images; returns all their bytes."""
    group = resource(report, where, pe, RT_GROUP_ICON, 'MAINICON', 'MAINICON')
    check_group(report, where, group)
    icon_type = find(resource_root(pe), RT_ICON, 'RT_ICON')
    report.equal(where, 'RT_ICON ids', [e.id for e in
                                        icon_type.directory.entries],
                 [icon_id for _, icon_id, _, _ in ICONS])
    blobs = [group]
    for _, icon_id, size, nbytes in ICONS:
        what = f'RT_ICON {icon_id}'
        image = resource(report, where, pe, RT_ICON, icon_id, what)
        check_image(report, where, image, size, nbytes, what)
        blobs.append(image)
    return blobs


# --- driver -----------------------------------------------------------------

def check_program(report, path, expected):
    """Runs every check on one file; returns its icon bytes, or None."""
    where = os.path.basename(path)
    if os.path.exists(path):
        size = os.path.getsize(path)
        print(f'{where}: {size:,} bytes')
        report.equal(where, f'at most {MAX_PROGRAM_BYTES:,} bytes',
                     size <= MAX_PROGRAM_BYTES, True)
    try:
        pe = pefile.PE(path)
    except (OSError, pefile.PEFormatError) as e:
        report.fail(where, f'cannot read as PE: {e}')
        return None
    for check in (check_form, check_imports, check_resource_tree,
                  check_sections, check_entry_and_relocations):
        guarded(report, where, check, pe)
    guarded(report, where, check_link_map, path + '.map')
    report.equal(where, 'file version in the list of programs',
                 expected['listed_version'],
                 '.'.join(map(str, expected['version'])))
    guarded(report, where, check_version, pe, expected)
    guarded(report, where, check_manifest, pe, expected)
    return guarded(report, where, check_icons, pe)


def main(argv):
    programs = expected_programs()
    if len(argv) != 1 + len(programs):
        sys.exit('usage: check_pe.py ' +
                 ' '.join(f"{p['name'].upper()}.EXE" for p in programs))
    report = Report()
    icons = [check_program(report, path, expected)
             for path, expected in zip(argv[1:], programs)]
    if None in icons:
        report.fail('all', 'icon comparison skipped: an icon is missing')
    else:
        report.equal('all', 'icon group and images identical in every program',
                     all(icon == icons[0] for icon in icons), True)
    print(f'{report.passed} passed, {report.failed} failed')
    return 1 if report.failed else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
