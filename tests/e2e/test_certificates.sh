# Throwaway certificates and Authenticode signing for tests and benchmarks (openssl, SHA-256,
# osslsigncode), sourced by signatures.sh and bench/run.sh. Each function works in the current
# directory.

# A CA: NAME.key and NAME.pem, self-signed.
make_root() { # name subject
    openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 30 -keyout "$1.key" -out "$1.pem" \
        -subj "$2" -addext "basicConstraints=critical,CA:TRUE" \
        -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
}

# A code-signing certificate NAME.pem for SUBJECT issued by ROOT, its key NAME.key, and the
# chain to give the signature, NAME.chain. USAGE, where given, is its extended key usage
# instead of codeSigning.
make_signer() { # name subject root [usage]
    openssl req -new -newkey rsa:2048 -nodes -sha256 -keyout "$1.key" -out "$1.csr" \
        -subj "$2" 2>/dev/null
    printf '%s\n' "basicConstraints=critical,CA:FALSE" "keyUsage=critical,digitalSignature" \
        "extendedKeyUsage=${4:-codeSigning}" >"$1.ext"
    openssl x509 -req -in "$1.csr" -CA "$3.pem" -CAkey "$3.key" \
        -set_serial "0x$(openssl rand -hex 8)" -sha256 -days 30 -extfile "$1.ext" \
        -out "$1.pem" 2>/dev/null
    cat "$1.pem" "$3.pem" >"$1.chain"
}

# IN signed by SIGNER as OUT; any further options go to osslsigncode (-ph: page hashes).
sign_file() { # signer in out [option...]
    osslsigncode sign -certs "$1.chain" -key "$1.key" -h sha256 "${@:4}" -in "$2" -out "$3" \
        >/dev/null
}

# An impostor: a code-signing certificate NAME.pem for SUBJECT, issued by a made-up authority
# that no store holds and that its chain NAME.chain leaves out (the certificate alone).
make_impostor() { # name subject
    make_root "$1.authority" "/CN=Made Up Authority"
    make_signer "$1" "$2" "$1.authority"
    cp "$1.pem" "$1.chain"
}

# SIGNER with COUNT more certificates after its chain (throwaway self-signed ones of one key),
# as the signer NAME (NAME.key and NAME.chain): a signature of it carries a certificate table of
# about COUNT KiB.
make_long_chain() { # signer count name
    openssl genrsa -out "$3.filler.key" 2048 2>/dev/null
    cp "$1.key" "$3.key"
    cp "$1.chain" "$3.chain"
    local i
    for ((i = 0; i < $2; i++)); do
        openssl req -x509 -key "$3.filler.key" -sha256 -days 30 -subj "/CN=Filler $i" \
            2>/dev/null >>"$3.chain"
    done
}

# IN with a section of BYTES more bytes of data as OUT: a program that still runs, as large as
# a real one.
pad_program() { # in out bytes
    head -c "$3" /dev/zero | tr '\0' 'p' >"$2.pad"
    i686-w64-mingw32-objcopy --add-section .pad="$2.pad" \
        --set-section-flags .pad=contents,alloc,load,readonly,data \
        --change-section-address .pad=0x500000 "$1" "$2"
    rm -f "$2.pad"
}

# A 32-bit little-endian field of FILE at OFFSET set to VALUE.
write_u32() { # file offset value
    printf "$(printf '\\%03o\\%03o\\%03o\\%03o' $(($3 & 255)) $((($3 >> 8) & 255)) \
        $((($3 >> 16) & 255)) $((($3 >> 24) & 255)))" |
        dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}

# IN, signed, as OUT whose certificate table holds a second entry after its own: OTHER's first
# entry (another signature), padded to 8 bytes. The table lies at the end of a signed file.
add_second_entry() { # in other out
    cp "$1" "$3"
    local directory offset size other length pe
    directory=$(security_directory "$3")
    offset=${directory% *}
    size=${directory#* }
    [ $((offset + size)) -eq "$(stat -c %s "$3")" ] || return 1
    other=$(security_directory "$2")
    length=$(read_u32 "$2" "${other% *}")
    dd if="$2" bs=1 skip="${other% *}" count="$length" status=none >>"$3"
    head -c $(((8 - length % 8) % 8)) /dev/zero >>"$3"
    pe=$(read_u32 "$3" $((0x3C)))
    write_u32 "$3" $((pe + 24 + 96 + 36)) $((size + (length + 7) / 8 * 8))
}

# Makes ROOT (its NAME.pem) a trusted root of the user of $WINEPREFIX, with TRUST_ROOT_EXE.
trust_root_in_prefix() { # root trust_root_exe
    openssl x509 -in "$1.pem" -outform DER -out "$1.der"
    timeout 60 wine "$2" "$(winepath -w "$(pwd)/$1.der" 2>/dev/null)" </dev/null
}

# An expired code-signing certificate NAME.pem for SUBJECT, self-signed (its own root), valid
# only through 2020, its key NAME.key and NAME.chain. Made by `openssl ca` with SHA-1, which is
# what makes Wine check its chain (for a certificate signed with SHA-256 it leaves the check
# out). Its subject is the one `openssl req -subj` gives, byte for byte (-preserveDN).
make_expired_signer() { # name subject
    local ca="$1.ca"
    rm -rf "$ca"
    mkdir "$ca"
    : >"$ca/index.txt"
    printf '%s\n' "[ca]" "default_ca = expired" "[expired]" "dir = $ca" \
        "database = $ca/index.txt" "new_certs_dir = $ca" "serial = $ca/serial" \
        "default_md = sha1" "policy = any" "unique_subject = no" "x509_extensions = signer" \
        "[any]" "commonName = supplied" "organizationName = optional" \
        "[signer]" "basicConstraints = critical,CA:FALSE" \
        "keyUsage = critical,digitalSignature" "extendedKeyUsage = codeSigning" >"$ca/ca.cnf"
    openssl rand -hex 8 >"$ca/serial"
    openssl req -new -newkey rsa:2048 -nodes -sha1 -keyout "$1.key" -out "$1.csr" \
        -subj "$2" 2>/dev/null
    openssl ca -batch -config "$ca/ca.cnf" -selfsign -keyfile "$1.key" -in "$1.csr" \
        -startdate 20200101000000Z -enddate 20210101000000Z -preserveDN -notext \
        -out "$1.pem" 2>/dev/null
    cp "$1.pem" "$1.chain"
}

# A 32-bit little-endian field of FILE at OFFSET.
read_u32() { # file offset
    od -An -tu4 -j "$2" -N4 "$1" | tr -d ' '
}

# Where a signed PE file's certificates are (its security directory, data directory 4 of a
# PE32 optional header): prints "OFFSET SIZE".
security_directory() { # file
    local pe
    pe=$(read_u32 "$1" $((0x3C)))
    echo "$(read_u32 "$1" $((pe + 24 + 96 + 32))) $(read_u32 "$1" $((pe + 24 + 96 + 36)))"
}

# IN, signed, as OUT with one byte of its code changed after signing (well inside the first
# section).
tamper_file() { # in out
    cp "$1" "$2"
    local offset=$((0x400 + 16)) byte
    byte=$(od -An -tu1 -j "$offset" -N1 "$2" | tr -d ' ')
    printf "$(printf '\\%03o' $(((byte + 1) % 256)))" |
        dd of="$2" bs=1 seek="$offset" conv=notrunc status=none
    ! cmp -s "$1" "$2"
}

# IN, signed, as OUT forged: its code changed (tamper_file), and the image digest inside its
# signed content (the SpcIndirectDataContent) replaced by the changed file's own Authenticode
# digest, which osslsigncode computes; the signature is left as it was. The content then
# matches the file but no longer the signer's signed message digest: a signature that does not
# verify, though the file's digest checks out. Fails unless the signed digest occurs exactly
# once in the file. ROOT is the root IN's chain ends in: osslsigncode verify stops before it
# shows the digests where it has no trusted root at all (a system without a CA bundle).
forge_file() { # in out root
    tamper_file "$1" "$2" || return 1
    local report signed computed at
    report=$(osslsigncode verify -CAfile "$3" -in "$2" 2>&1 || true)
    signed=$(sed -n 's/^Current message digest *: *\([0-9A-F]*\).*/\1/p' <<<"$report" | tr A-F a-f)
    computed=$(sed -n 's/^Calculated message digest *: *\([0-9A-F]*\).*/\1/p' <<<"$report" |
        tr A-F a-f)
    [ -n "$signed" ] && [ -n "$computed" ] && [ "$signed" != "$computed" ] || return 1
    # The signed digest, byte for byte, at a byte boundary of the file and nowhere else.
    at=$(od -An -tx1 -v "$2" | tr -d ' \n' | awk -v d="$signed" '{
        i = index($0, d); rest = substr($0, i + 1)
        print (i % 2 == 1 && index(rest, d) == 0) ? (i - 1) / 2 : -1 }')
    [ "$at" -ge 0 ] || return 1
    printf "$(sed 's/../\\x&/g' <<<"$computed")" | dd of="$2" bs=1 seek="$at" conv=notrunc status=none
    report=$(osslsigncode verify -CAfile "$3" -in "$2" 2>&1 || true)
    grep -q '^Signature verification: failed' <<<"$report" &&
        grep -qi "^Calculated message digest *: *$computed" <<<"$report"
}

# IN, signed, as OUT whose certificates are garbage: the security directory and the
# certificate's 8-byte header (length, revision, type) as they were, every byte after the
# header a question mark, which no PKCS #7 starts with.
garble_signature() { # in out
    cp "$1" "$2"
    local directory offset size
    directory=$(security_directory "$2")
    offset=${directory% *}
    size=${directory#* }
    [ "$offset" -gt 0 ] && [ "$size" -gt 8 ] || return 1
    head -c $((size - 8)) /dev/zero | tr '\0' '?' |
        dd of="$2" bs=1 seek=$((offset + 8)) conv=notrunc status=none
}
