#!/bin/bash
# Optional release step: Authenticode-signs a copy of the release updater.exe (osslsigncode,
# SHA-256). The unsigned exe is left as it is, so the release stays reproducible; the signed
# copy is not (the signature holds the signing time).
#   bash scripts/sign.sh [IN [OUT]]     default: dist/updater.exe to dist/signed/updater.exe
# Settings come from the environment only, never from a file in the repository:
#   UPDATER_SIGN_CERT           the code-signing certificate (and its chain), PEM or DER
#   UPDATER_SIGN_KEY            its private key, PEM or DER
#   UPDATER_SIGN_KEY_PASSWORD   the key's password, if it has one: handed to osslsigncode on
#                               its standard input, never on a command line, never printed
#   UPDATER_SIGN_TIMESTAMP_URL  an RFC 3161 time-stamping server (optional; without it the
#                               signature is valid only while the certificate is)
# Without a certificate and a key the step is skipped, with a message, and exits 0. OUT's
# folder also gets a SHA256SUMS of the signed copy. Exit status 1 when signing failed; then
# OUT is not written.
set -uo pipefail
cd "$(dirname "$0")/.."
in=${1:-dist/updater.exe}
out=${2:-dist/signed/updater.exe}

if [ -z "${UPDATER_SIGN_CERT:-}" ] || [ -z "${UPDATER_SIGN_KEY:-}" ]; then
    echo "sign: skipped: set UPDATER_SIGN_CERT and UPDATER_SIGN_KEY to sign $in"
    exit 0
fi
for file in "$in" "$UPDATER_SIGN_CERT" "$UPDATER_SIGN_KEY"; do
    [ -f "$file" ] || { echo "sign: no such file: $file"; exit 1; }
done

arguments=(sign -certs "$UPDATER_SIGN_CERT" -key "$UPDATER_SIGN_KEY" -h sha256
    -n "$(basename "$in")")
if [ -n "${UPDATER_SIGN_TIMESTAMP_URL:-}" ]; then
    arguments+=(-ts "$UPDATER_SIGN_TIMESTAMP_URL")
fi
password=${UPDATER_SIGN_KEY_PASSWORD:-}
if [ -n "$password" ]; then
    arguments+=(-readpass /dev/stdin)
fi

out_folder=$(dirname "$out")
mkdir -p "$out_folder"
partial=$(mktemp "$out_folder/.signing.XXXXXX")
rm -f "$partial" # osslsigncode creates it
trap 'rm -f "$partial"' EXIT
arguments+=(-in "$in" -out "$partial")

# Without a controlling terminal (setsid) a key that wants a password fails instead of asking;
# the password is not in osslsigncode's environment either.
printf '%s' "$password" |
    timeout 300 env -u UPDATER_SIGN_KEY_PASSWORD setsid -w osslsigncode "${arguments[@]}" \
        >"$partial.log" 2>&1
status=$?
if [ "$status" -ne 0 ] || [ ! -s "$partial" ]; then
    echo "sign: osslsigncode failed (status $status):"
    cat "$partial.log"
    rm -f "$partial.log"
    exit 1
fi
rm -f "$partial.log"
mv "$partial" "$out"
(cd "$out_folder" && sha256sum "$(basename "$out")" >SHA256SUMS)
echo "sign: signed $in as $out"
