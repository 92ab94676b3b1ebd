// trust_root: makes a certificate a trusted root of the current user, for the signature cases.
//   trust_root.exe CERTIFICATE.der
// Exit status: 0 added (or there already), 1 it could not be, 2 bad usage or an unreadable file.
// Wine's store takes the certificate without asking (Windows asks the user), and can't remove
// one again: the cases run in a prefix of their own, made fresh for every run.
#include <windows.h>

#include <wincrypt.h>

#include <stdio.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: trust_root.exe CERTIFICATE.der\n");
        return 2;
    }
    HANDLE file = CreateFileA(argv[1], GENERIC_READ, FILE_SHARE_READ, 0, OPEN_EXISTING, 0, 0);
    if (file == INVALID_HANDLE_VALUE) {
        fprintf(stderr, "cannot open %s: error %lu\n", argv[1], GetLastError());
        return 2;
    }
    BYTE certificate[16384];
    DWORD length = 0;
    BOOL read = ReadFile(file, certificate, sizeof certificate, &length, 0);
    CloseHandle(file);
    if (read == FALSE || length == 0 || length == sizeof certificate) {
        fprintf(stderr, "cannot read %s\n", argv[1]);
        return 2;
    }
    HCERTSTORE store =
        CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, "Root");
    if (store == 0) {
        fprintf(stderr, "cannot open the root store: error %lu\n", GetLastError());
        return 1;
    }
    BOOL added = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, certificate, length,
                                                  CERT_STORE_ADD_USE_EXISTING, 0);
    DWORD error = GetLastError();
    CertCloseStore(store, 0);
    if (added == FALSE) {
        fprintf(stderr, "cannot add %s: error %lu\n", argv[1], error);
        return 1;
    }
    return 0;
}
