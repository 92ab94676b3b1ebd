// bench_steps: the cost of each step of a signature check, in a process of its own, so that the
// first calls pay what they pay in the updater.
//   bench_steps.exe RECORD cold|warm PROGRAM_FILE NEW_FILE
// The steps, in order, each timed alone:
//   load       LoadLibraryExA("wintrust.dll", LOAD_LIBRARY_SEARCH_SYSTEM32) (crypt32.dll with it)
//   headers    PROGRAM_FILE opened, its first 4 KiB read, its size taken, ReadSecurityDirectory
//   signer     CryptQueryObject on PROGRAM_FILE (the embedded PKCS #7), the signer's
//              certificate (CMSG_SIGNER_CERT_INFO_PARAM, CertGetSubjectCertificateFromStore)
//   warm-chain (warm only) CertGetCertificateChain for that certificate: the chain engine and
//              its root store opened
//   warm-trust (warm only) WinVerifyTrust on this program's own file (unsigned): wintrust's
//              providers loaded
//   query      CryptQueryObject on NEW_FILE
//   digest     NEW_FILE's signed content hashed (CMSG_CONTENT_PARAM without its tag and
//              length, with the signer's hash algorithm) and compared with the messageDigest
//              attribute (CMSG_SIGNER_AUTH_ATTR_PARAM)
//   trust      the first WinVerifyTrust on NEW_FILE (WINTRUST_ACTION_GENERIC_VERIFY_V2, no UI,
//              no revocation), as the updater calls it
//   policy     CertVerifyCertificateChainPolicy (Authenticode) on its signer's chain
//   again      a second WinVerifyTrust on NEW_FILE, with its state closed again
// In the updater, the steps up to warm-trust can run while the application closes; those from
// query on come after the wait. Record: `steps MODE STEP=MICROSECONDS... RESULT`, RESULT `ok`
// or the step that failed and its code.
#include <windows.h>

#include <stdio.h>
#include <string.h>

// After windows.h, which they need.
#include <wincrypt.h>
#include <wintrust.h>

#include "update/security_directory.h"

namespace {

typedef BOOL(WINAPI* CryptQueryObjectFunction)(DWORD, const void*, DWORD, DWORD, DWORD, DWORD*,
                                               DWORD*, DWORD*, HCERTSTORE*, HCRYPTMSG*,
                                               const void**);
typedef BOOL(WINAPI* CryptMsgGetParamFunction)(HCRYPTMSG, DWORD, DWORD, void*, DWORD*);
typedef PCCERT_CONTEXT(WINAPI* SubjectCertificateFunction)(HCERTSTORE, DWORD, PCERT_INFO);
typedef BOOL(WINAPI* ChainFunction)(HCERTCHAINENGINE, PCCERT_CONTEXT, LPFILETIME, HCERTSTORE,
                                    PCERT_CHAIN_PARA, DWORD, LPVOID, PCCERT_CHAIN_CONTEXT*);
typedef BOOL(WINAPI* HashFunction)(HCRYPTPROV_LEGACY, ALG_ID, DWORD, const BYTE*, DWORD, BYTE*,
                                   DWORD*);
typedef DWORD(WINAPI* AlgorithmFunction)(LPCSTR);
typedef LONG(WINAPI* WinVerifyTrustFunction)(HWND, GUID*, void*);
typedef CRYPT_PROVIDER_DATA*(WINAPI* ProviderDataFunction)(HANDLE);
typedef BOOL(WINAPI* ChainPolicyFunction)(LPCSTR, PCCERT_CHAIN_CONTEXT, PCERT_CHAIN_POLICY_PARA,
                                          PCERT_CHAIN_POLICY_STATUS);

const size_t kMaxPathChars = 512;
const size_t kMaxParamBytes = 8192;
const size_t kMaxHashBytes = 64;
const size_t kMaxRecordChars = 1024;
const DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// WINTRUST_ACTION_GENERIC_VERIFY_V2
const GUID kVerifyAction = {
    0x00AAC56B, 0xCD44, 0x11D0, {0x8C, 0xC2, 0x00, 0xC0, 0x4F, 0xC2, 0x95, 0xEE}};

struct Functions {
    CryptQueryObjectFunction queryObject;
    CryptMsgGetParamFunction getParam;
    SubjectCertificateFunction subjectCertificate;
    ChainFunction chain;
    HashFunction hash;
    AlgorithmFunction algorithm;
    WinVerifyTrustFunction winVerifyTrust;
    ProviderDataFunction providerData;
    ChainPolicyFunction chainPolicy;
};

LARGE_INTEGER gFrequency;
char gRecord[kMaxRecordChars];

double Microseconds() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) * 1e6 / static_cast<double>(gFrequency.QuadPart);
}

void Add(const char* step, double since) {
    size_t length = strlen(gRecord);
    snprintf(gRecord + length, sizeof gRecord - length, " %s=%.0f", step, Microseconds() - since);
}

void (*Find(HMODULE module, const char* name))() {
    return reinterpret_cast<void (*)()>(GetProcAddress(module, name));
}

bool FindFunctions(Functions* f) {
    HMODULE wintrust = GetModuleHandleA("wintrust.dll");
    HMODULE crypt32 = GetModuleHandleA("crypt32.dll");
    f->queryObject = reinterpret_cast<CryptQueryObjectFunction>(Find(crypt32, "CryptQueryObject"));
    f->getParam = reinterpret_cast<CryptMsgGetParamFunction>(Find(crypt32, "CryptMsgGetParam"));
    f->subjectCertificate = reinterpret_cast<SubjectCertificateFunction>(
        Find(crypt32, "CertGetSubjectCertificateFromStore"));
    f->chain = reinterpret_cast<ChainFunction>(Find(crypt32, "CertGetCertificateChain"));
    f->hash = reinterpret_cast<HashFunction>(Find(crypt32, "CryptHashCertificate"));
    f->algorithm = reinterpret_cast<AlgorithmFunction>(Find(crypt32, "CertOIDToAlgId"));
    f->winVerifyTrust = reinterpret_cast<WinVerifyTrustFunction>(Find(wintrust, "WinVerifyTrust"));
    f->providerData =
        reinterpret_cast<ProviderDataFunction>(Find(wintrust, "WTHelperProvDataFromStateData"));
    f->chainPolicy =
        reinterpret_cast<ChainPolicyFunction>(Find(crypt32, "CertVerifyCertificateChainPolicy"));
    return f->queryObject != 0 && f->getParam != 0 && f->subjectCertificate != 0 && f->chain != 0 &&
           f->hash != 0 && f->algorithm != 0 && f->winVerifyTrust != 0 && f->providerData != 0 &&
           f->chainPolicy != 0;
}

// The embedded PKCS #7 of a file; false where there is none that can be read.
bool Query(const Functions* f, const char* path, HCERTSTORE* store, HCRYPTMSG* message) {
    WCHAR widePath[kMaxPathChars];
    MultiByteToWideChar(CP_ACP, 0, path, -1, widePath, kMaxPathChars);
    DWORD encoding = 0;
    DWORD content = 0;
    DWORD format = 0;
    return f->queryObject(CERT_QUERY_OBJECT_FILE, widePath,
                          CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED, CERT_QUERY_FORMAT_FLAG_BINARY,
                          0, &encoding, &content, &format, store, message, 0) != FALSE;
}

// Whether the signer's messageDigest attribute is the hash of the signed content's value octets
// (PKCS #7: the content without its own tag and length).
bool DigestMatches(const Functions* f, HCRYPTMSG message) {
    static BYTE content[kMaxParamBytes];
    static BYTE attributes[kMaxParamBytes];
    static BYTE signerInfo[kMaxParamBytes];
    DWORD contentSize = sizeof content;
    DWORD attributesSize = sizeof attributes;
    DWORD signerInfoSize = sizeof signerInfo;
    if (!f->getParam(message, CMSG_CONTENT_PARAM, 0, content, &contentSize) ||
        !f->getParam(message, CMSG_SIGNER_AUTH_ATTR_PARAM, 0, attributes, &attributesSize) ||
        !f->getParam(message, CMSG_SIGNER_INFO_PARAM, 0, signerInfo, &signerInfoSize) ||
        contentSize < 2) {
        return false;
    }
    DWORD header = content[1] < 0x80 ? 2 : 2 + (content[1] & 0x7F);
    if (header >= contentSize) {
        return false;
    }
    BYTE hash[kMaxHashBytes];
    DWORD hashSize = sizeof hash;
    // The signer's own hash algorithm (Wine has no CMSG_SIGNER_HASH_ALGORITHM_PARAM for a
    // decoded message; the signer information names it too).
    ALG_ID hashAlgorithm =
        f->algorithm(reinterpret_cast<CMSG_SIGNER_INFO*>(signerInfo)->HashAlgorithm.pszObjId);
    if (!f->hash(0, hashAlgorithm, 0, content + header, contentSize - header, hash, &hashSize)) {
        return false;
    }
    const CRYPT_ATTRIBUTES* list = reinterpret_cast<CRYPT_ATTRIBUTES*>(attributes);
    for (DWORD i = 0; i < list->cAttr; ++i) {
        const CRYPT_ATTRIBUTE& attribute = list->rgAttr[i];
        if (strcmp(attribute.pszObjId, szOID_PKCS_9_MESSAGE_DIGEST) != 0 || attribute.cValue != 1) {
            continue;
        }
        const CRYPT_ATTR_BLOB& value = attribute.rgValue[0];
        return value.cbData == hashSize + 2 && value.pbData[0] == 0x04 &&
               value.pbData[1] == hashSize && memcmp(value.pbData + 2, hash, hashSize) == 0;
    }
    return false;
}

// WinVerifyTrust on a file, as the updater calls it, and the signer chain's Authenticode policy
// where it trusts the file (timed as `policyStep` when that is given).
LONG Verify(const Functions* f, const char* path, const char* policyStep) {
    WCHAR widePath[kMaxPathChars];
    MultiByteToWideChar(CP_ACP, 0, path, -1, widePath, kMaxPathChars);
    WINTRUST_FILE_INFO file = WINTRUST_FILE_INFO();
    file.cbStruct = sizeof file;
    file.pcwszFilePath = widePath;
    WINTRUST_DATA data = WINTRUST_DATA();
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    data.dwProvFlags = WTD_REVOCATION_CHECK_NONE | WTD_CACHE_ONLY_URL_RETRIEVAL;
    HWND noWindow = static_cast<HWND>(INVALID_HANDLE_VALUE);
    GUID action = kVerifyAction;
    LONG trust = f->winVerifyTrust(noWindow, &action, &data);
    if (trust == 0 && policyStep != 0) {
        double start = Microseconds();
        CRYPT_PROVIDER_DATA* provider = f->providerData(data.hWVTStateData);
        CERT_CHAIN_POLICY_PARA policy = CERT_CHAIN_POLICY_PARA();
        policy.cbSize = sizeof policy;
        CERT_CHAIN_POLICY_STATUS status = CERT_CHAIN_POLICY_STATUS();
        status.cbSize = sizeof status;
        if (provider == 0 || provider->csSigners == 0 ||
            !f->chainPolicy(CERT_CHAIN_POLICY_AUTHENTICODE, provider->pasSigners[0].pChainContext,
                            &policy, &status)) {
            trust = -1;
        } else {
            trust = static_cast<LONG>(status.dwError);
        }
        Add(policyStep, start);
    }
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    f->winVerifyTrust(noWindow, &action, &data);
    return trust;
}

// The steps; returns "ok" or the step that failed, with *code its code.
const char* RunSteps(bool warm, const char* programFile, const char* newFile, DWORD* code) {
    double start = Microseconds();
    if (LoadLibraryExA("wintrust.dll", 0, LOAD_LIBRARY_SEARCH_SYSTEM32) == 0) {
        *code = GetLastError();
        return "load";
    }
    Add("load", start);
    Functions f;
    if (!FindFunctions(&f)) {
        return "functions";
    }

    start = Microseconds();
    HANDLE file = CreateFileA(programFile, GENERIC_READ, FILE_SHARE_READ, 0, OPEN_EXISTING, 0, 0);
    if (file == INVALID_HANDLE_VALUE) {
        *code = GetLastError();
        return "headers";
    }
    static unsigned char headers[kSecurityDirectoryReadBytes];
    DWORD read = 0;
    LARGE_INTEGER size;
    BOOL readOk = ReadFile(file, headers, sizeof headers, &read, 0);
    BOOL sizeOk = GetFileSizeEx(file, &size);
    CloseHandle(file);
    SecurityDirectory directory;
    if (readOk != FALSE && sizeOk != FALSE) {
        ReadSecurityDirectory(headers, read, static_cast<uint64_t>(size.QuadPart), &directory);
    }
    Add("headers", start);
    if (readOk == FALSE || sizeOk == FALSE || directory.kind != kSecurityDirectoryFound) {
        return "headers";
    }

    start = Microseconds();
    HCERTSTORE store = 0;
    HCRYPTMSG message = 0;
    static BYTE signerInfo[kMaxParamBytes];
    DWORD signerInfoSize = sizeof signerInfo;
    if (!Query(&f, programFile, &store, &message) ||
        !f.getParam(message, CMSG_SIGNER_CERT_INFO_PARAM, 0, signerInfo, &signerInfoSize)) {
        *code = GetLastError();
        return "signer";
    }
    PCCERT_CONTEXT signer =
        f.subjectCertificate(store, kEncoding, reinterpret_cast<CERT_INFO*>(signerInfo));
    Add("signer", start);
    if (signer == 0) {
        return "signer";
    }

    if (warm) {
        start = Microseconds();
        CERT_CHAIN_PARA chainPara = CERT_CHAIN_PARA();
        chainPara.cbSize = sizeof chainPara;
        PCCERT_CHAIN_CONTEXT chain = 0;
        if (!f.chain(0, signer, 0, 0, &chainPara, CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL, 0, &chain)) {
            *code = GetLastError();
            return "warm-chain";
        }
        Add("warm-chain", start);
        char self[kMaxPathChars];
        GetModuleFileNameA(0, self, sizeof self);
        start = Microseconds();
        Verify(&f, self, 0);
        Add("warm-trust", start);
    }

    start = Microseconds();
    HCERTSTORE newStore = 0;
    HCRYPTMSG newMessage = 0;
    if (!Query(&f, newFile, &newStore, &newMessage)) {
        *code = GetLastError();
        return "query";
    }
    Add("query", start);
    start = Microseconds();
    if (!DigestMatches(&f, newMessage)) {
        return "digest";
    }
    Add("digest", start);

    start = Microseconds();
    LONG trust = Verify(&f, newFile, "policy");
    Add("trust", start);
    if (trust != 0) {
        *code = static_cast<DWORD>(trust);
        return "trust";
    }
    start = Microseconds();
    trust = Verify(&f, newFile, 0);
    Add("again", start);
    if (trust != 0) {
        *code = static_cast<DWORD>(trust);
        return "again";
    }
    return "ok";
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: bench_steps.exe RECORD cold|warm PROGRAM_FILE NEW_FILE\n");
        return 2;
    }
    QueryPerformanceFrequency(&gFrequency);
    const bool warm = strcmp(argv[2], "warm") == 0;
    snprintf(gRecord, sizeof gRecord, "steps %s", warm ? "warm" : "cold");
    DWORD code = 0;
    const char* result = RunSteps(warm, argv[3], argv[4], &code);
    FILE* record = fopen(argv[1], "a");
    if (record == 0) {
        return 2;
    }
    if (strcmp(result, "ok") == 0) {
        fprintf(record, "%s ok\n", gRecord);
    } else {
        fprintf(record, "%s %s-failed:0x%08lx\n", gRecord, result, code);
    }
    fclose(record);
    return strcmp(result, "ok") == 0 ? 0 : 1;
}
