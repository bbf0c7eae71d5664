# Sourced by the install scripts: installs from Debian's packages whatever
# of a list is missing, each package named with a file that proves it is
# there. Does nothing when all are present.

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# install_missing LABEL PACKAGE=FILE...
install_missing() {
  local label=$1 pair missing=()
  shift
  for pair in "$@"; do
    [ -e "${pair#*=}" ] || missing+=("${pair%%=*}")
  done
  [ "${#missing[@]}" -eq 0 ] && return 0
  echo "$label: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  as_root apt-get update -qq
  as_root apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}
