"""Writes the Windows Package Manager manifests of the release's packages.

Usage: python3 installer/winget_manifest.py --url URL --out DIR PACKAGE...

The multi-file form, manifest version 1.10.0, into DIR: <Id>.yaml (the
version), <Id>.installer.yaml (one installer per package) and
<Id>.locale.en-US.yaml (the default locale). Every fact about a package,
its architecture, scope, product and upgrade codes, version, name, publisher, the
file types its verbs cover, its description and its SHA-256, is read from
the package itself with msitools, so that the manifests describe the very
files they list: run it on the packages as they ship (signed, when they
are). URL is the address the release's files are published at; each
package's download is URL/<its file name>, the licence URL/LICENSE. The
licence is the repository's LICENSE (MIT).
"""

import argparse
import hashlib
import re
import subprocess
import sys
from pathlib import Path

import yaml

ROOT = Path(__file__).resolve().parent.parent
LICENSE = ROOT / "LICENSE"
LICENSE_NAME = "MIT"
MANIFEST_VERSION = "1.10.0"
LOCALE = "en-US"
# The summary's platform, as the package names it, and winget's name for it.
ARCHITECTURES = {"Intel": "x86", "x64": "x64"}
# The installers in order: per machine by architecture, then per user. A
# package's installer is known by its architecture and scope together.
ORDER = [("x86", "machine"), ("x64", "machine"), ("x86", "user")]
# The per-machine x86 package refuses 64-bit Windows (VersionNT64), which
# ARM64 Windows is too: it is for 32-bit Windows alone. The per-user one
# serves both.
UNSUPPORTED_OS = {("x86", "machine"): ["x64", "arm64"]}
# A verb's key: the extension it is on, for every type that is one.
VERB_KEY = re.compile(r"Software\\Classes\\SystemFileAssociations\\\.([^\\]+)\\shell\\[^\\]+")
DESCRIPTION_KEY = ("Software\\Velnok\\Capabilities", "ApplicationDescription")


def fail(message):
    sys.exit(f"winget_manifest: {message}")


def msiinfo(*args):
    result = subprocess.run(["msiinfo", *args], capture_output=True,
                            text=True, check=False)
    if result.returncode != 0:
        fail(f"msiinfo {' '.join(args)} failed: {result.stderr.strip()}")
    return result.stdout


def table(msi, name):
    """A table of the package as rows, each a dict by column name."""
    lines = msiinfo("export", str(msi), name).splitlines()
    columns = lines[0].split("\t")
    # The second and third lines give the column types and the table's key.
    return [dict(zip(columns, line.split("\t"))) for line in lines[3:]]


def architecture(msi):
    for line in msiinfo("suminfo", str(msi)).splitlines():
        if line.startswith("Template:"):
            platform = line.split(":", 1)[1].strip().split(";")[0]
            if platform in ARCHITECTURES:
                return ARCHITECTURES[platform]
            fail(f"{msi.name}: no installer architecture for platform {platform!r}")
    fail(f"{msi.name}: no platform in its summary")


def sha256(path):
    return hashlib.sha256(path.read_bytes()).hexdigest().upper()


def describe(msi):
    """What the manifests say of one package."""
    properties = {row["Property"]: row["Value"] for row in table(msi, "Property")}
    registry = table(msi, "Registry")
    extensions = sorted({match.group(1).lower() for row in registry
                         if (match := VERB_KEY.fullmatch(row["Key"]))})
    descriptions = [row["Value"] for row in registry
                    if (row["Key"], row["Name"]) == DESCRIPTION_KEY]
    if not extensions or len(descriptions) != 1:
        fail(f"{msi.name}: no verbs on file types, or not one description")
    # A package for the machine says so (ALLUSERS=1); one per user has no
    # ALLUSERS.
    scope = "machine" if properties.get("ALLUSERS") == "1" else "user"
    return {"architecture": architecture(msi), "scope": scope, "file": msi,
            "name": properties["ProductName"],
            "publisher": properties["Manufacturer"],
            "version": properties["ProductVersion"],
            "product_code": properties["ProductCode"],
            "upgrade_code": properties["UpgradeCode"],
            "extensions": extensions, "description": descriptions[0]}


def shared(packages, key):
    """A fact that every package must state alike."""
    values = {str(package[key]) for package in packages}
    if len(values) != 1:
        fail(f"the packages differ in their {key}: {sorted(values)}")
    return packages[0][key]


def installer(package, url):
    kind = (package["architecture"], package["scope"])
    entry = {"Architecture": package["architecture"],
             "InstallerType": "msi",
             "Scope": package["scope"],
             "InstallerUrl": f"{url}/{package['file'].name}",
             "InstallerSha256": sha256(package["file"]),
             "ProductCode": package["product_code"],
             # A newer package replaces the installed one in place.
             "UpgradeBehavior": "install",
             "FileExtensions": package["extensions"]}
    if kind in UNSUPPORTED_OS:
        entry["UnsupportedOSArchitectures"] = UNSUPPORTED_OS[kind]
    entry["AppsAndFeaturesEntries"] = [{
        "DisplayName": package["name"], "Publisher": package["publisher"],
        "DisplayVersion": package["version"],
        "ProductCode": package["product_code"],
        "UpgradeCode": package["upgrade_code"]}]
    return entry


def copyright_line():
    for line in LICENSE.read_text(encoding="utf-8").splitlines():
        if line.startswith("Copyright"):
            return line
    fail(f"{LICENSE} names no copyright")


def manifests(packages, url):
    """(file name, schema name, content) of each of the three manifests."""
    name, publisher = shared(packages, "name"), shared(packages, "publisher")
    identifier = f"{publisher}.{name}"
    head = {"PackageIdentifier": identifier,
            "PackageVersion": shared(packages, "version")}
    tail = {"ManifestVersion": MANIFEST_VERSION}
    # The upgrade codes differ by scope: each installer names its own.
    shared(packages, "extensions")
    return [
        (f"{identifier}.yaml", "version",
         {**head, "DefaultLocale": LOCALE, "ManifestType": "version", **tail}),
        (f"{identifier}.installer.yaml", "installer",
         {**head, "Installers": [installer(p, url) for p in packages],
          "ManifestType": "installer", **tail}),
        (f"{identifier}.locale.{LOCALE}.yaml", "defaultlocale",
         {**head, "PackageLocale": LOCALE, "Publisher": publisher,
          "PackageName": name, "Moniker": name.lower(),
          "License": LICENSE_NAME, "LicenseUrl": f"{url}/LICENSE",
          "Copyright": copyright_line(),
          "ShortDescription": shared(packages, "description"),
          "ManifestType": "defaultLocale", **tail}),
    ]


def text(schema, content):
    dumped = yaml.safe_dump(content, sort_keys=False, default_flow_style=False,
                            width=4096)
    return ("# Written by make dist from the release's packages.\n"
            "# yaml-language-server: $schema=https://aka.ms/"
            f"winget-manifest.{schema}.{MANIFEST_VERSION}.schema.json\n\n"
            f"{dumped}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--url", required=True,
                        help="the https address the release is published at")
    parser.add_argument("--out", type=Path, required=True)
    parser.add_argument("packages", type=Path, nargs="+")
    args = parser.parse_args()
    url = args.url.rstrip("/")
    # The community repository takes only https downloads.
    if not re.fullmatch(r"https://[^\s/]+(/\S*)?", url):
        fail(f"RELEASE_URL must be an https:// address, not {args.url!r}")
    packages = [describe(msi) for msi in args.packages]
    kinds = [(p["architecture"], p["scope"]) for p in packages]
    if len(set(kinds)) != len(packages):
        fail("two packages for one architecture and scope")
    if not set(kinds) <= set(ORDER):
        fail(f"no installer for {sorted(set(kinds) - set(ORDER))}")
    packages.sort(key=lambda p: ORDER.index((p["architecture"], p["scope"])))
    args.out.mkdir(parents=True, exist_ok=True)
    for file_name, schema, content in manifests(packages, url):
        path = args.out / file_name
        path.write_text(text(schema, content), encoding="utf-8", newline="\n")
        print(path)


if __name__ == "__main__":
    main()
