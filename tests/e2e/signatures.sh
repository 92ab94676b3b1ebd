#!/bin/bash
# The signed programs of the signature cases, and their certificates: a CTest fixture.
#   signatures.sh OUT PROBE TRUST_ROOT_EXE PREFIX
# In OUT, from throwaway certificates made here (openssl, SHA-256) and osslsigncode:
#   publisher.exe      PROBE signed by "Updater Test Publisher", whose root is trusted
#   renewed.exe        PROBE signed by a renewed certificate of that publisher (new key, same
#                      subject)
#   other.exe          PROBE signed by another publisher under the same trusted root
#   untrusted.exe      PROBE signed with the publisher's subject under a root nobody trusts
#   tampered.exe       publisher.exe with one byte of its code changed after signing
#   unsigned.exe       PROBE as it is
# and makes the test root a trusted root of the prefix's user (TRUST_ROOT_EXE under Wine).
set -euo pipefail
source "$(cd "$(dirname "$0")" && pwd)/test_certificates.sh"
out=$1
probe=$(realpath "$2")
trust_root=$3
export WINEPREFIX=$4
export WINEDEBUG=-all

rm -rf "$out"
mkdir -p "$out"
cd "$out"

make_root root "/CN=Updater Test Root"
make_root stranger "/CN=Updater Test Stranger"
publisher="/CN=Updater Test Publisher/O=Example"
make_signer publisher "$publisher" root
make_signer renewed "$publisher" root
make_signer other "/CN=Another Publisher/O=Example" root
make_signer untrusted "$publisher" stranger

for signer in publisher renewed other untrusted; do
    sign_file "$signer" "$probe" "$signer.exe"
done
cp "$probe" unsigned.exe
# One byte of the code, well inside the first section, after signing.
cp publisher.exe tampered.exe
offset=$((0x400 + 16))
byte=$(od -An -tu1 -j "$offset" -N1 tampered.exe | tr -d ' ')
printf "$(printf '\\%03o' $(((byte + 1) % 256)))" |
    dd of=tampered.exe bs=1 seek="$offset" conv=notrunc status=none
cmp -s publisher.exe tampered.exe && { echo "signatures: tampering changed nothing"; exit 1; }

trust_root_in_prefix root "$trust_root" ||
    { echo "signatures: the test root could not be trusted in $WINEPREFIX"; exit 1; }
echo "signatures: signed probes in $out, root trusted in $WINEPREFIX"
