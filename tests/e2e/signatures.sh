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
#   expired.exe        PROBE signed by an expired certificate with the publisher's subject
#                      (valid only through 2020, self-signed with SHA-1, no time stamp)
#   forged.exe         publisher.exe forged: its code changed and the image digest in its
#                      signed content replaced by the changed file's own, the signature left
#                      as it was (its signed message digest no longer matches that content)
#   garbage.exe        publisher.exe with its certificates overwritten by text that is no
#                      PKCS #7 (the security directory as it was)
#   impostor.exe       PROBE signed with the publisher's subject by a certificate of a made-up
#                      authority that the signature leaves out (a partial chain)
#   serveronly.exe     PROBE signed with the publisher's subject under the trusted root by a
#                      certificate for server authentication only
#   pages1.exe         PROBE with 1 MiB more data, signed by the publisher with page hashes
#   pages4.exe         the same with 4 MiB (Debian 12's osslsigncode 2.5 aborts signing page
#                      hashes of 8 MiB; tables over 64 KiB come from longtable.exe)
#   longtable.exe      PROBE signed by the publisher with 90 more certificates in its signature
#                      (a certificate table of about 71 KiB)
#   twoentries.exe     publisher.exe with a second entry in its certificate table after its own
#                      (other.exe's signature)
#   unsigned.exe       PROBE as it is
# and makes the test root and the expired certificate trusted roots of the prefix's user
# (TRUST_ROOT_EXE under Wine).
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
make_impostor impostor "$publisher"
make_signer serveronly "$publisher" root serverAuth
make_long_chain publisher 90 longtable

make_expired_signer expired "$publisher"

for signer in publisher renewed other untrusted expired impostor serveronly longtable; do
    sign_file "$signer" "$probe" "$signer.exe"
done
for mib in 1 4; do
    pad_program "$probe" "padded$mib.exe" $((mib * 1024 * 1024))
    sign_file publisher "padded$mib.exe" "pages$mib.exe" -ph
    rm "padded$mib.exe"
done
add_second_entry publisher.exe other.exe twoentries.exe ||
    { echo "signatures: publisher.exe's certificate table is not at its end"; exit 1; }
cp "$probe" unsigned.exe
tamper_file publisher.exe tampered.exe || { echo "signatures: tampering changed nothing"; exit 1; }
forge_file publisher.exe forged.exe root.pem ||
    { echo "signatures: publisher.exe could not be forged (osslsigncode verify)"; exit 1; }
garble_signature publisher.exe garbage.exe ||
    { echo "signatures: publisher.exe has no certificates to overwrite"; exit 1; }

for root in root expired; do
    trust_root_in_prefix "$root" "$trust_root" ||
        { echo "signatures: $root could not be trusted in $WINEPREFIX"; exit 1; }
done
echo "signatures: signed probes in $out, roots trusted in $WINEPREFIX"
