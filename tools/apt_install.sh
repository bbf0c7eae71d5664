# Sourced by the install scripts: installs from Debian's packages whatever
# of a list is missing, each package named with what proves it is there: a
# program on PATH (a bare name), a file (a path), or a Python module that
# a python3 on PATH imports (py:MODULE). Does nothing when all are present;
# otherwise one line for each group of packages it installs, and apt's own
# output only when it fails.

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Whether what proves a package is there is there.
present() {
  local proof=$1 python
  case "$proof" in
    py:*)
      while read -r python; do
        "$python" -c "import ${proof#py:}" >/dev/null 2>&1 && return 0
      done < <(which -a python3 2>/dev/null)
      return 1 ;;
    */*) [ -e "$proof" ] ;;
    *) command -v "$proof" >/dev/null 2>&1 ;;
  esac
}

# Runs apt-get quietly; on a failure, shows what it said.
apt_quietly() {
  local log status=0
  log="$(mktemp)"
  as_root apt-get "$@" >"$log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    echo "apt-get $1 failed; its output:" >&2
    tail -n 30 "$log" >&2
  fi
  rm -f "$log"
  return "$status"
}

APT_UPDATED=
# install_missing LABEL PACKAGE=PROOF...: LABEL names the group.
install_missing() {
  local label=$1 pair missing=()
  shift
  for pair in "$@"; do
    present "${pair#*=}" || missing+=("${pair%%=*}")
  done
  [ "${#missing[@]}" -eq 0 ] && return 0
  export DEBIAN_FRONTEND=noninteractive
  if [ -z "$APT_UPDATED" ]; then
    echo "install: reading Debian's package lists (apt-get update)"
    apt_quietly update
    APT_UPDATED=1
  fi
  echo "install: $label: ${missing[*]}"
  apt_quietly install -y --no-install-recommends "${missing[@]}"
}
