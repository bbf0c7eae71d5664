#!/usr/bin/env bash
# Signs files in place with Authenticode (SHA-256), using Debian's
# osslsigncode and a PKCS#12 certificate.
#
# Usage: [SIGN_TIMESTAMP_URL=URL] sign.sh PFX PASSWORD_FILE FILE...
#
# The password is read from PASSWORD_FILE by osslsigncode itself, so that it
# never appears on a command line (where any user can list it) or in a log.
# With SIGN_TIMESTAMP_URL, an RFC 3161 time-stamping authority countersigns
# each signature with the time it was made: the signature then stays valid
# after the certificate expires. Without it there is no timestamp, and the
# signatures end with the certificate.
set -euo pipefail

if [ "$#" -lt 3 ]; then
  echo "usage: sign.sh PFX PASSWORD_FILE FILE..." >&2
  exit 2
fi
pfx=$1 pass_file=$2
shift 2
for path in "$pfx" "$pass_file"; do
  if [ ! -r "$path" ]; then
    echo "sign.sh: cannot read $path" >&2
    exit 2
  fi
done

timestamp=()
if [ -n "${SIGN_TIMESTAMP_URL:-}" ]; then
  timestamp=(-ts "$SIGN_TIMESTAMP_URL")
fi

for file in "$@"; do
  signed="$file.signed"
  rm -f "$signed"
  # Its output is kept only for a failure, and it names no secret.
  if ! log=$(osslsigncode sign -pkcs12 "$pfx" -readpass "$pass_file" \
      -h sha256 -n Velnok "${timestamp[@]}" -in "$file" -out "$signed" 2>&1); then
    rm -f "$signed"
    echo "sign.sh: signing $file failed:" >&2
    echo "$log" >&2
    exit 1
  fi
  # osslsigncode writes a new file with its own mode: keep the original's,
  # so that a program stays executable.
  chmod --reference="$file" "$signed"
  mv "$signed" "$file"
  echo "signed $file${SIGN_TIMESTAMP_URL:+, timestamped by $SIGN_TIMESTAMP_URL}"
done
