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
# chain to give the signature, NAME.chain.
make_signer() { # name subject root
    openssl req -new -newkey rsa:2048 -nodes -sha256 -keyout "$1.key" -out "$1.csr" \
        -subj "$2" 2>/dev/null
    printf '%s\n' "basicConstraints=critical,CA:FALSE" "keyUsage=critical,digitalSignature" \
        "extendedKeyUsage=codeSigning" >"$1.ext"
    openssl x509 -req -in "$1.csr" -CA "$3.pem" -CAkey "$3.key" \
        -set_serial "0x$(openssl rand -hex 8)" -sha256 -days 30 -extfile "$1.ext" \
        -out "$1.pem" 2>/dev/null
    cat "$1.pem" "$3.pem" >"$1.chain"
}

# IN signed by SIGNER as OUT.
sign_file() { # signer in out
    osslsigncode sign -certs "$1.chain" -key "$1.key" -h sha256 -in "$2" -out "$3" >/dev/null
}

# Makes ROOT (its NAME.pem) a trusted root of the user of $WINEPREFIX, with TRUST_ROOT_EXE.
trust_root_in_prefix() { # root trust_root_exe
    openssl x509 -in "$1.pem" -outform DER -out "$1.der"
    timeout 60 wine "$2" "$(winepath -w "$(pwd)/$1.der" 2>/dev/null)" </dev/null
}
