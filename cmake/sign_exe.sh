#!/bin/sh
# Signs a Windows program in place with an Authenticode certificate:
#   sign_exe.sh OSSLSIGNCODE PFX PASSWORD_FILE EXE
# osslsigncode reads the password from PASSWORD_FILE itself, so it is never
# an argument (visible to every user in the process list) nor printed. The
# signature is SHA-256. A failed signing leaves EXE as it was.
set -eu
if [ "$#" -ne 4 ]; then
  echo "usage: sign_exe.sh OSSLSIGNCODE PFX PASSWORD_FILE EXE" >&2
  exit 2
fi
tool=$1 pfx=$2 password_file=$3 exe=$4
for f in "$pfx" "$password_file" "$exe"; do
  if [ ! -r "$f" ]; then
    echo "sign_exe.sh: cannot read $f" >&2
    exit 1
  fi
done
signed="$exe.signed"
rm -f "$signed"
if ! "$tool" sign -pkcs12 "$pfx" -readpass "$password_file" -h sha256 -n Varnelo \
    -in "$exe" -out "$signed" >/dev/null; then
  rm -f "$signed"
  echo "sign_exe.sh: signing $exe with $pfx failed" >&2
  exit 1
fi
mv -f "$signed" "$exe"
