"""Checks the winget manifests that `make dist` writes: against the Windows
Package Manager's own schemas (winget-schemas/, draft-07, no network), and
each installer's facts against the package it names, read with msitools.

check(folder, packages, url) raises AssertionError with every problem
found; `packages` maps each package's kind (x86, x64, user; see
INSTALLERS) to the package as shipped. Installers are keyed on their
architecture and scope together.
"""

import hashlib
import json
import re
import subprocess
from pathlib import Path

try:
    import jsonschema
    import yaml
except ImportError as missing:
    raise SystemExit(f"{missing}: install Debian's python3-jsonschema and "
                     "python3-yaml (make deps)") from missing

SCHEMAS = Path(__file__).resolve().parent / "winget-schemas"
ROOT = Path(__file__).resolve().parents[2]
IDENTIFIER = "Velnok.Velnok"
MANIFEST_VERSION = "1.10.0"
# Each manifest's file name and the schema it follows.
FILES = {
    "version": f"{IDENTIFIER}.yaml",
    "installer": f"{IDENTIFIER}.installer.yaml",
    "defaultLocale": f"{IDENTIFIER}.locale.en-US.yaml",
}
# The installer of each kind of package: (Architecture, Scope).
INSTALLERS = {"x86": ("x86", "machine"), "x64": ("x64", "machine"),
              "user": ("x86", "user")}
# The types the verbs are on by extension, as the README lists them.
EXTENSIONS = {"mpg", "mpeg", "avi", "wmv", "asf"}


def schema(manifest_type):
    path = SCHEMAS / f"manifest.{manifest_type}.{MANIFEST_VERSION}.json"
    if not path.exists():
        raise AssertionError(f"{path} is missing: the schemas belong in the "
                             "repository")
    return json.loads(path.read_text(encoding="utf-8"))


def schema_errors(manifest_type, document):
    """The schema's complaints about one manifest, as text."""
    rules = schema(manifest_type)
    jsonschema.Draft7Validator.check_schema(rules)
    validator = jsonschema.Draft7Validator(rules)
    return [f"{manifest_type}: {'/'.join(map(str, error.absolute_path))}: "
            f"{error.message}" for error in validator.iter_errors(document)]


def properties(msi):
    result = subprocess.run(["msiinfo", "export", str(msi), "Property"],
                            capture_output=True, text=True, check=False)
    if result.returncode != 0:
        raise AssertionError(f"msiinfo export {msi} Property: {result.stderr}")
    rows = [line.split("\t") for line in result.stdout.splitlines()[3:]]
    return {row[0]: row[1] for row in rows}


def read(folder):
    """Each manifest by type: its header's schema address and content."""
    names = sorted(p.name for p in folder.iterdir())
    if names != sorted(FILES.values()):
        raise AssertionError(f"{folder} holds {names}, not {sorted(FILES.values())}")
    found = {}
    for manifest_type, name in FILES.items():
        text = (folder / name).read_text(encoding="utf-8")
        header = re.search(r"^# yaml-language-server: \$schema=(\S+)$", text, re.M)
        found[manifest_type] = (header and header.group(1), yaml.safe_load(text))
    return found


def installer_problems(entry, msi, url, scope):
    codes = properties(msi)
    expected = {
        "InstallerType": "msi", "Scope": scope, "UpgradeBehavior": "install",
        "InstallerUrl": f"{url}/{msi.name}",
        "InstallerSha256": hashlib.sha256(msi.read_bytes()).hexdigest().upper(),
        "ProductCode": codes["ProductCode"],
        "AppsAndFeaturesEntries": [{
            "DisplayName": codes["ProductName"], "Publisher": codes["Manufacturer"],
            "DisplayVersion": codes["ProductVersion"],
            "ProductCode": codes["ProductCode"], "UpgradeCode": codes["UpgradeCode"]}],
    }
    name = f"{entry['Architecture']} {scope}"
    problems = [f"{name}: {key} is {entry.get(key)!r}, "
                f"the package's {value!r}"
                for key, value in expected.items()
                if (str(entry.get(key)).upper() if key == "InstallerSha256"
                    else entry.get(key)) != value]
    if set(entry.get("FileExtensions") or ()) != EXTENSIONS:
        problems.append(f"{name}: FileExtensions "
                        f"{entry.get('FileExtensions')}")
    return problems


def check(folder, packages, url):
    manifests = read(Path(folder))
    problems = []
    for manifest_type, (header, document) in manifests.items():
        problems += schema_errors(manifest_type, document)
        if header != schema(manifest_type)["$id"]:
            problems.append(f"{manifest_type}: header names schema {header}")
    documents = {kind: document for kind, (_, document) in manifests.items()}
    version = properties(next(iter(packages.values())))["ProductVersion"]
    for document in documents.values():
        shared = (document.get("PackageIdentifier"), document.get("PackageVersion"),
                  document.get("ManifestVersion"))
        if shared != (IDENTIFIER, version, MANIFEST_VERSION):
            problems.append(f"{document.get('ManifestType')}: {shared}")
    locale = documents["defaultLocale"]
    if documents["version"].get("DefaultLocale") != locale.get("PackageLocale"):
        problems.append("the default locale's manifest is not the version's DefaultLocale")
    licence = (ROOT / "LICENSE").read_text(encoding="utf-8").splitlines()[0]
    if (locale.get("License"), licence) != ("MIT", "MIT License"):
        problems.append(f"License {locale.get('License')!r}, LICENSE says {licence!r}")
    if locale.get("LicenseUrl") != f"{url}/LICENSE":
        problems.append(f"LicenseUrl {locale.get('LicenseUrl')}")
    listed = documents["installer"].get("Installers", [])
    installers = {(entry.get("Architecture"), entry.get("Scope")): entry
                  for entry in listed}
    if len(installers) != len(listed):
        problems.append("two installers for one architecture and scope")
    shipped = {INSTALLERS[kind]: msi for kind, msi in packages.items()}
    if sorted(installers) != sorted(shipped):
        problems.append(f"installers for {sorted(installers)}, packages for {sorted(shipped)}")
    for kind in sorted(set(installers) & set(shipped)):
        problems += installer_problems(installers[kind], shipped[kind], url, kind[1])
    if problems:
        raise AssertionError("the winget manifests:\n  " + "\n  ".join(problems))
