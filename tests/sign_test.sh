#!/bin/bash
# The signing step (scripts/sign.sh) with throwaway certificates made here by openssl:
# skipped without settings; a signed copy that `osslsigncode verify` accepts with that
# certificate as the only trusted root (and rejects with another); the unsigned exe left as
# it was; the key's password on no command line and in no output; a wrong password fails
# and writes nothing.
#   bash tests/sign_test.sh UPDATER_EXE
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
exe=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# A self-signed code-signing certificate, its key encrypted with PASSWORD.
make_certificate() { # NAME PASSWORD
    printf '%s' "$2" >"$scratch/$1.pass"
    timeout 60 openssl req -x509 -newkey rsa:2048 -sha256 -days 2 \
        -subj "/CN=Updater throwaway test signer $1" \
        -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" \
        -keyout "$scratch/$1.key" -out "$scratch/$1.pem" -passout "file:$scratch/$1.pass" \
        >"$scratch/$1.log" 2>&1 || { cat "$scratch/$1.log"; exit 1; }
}

password="throwaway-$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')"
make_certificate signer "$password"
make_certificate stranger "other-$password"

# osslsigncode behind a shim that records every command line it is given and whether the
# password was in its environment.
mkdir -p "$scratch/shim"
real=$(command -v osslsigncode) || { echo "FAIL: osslsigncode is not installed"; exit 1; }
cat >"$scratch/shim/osslsigncode" <<EOF
#!/bin/bash
printf '%s\n' "\$*" >>"$scratch/command-lines"
env | grep -q '^UPDATER_SIGN_KEY_PASSWORD=' && echo "password in environment" >>"$scratch/command-lines"
exec "$real" "\$@"
EOF
chmod +x "$scratch/shim/osslsigncode"

input=$scratch/release/updater.exe
mkdir -p "$scratch/release"
cp "$exe" "$input"
input_sum=$(sha256sum <"$input")

sign() { # OUTPUT [VARIABLE=VALUE...]
    local output=$1
    shift
    env -u UPDATER_SIGN_CERT -u UPDATER_SIGN_KEY -u UPDATER_SIGN_KEY_PASSWORD \
        -u UPDATER_SIGN_TIMESTAMP_URL PATH="$scratch/shim:$PATH" "$@" \
        bash "$root/scripts/sign.sh" "$input" "$output" </dev/null 2>&1
}

# No settings: skipped, nothing written.
said=$(sign "$scratch/none/updater.exe")
status=$?
[ "$status" -eq 0 ] || fail "without settings: status $status"
grep -q 'skipped' <<<"$said" || fail "without settings, no message that signing was skipped: $said"
[ -e "$scratch/none" ] && fail "without settings, something was written"

# Signed with the throwaway certificate.
signed=$scratch/signed/updater.exe
said=$(sign "$signed" UPDATER_SIGN_CERT="$scratch/signer.pem" UPDATER_SIGN_KEY="$scratch/signer.key" \
    UPDATER_SIGN_KEY_PASSWORD="$password")
status=$?
[ "$status" -eq 0 ] || fail "signing: status $status: $said"
grep -qF "$password" <<<"$said" && fail "the password was printed"
if [ -f "$scratch/command-lines" ]; then
    grep -qF "$password" "$scratch/command-lines" && fail "the password was on a command line"
    grep -q 'password in environment' "$scratch/command-lines" &&
        fail "the password was in osslsigncode's environment"
else
    fail "osslsigncode was not called"
fi
timeout 60 osslsigncode verify -CAfile "$scratch/signer.pem" -in "$signed" >"$scratch/verify.log" 2>&1 ||
    fail "the signed copy does not verify: $(tail -5 "$scratch/verify.log")"
timeout 60 osslsigncode verify -CAfile "$scratch/stranger.pem" -in "$signed" >/dev/null 2>&1 &&
    fail "the signed copy verifies against a certificate that did not sign it"
timeout 60 osslsigncode verify -CAfile "$scratch/signer.pem" -in "$input" >/dev/null 2>&1 &&
    fail "the unsigned exe verifies"
[ "$(sha256sum <"$input")" = "$input_sum" ] || fail "the unsigned exe was changed"
(cd "$scratch/signed" && sha256sum --quiet -c SHA256SUMS) || fail "the signed copy's SHA256SUMS does not check"

# A wrong password: fails, writes no signed copy.
said=$(sign "$scratch/wrong/updater.exe" UPDATER_SIGN_CERT="$scratch/signer.pem" \
    UPDATER_SIGN_KEY="$scratch/signer.key" UPDATER_SIGN_KEY_PASSWORD="not-$password")
status=$?
[ "$status" -ne 0 ] || fail "a wrong password gave status 0"
[ -e "$scratch/wrong/updater.exe" ] && fail "a wrong password still wrote a signed copy"
[ -n "$(ls -A "$scratch/wrong" 2>/dev/null)" ] &&
    fail "a wrong password left files behind: $(ls -A "$scratch/wrong")"

if [ "$failures" -ne 0 ]; then
    exit 1
fi
echo "ok: signing skipped without settings; signed copy verifies; password kept out of sight"
