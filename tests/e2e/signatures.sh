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
out=$1
probe=$2
trust_root=$3
export WINEPREFIX=$4
export WINEDEBUG=-all

rm -rf "$out"
mkdir -p "$out"
cd "$out"

# A CA: KEY.key and NAME.pem, self-signed.
make_root() { # name subject
    openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 30 -keyout "$1.key" -out "$1.pem" \
        -subj "$2" -addext "basicConstraints=critical,CA:TRUE" \
        -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
}
# A code-signing certificate NAME.pem for SUBJECT, issued by ROOT, with its chain NAME.chain.
make_signer() { # name subject root
    openssl req -new -newkey rsa:2048 -nodes -sha256 -keyout "$1.key" -out "$1.csr" \
        -subj "$2" 2>/dev/null
    printf '%s\n' "basicConstraints=critical,CA:FALSE" "keyUsage=critical,digitalSignature" \
        "extendedKeyUsage=codeSigning" >"$1.ext"
    openssl x509 -req -in "$1.csr" -CA "$3.pem" -CAkey "$3.key" -set_serial "0x$(openssl rand -hex 8)" \
        -sha256 -days 30 -extfile "$1.ext" -out "$1.pem" 2>/dev/null
    cat "$1.pem" "$3.pem" >"$1.chain"
}
sign() { # signer output
    osslsigncode sign -certs "$1.chain" -key "$1.key" -h sha256 -in "$probe" -out "$2" >/dev/null
}

make_root root "/CN=Updater Test Root"
make_root stranger "/CN=Updater Test Stranger"
publisher="/CN=Updater Test Publisher/O=Example"
make_signer publisher "$publisher" root
make_signer renewed "$publisher" root
make_signer other "/CN=Another Publisher/O=Example" root
make_signer untrusted "$publisher" stranger

sign publisher publisher.exe
sign renewed renewed.exe
sign other other.exe
sign untrusted untrusted.exe
cp "$probe" unsigned.exe
# One byte of the code, well inside the first section, after signing.
cp publisher.exe tampered.exe
offset=$((0x400 + 16))
byte=$(od -An -tu1 -j "$offset" -N1 tampered.exe | tr -d ' ')
printf "$(printf '\\%03o' $(((byte + 1) % 256)))" |
    dd of=tampered.exe bs=1 seek="$offset" conv=notrunc status=none
cmp -s publisher.exe tampered.exe && { echo "signatures: tampering changed nothing"; exit 1; }

openssl x509 -in root.pem -outform DER -out root.der
windows_root=$(winepath -w "$out/root.der" 2>/dev/null)
timeout 60 wine "$trust_root" "$windows_root" </dev/null ||
    { echo "signatures: the test root could not be trusted in $WINEPREFIX"; exit 1; }
echo "signatures: signed probes in $out, root trusted in $WINEPREFIX"
