/* check_files: UpdateCallerCheck on the signed probes of the signature cases, under Wine, with
 * the real trust services: each row a program file and a new file of SIGNED_DIR, and the
 * result and code the check must give (the codes the updater's own cases refuse them with).
 * Also a download cut in half, of a signed and of an unsigned program; the unsigned program
 * cut inside its COFF symbol table, for ARM64, and with data after it, and a web page, with the
 * answers the updater's own cases give them; and this program itself offered to the 32-bit
 * probe (its own machine, x86 or x64, both of which 64-bit Wine runs).
 *   check_files.exe SIGNED_DIR
 * Writes the files made from the probes (kMade) into the current directory. One line per row on
 * standard output; exit status 0 when every row passed, 1 otherwise, 2 for bad usage or a file it
 * could not make. */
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
    /* The updater's whole-program cases (written here), with the updater's answers. */
    {"unsigned.exe", "symbols-cut-unsigned.exe", kUpdateCallerProgramCut, ERROR_BAD_EXE_FORMAT},
    {"unsigned.exe", "page.exe", kUpdateCallerNotAProgram, ERROR_BAD_EXE_FORMAT},
    {"unsigned.exe", "arm64-unsigned.exe", kUpdateCallerOtherMachine,
     ERROR_EXE_MACHINE_TYPE_MISMATCH},
    {"unsigned.exe", "appended-unsigned.exe", kUpdateCallerOk, 0},
};

/* The files made here from the probes, in the current directory. */
static const char* const kMade[] = {
    "cut-publisher.exe", "cut-unsigned.exe",   "symbols-cut-unsigned.exe",
    "page.exe",          "arm64-unsigned.exe", "appended-unsigned.exe",
};

static char gBytes[8 * 1024 * 1024];

/* Reads the file from into gBytes. Returns its size, or 0 if it could not be read. */
static size_t ReadBytes(const char* from) {
    size_t size;
    FILE* in = fopen(from, "rb");
    if (in == NULL) {
        return 0;
    }
    size = fread(gBytes, 1, sizeof gBytes, in);
    (void)fclose(in);
    return size;
}

/* Writes size bytes to the file to. Returns nonzero if it did. */
static int WriteBytes(const char* to, const char* bytes, size_t size) {
    FILE* out = fopen(to, "wb");
    if (out == NULL) {
        return 0;
    }
    if (fwrite(bytes, 1, size, out) != size) {
        (void)fclose(out);
        return 0;
    }
    return fclose(out) == 0;
}

/* Writes the first half of from to to. Returns nonzero if it did. */
static int WriteHalf(const char* from, const char* to) {
    size_t size = ReadBytes(from);
    return size != 0 && WriteBytes(to, gBytes, size / 2);
}

static uint32_t Little32(const char* bytes) {
    const unsigned char* at = (const unsigned char*)bytes;
    return (uint32_t)at[0] | ((uint32_t)at[1] << 8) | ((uint32_t)at[2] << 16) |
           ((uint32_t)at[3] << 24);
}

/* Writes the program from, a mingw build whose sections end where its COFF symbol table starts,
 * as the three programs the updater's cases offer: cut in the middle of its symbol table, for
 * ARM64 (its file header's Machine 0xAA64), and with data after its end. Returns nonzero if it
 * did. */
static int WriteProgramsMadeOf(const char* from) {
    static const char kAppended[] = "data after the string table";
    size_t size = ReadBytes(from);
    size_t fileHeader;
    uint32_t symbols;
    uint32_t count;
    size_t cut;
    if (size < 0x40 || Little32(gBytes + 0x3C) > size - 4 - 20) {
        return 0;
    }
    fileHeader = (size_t)Little32(gBytes + 0x3C) + 4;
    symbols = Little32(gBytes + fileHeader + 8);
    count = Little32(gBytes + fileHeader + 12);
    cut = (size_t)symbols + count / 2 * 18 + 9;
    if (symbols == 0 || cut >= size || size + sizeof kAppended > sizeof gBytes ||
        !WriteBytes("symbols-cut-unsigned.exe", gBytes, cut)) {
        return 0;
    }
    memcpy(gBytes + size, kAppended, sizeof kAppended - 1);
    if (!WriteBytes("appended-unsigned.exe", gBytes, size + sizeof kAppended - 1)) {
        return 0;
    }
    gBytes[fileHeader] = 0x64;
    gBytes[fileHeader + 1] = (char)0xAA;
    return WriteBytes("arm64-unsigned.exe", gBytes, size);
}

/* Returns nonzero if name is one of the files made here. */
static int IsMade(const char* name) {
    size_t i;
    for (i = 0; i < sizeof kMade / sizeof kMade[0]; ++i) {
        if (strcmp(name, kMade[i]) == 0) {
            return 1;
        }
    }
    return 0;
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
    if (!WriteHalf(program, "cut-publisher.exe") || !WriteHalf(newFile, "cut-unsigned.exe") ||
        !WriteProgramsMadeOf(newFile) ||
        !WriteBytes("page.exe", "<html>502 Bad Gateway</html>", 28)) {
        (void)fprintf(stderr, "check_files: the files made from the probes could not be written\n");
        return 2;
    }
    for (i = 0; i < sizeof kRows / sizeof kRows[0]; ++i) {
        (void)snprintf(program, sizeof program, "%s\\%s", argv[1], kRows[i].program);
        if (IsMade(kRows[i].newFile)) {
            (void)snprintf(newFile, sizeof newFile, "%s", kRows[i].newFile);
        } else {
            (void)snprintf(newFile, sizeof newFile, "%s\\%s", argv[1], kRows[i].newFile);
        }
        (void)snprintf(name, sizeof name, "%s over %s", kRows[i].newFile, kRows[i].program);
        failed += CheckOne(name, program, newFile, kRows[i].result, kRows[i].code) ? 0 : 1;
    }
    /* This program offered to the 32-bit probe: its own machine in a 32-bit build, and in a
     * 64-bit one the system's own (x64) in 64-bit Wine. */
    if (GetModuleFileNameA(NULL, self, sizeof self) == 0) {
        return 2;
    }
    (void)snprintf(program, sizeof program, "%s\\unsigned.exe", argv[1]);
    failed += CheckOne("this program over unsigned.exe", program, self, kUpdateCallerOk, 0) ? 0 : 1;
    (void)printf("%d rows failed\n", failed);
    return failed == 0 ? 0 : 1;
}
