/* check_files: UpdateCallerCheck on the signed probes of the signature cases, under Wine, with
 * the real trust services: each row a program file and a new file of SIGNED_DIR, and the
 * result and code the check must give (the codes the updater's own cases refuse them with).
 * Also a download cut in half, of a signed and of an unsigned program, and this program itself
 * offered to the 32-bit probe (another machine where this is a 64-bit build).
 *   check_files.exe SIGNED_DIR
 * Writes the cut files into the current directory. One line per row on standard output; exit
 * status 0 when every row passed, 1 otherwise, 2 for bad usage or a file it could not make. */
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "update_caller.h"

/* A row's code where any code will do (no system code is this). */
#define ANY_CODE 0xFFFFFFFFu

typedef struct CheckRow {
    const char* program;
    const char* newFile;
    UpdateCallerResult result;
    uint32_t code;
} CheckRow;

#define REFUSED kUpdateCallerSignatureRefused

static const CheckRow kRows[] = {
    /* The publisher's valid files, and an unsigned program's any new version. */
    {"publisher.exe", "renewed.exe", kUpdateCallerOk, 0},
    {"expired.exe", "publisher.exe", kUpdateCallerOk, 0},
    {"tampered.exe", "renewed.exe", kUpdateCallerOk, 0},
    {"untrusted.exe", "publisher.exe", kUpdateCallerOk, 0},
    {"publisher.exe", "pages1.exe", kUpdateCallerOk, 0},
    {"publisher.exe", "longtable.exe", kUpdateCallerOk, 0},
    {"publisher.exe", "twoentries.exe", kUpdateCallerOk, 0},
    {"unsigned.exe", "other.exe", kUpdateCallerOk, 0},
    {"unsigned.exe", "forged.exe", kUpdateCallerOk, 0},
    {"unsigned.exe", "garbage.exe", kUpdateCallerOk, 0},
    /* Every refusal of the updater's signature cases, with the updater's code. */
    {"publisher.exe", "unsigned.exe", REFUSED, 0x800B0100},   /* TRUST_E_NOSIGNATURE */
    {"publisher.exe", "other.exe", REFUSED, 0x800B0004},      /* SUBJECT_NOT_TRUSTED */
    {"publisher.exe", "tampered.exe", REFUSED, 0x80096010},   /* TRUST_E_BAD_DIGEST */
    {"publisher.exe", "untrusted.exe", REFUSED, 0x800B0109},  /* CERT_E_UNTRUSTEDROOT */
    {"publisher.exe", "forged.exe", REFUSED, 0x80096010},     /* TRUST_E_BAD_DIGEST */
    {"publisher.exe", "impostor.exe", REFUSED, 0x800B010A},   /* CERT_E_CHAINING */
    {"publisher.exe", "serveronly.exe", REFUSED, 0x800B0110}, /* CERT_E_WRONG_USAGE */
    {"expired.exe", "other.exe", REFUSED, 0x800B0004},
    {"expired.exe", "unsigned.exe", REFUSED, 0x800B0100},
    {"garbage.exe", "publisher.exe", REFUSED, 0x80092009}, /* CRYPT_E_NO_MATCH */
    /* Downloads cut in half (written here). */
    {"publisher.exe", "cut-publisher.exe", REFUSED, ANY_CODE},
    {"unsigned.exe", "cut-unsigned.exe", kUpdateCallerProgramCut, ERROR_BAD_EXE_FORMAT},
};

/* Writes the first half of from to to. Returns nonzero if it did. */
static int WriteHalf(const char* from, const char* to) {
    static char bytes[8 * 1024 * 1024];
    size_t size;
    FILE* in = fopen(from, "rb");
    FILE* out;
    if (in == NULL) {
        return 0;
    }
    size = fread(bytes, 1, sizeof bytes, in);
    (void)fclose(in);
    out = fopen(to, "wb");
    if (out == NULL) {
        return 0;
    }
    if (fwrite(bytes, 1, size / 2, out) != size / 2) {
        (void)fclose(out);
        return 0;
    }
    return fclose(out) == 0;
}

/* Runs the check on program and newFile; prints the row. Returns nonzero if it passed. */
static int CheckOne(const char* name, const char* program, const char* newFile,
                    UpdateCallerResult expected, uint32_t expectedCode) {
    uint32_t code = 0xDEADu;
    UpdateCallerResult result = UpdateCallerCheck(newFile, program, &code);
    int passed = result == expected && (expectedCode == ANY_CODE || code == expectedCode);
    (void)printf("%s %s: %s, code 0x%08lX\n", passed ? "ok  " : "FAIL", name,
                 UpdateCallerResultText(result), (unsigned long)code);
    return passed;
}

int main(int argc, char** argv) {
    char program[MAX_PATH];
    char newFile[MAX_PATH];
    char name[2 * MAX_PATH];
    char self[MAX_PATH];
    size_t i;
    int failed = 0;

    if (argc != 2) {
        (void)fprintf(stderr, "usage: check_files SIGNED_DIR\n");
        return 2;
    }
    (void)snprintf(program, sizeof program, "%s\\publisher.exe", argv[1]);
    (void)snprintf(newFile, sizeof newFile, "%s\\unsigned.exe", argv[1]);
    if (!WriteHalf(program, "cut-publisher.exe") || !WriteHalf(newFile, "cut-unsigned.exe")) {
        (void)fprintf(stderr, "check_files: the cut files could not be written\n");
        return 2;
    }
    for (i = 0; i < sizeof kRows / sizeof kRows[0]; ++i) {
        (void)snprintf(program, sizeof program, "%s\\%s", argv[1], kRows[i].program);
        if (strncmp(kRows[i].newFile, "cut-", 4) == 0) {
            (void)snprintf(newFile, sizeof newFile, "%s", kRows[i].newFile);
        } else {
            (void)snprintf(newFile, sizeof newFile, "%s\\%s", argv[1], kRows[i].newFile);
        }
        (void)snprintf(name, sizeof name, "%s over %s", kRows[i].newFile, kRows[i].program);
        failed += CheckOne(name, program, newFile, kRows[i].result, kRows[i].code) ? 0 : 1;
    }
    /* This program offered to the 32-bit probe: the same machine only in a 32-bit build. */
    if (GetModuleFileNameA(NULL, self, sizeof self) == 0) {
        return 2;
    }
    (void)snprintf(program, sizeof program, "%s\\unsigned.exe", argv[1]);
    failed += CheckOne("this program over unsigned.exe", program, self,
                       sizeof(void*) == 8 ? kUpdateCallerOtherMachine : kUpdateCallerOk,
                       sizeof(void*) == 8 ? ERROR_BAD_EXE_FORMAT : 0)
                  ? 0
                  : 1;
    (void)printf("%d rows failed\n", failed);
    return failed == 0 ? 0 : 1;
}
