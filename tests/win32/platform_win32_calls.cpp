// platform_win32_calls: the real platform layer (src/win32/platform_win32.cpp) over recording
// stand-ins for the Windows calls it makes. The layer is compiled in here with each of those
// calls routed to a stand-in (Seam<call>) that records the call with its arguments, then
// succeeds, or fails with the row's error code. Every stand-in sets the last error as it
// returns: the row's code when it fails, kClobberedError when it succeeds, so a wrapper that
// loses the failing call's code, or makes another call after it, shows. GetLastError and
// SetLastError stay the system's own.
// A table of rows, one per promise of a wrapper: the call made through the Platform table, the
// calls the wrapper must make with their arguments, its result and, where a call fails, the
// last error it leaves.
//   platform_win32_calls.exe
// Exit status 0 when every row passed, 1 otherwise; one line per row on standard output.
// A new wrapper's Windows call gets a stand-in below, a #define before the layer is included and
// an #undef after it; a call left out reaches the system instead and is missing from the row's
// record. The macros name the Windows functions the layer calls, not the platform calls of
// update/platform_calls.h (the layer also calls GetProcAddress and GetProcessHeap, and finds the
// trust services by name), and no macro can define them from that list.
#include <process.h>
#include <string.h>
#include <windows.h>

// After windows.h, which they need.
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "update/update_request.h"
#include "win32/platform_win32.h"

namespace {

// What a stand-in that succeeds leaves as the last error: no code a failing call is given.
const DWORD kClobberedError = 0xDEADu;

// The values the stand-ins hand out, never dereferenced: the objects' handles, the process id.
const uintptr_t kProcess = 0x1A0;
// The handle values are distinct and nonzero: HandleName switches on them, so two alike would not
// compile, and 0 stays free to mean that no handle was passed. A new object needs a value here and
// a case there; without the case its record shows a bare hex number.
const uintptr_t kFile = 0x1A4;
const uintptr_t kKernel32 = 0x1A8;
const uintptr_t kWintrust = 0x1AC;
const uintptr_t kCrypt32 = 0x1B0;
const uintptr_t kTrustState = 0x1B4;
const uintptr_t kSearch = 0x1B8;
const uintptr_t kStore = 0x1BC;
const uintptr_t kMessage = 0x1C0;
const uintptr_t kHeap = 0x1C4;
// The names in kTemporary and in SeamFindFirstFileA spell 4242 out as text, so a change here does
// not reach them; the row for GetCurrentProcessId compares with this constant.
const DWORD kProcessId = 4242;
// The row for GetCommandLineA compares the address of this array, not its text, so a wrapper that
// returned a copy would fail.
const char kCommandLine[] = "updater.exe \"new.exe\" \"app.exe\" 42";
// Not const, because it is handed out as a plain char pointer. Both the FormatMessageA row and
// SeamLocalFree recognise it by address, and it is static, so nothing here really frees it.
char gSystemText[] = "Sharing violation.\r\n"; // what FormatMessageA allocates

// The signer the trust services report, its subject kSubjectBytes of gSubject unless the row
// says otherwise.
const size_t kSubjectBytes = 42;
// One byte longer than the longest subject the layer keeps, so the rows with a subject too long
// can claim kMaxSignerSubjectBytes + 1 bytes and still point at real memory. main fills it before
// the first row runs.
unsigned char gSubject[kMaxSignerSubjectBytes + 1];

// What the stand-ins do in the current row.
struct Script {
    const char* failing; // the call that fails: the start of its record; 0 for none
    DWORD error;         // the last error it leaves (WinVerifyTrust: its result)
    DWORD chainError;    // the Authenticode policy's verdict on the signer's chain
    size_t subjectBytes; // the length of the signer's subject
    WORD architecture;   // the processor architecture GetNativeSystemInfo gives
};

Script gScript;
// Besides the calls, a row's helper appends what it saw afterwards, such as "read 15" or "state
// 0". The whole list is compared in order, so these lines must come after the call they describe.
std::vector<std::string> gCalls; // the record of the current row

// Fixed at eight digits, so 0x800 prints as 0x00000800 and the expected strings must be written
// that way. The parameter is 32 bits wide: a 64-bit handle value passed in loses its upper half in
// the text.
std::string Hex(uint32_t value) {
    char text[16];
    snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(value));
    return text;
}

// Windows keeps long at 32 bits, so the longest text, -2147483648, takes 12 bytes with its
// terminator and fits. A DWORD cast to long from 0x80000000 up prints as negative: 0x800B010B
// reads -2146762485 in a failure message.
std::string Decimal(long value) {
    char text[16];
    snprintf(text, sizeof text, "%ld", value);
    return text;
}

// A value by its Windows name where it is the one expected, otherwise in hex.
std::string Named(uint32_t value, uint32_t expected, const char* name) {
    // Equality rather than a bit test, so one flag too many or too few turns the whole value into
    // hex and the row's comparison fails with the real value on show.
    return value == expected ? name : Hex(value);
}

// Turns a handle into the word the expected records use. INVALID_HANDLE_VALUE is a pointer cast
// and can't be a case label, so it is compared in the default branch; anything unknown, such as
// the Handle(1) that QueryBlob starts from, comes out as 0x00000001.
std::string HandleName(const void* handle) {
    uintptr_t value = reinterpret_cast<uintptr_t>(handle);
    switch (value) {
    case 0:
        return "0";
    case kProcess:
        return "process";
    case kFile:
        return "file";
    case kKernel32:
        return "kernel32";
    case kWintrust:
        return "wintrust";
    case kCrypt32:
        return "crypt32";
    case kTrustState:
        return "state";
    case kSearch:
        return "search";
    case kStore:
        return "store";
    case kMessage:
        return "message";
    case kHeap:
        return "heap";
    default:
        return value == reinterpret_cast<uintptr_t>(INVALID_HANDLE_VALUE) ? "INVALID_HANDLE_VALUE"
                                                                          : Hex(value);
    }
}

PlatformHandle Handle(uintptr_t value) {
    return reinterpret_cast<PlatformHandle>(value); // NOLINT(performance-no-int-to-ptr)
}

// Records call and sets the last error; true when it is the call the row makes fail.
bool Fails(const std::string& call) {
    // Recorded before the outcome is decided, so a call that fails is in the row's record too and
    // has to be listed among the expected calls.
    gCalls.push_back(call);
    // Compares just the first strlen(failing) characters of the record, and a record shorter than
    // that does not match. Null is tested first because strlen may not be given it.
    bool fails =
        gScript.failing != 0 && call.compare(0, strlen(gScript.failing), gScript.failing) == 0;
    SetLastError(fails ? gScript.error : kClobberedError);
    return fails;
}

// --- The stand-ins, each shaped like the call it stands for ----------------------------------

HMODULE WINAPI SeamGetModuleHandleA(LPCSTR name) {
    // Names are matched exactly, in lower case and with the .dll ending. Another spelling gives 0,
    // and the lookup that follows would then be recorded as made in module 0.
    uintptr_t module = strcmp(name, "kernel32.dll") == 0   ? kKernel32
                       : strcmp(name, "wintrust.dll") == 0 ? kWintrust
                       : strcmp(name, "crypt32.dll") == 0  ? kCrypt32
                                                           : 0;
    // Fails stands on the left so that a request for an unknown module is still recorded; the
    // other way round, the short circuit would skip it.
    if (Fails(std::string("GetModuleHandleA(") + name + ")") || module == 0) {
        return 0;
    }
    return reinterpret_cast<HMODULE>(module); // NOLINT(performance-no-int-to-ptr)
}

// Reached through the pointer SeamGetProcAddress returns, not through a macro. WINAPI therefore
// matters here as on the others in kExports: the layer calls it as the real function type, and a
// different calling convention would upset the stack on 32-bit Windows.
BOOL WINAPI SeamSetDefaultDllDirectories(DWORD directoryFlags) {
    return Fails("SetDefaultDllDirectories(" + Hex(directoryFlags) + ")") ? FALSE : TRUE;
}

HANDLE WINAPI SeamGetCurrentProcess() {
    Fails("GetCurrentProcess()");
    return Handle(kProcess);
}

// Gives an x86 process on ARM64. A failed call leaves other machines in the out-values, which
// are no answer.
BOOL WINAPI SeamIsWow64Process2(HANDLE process, USHORT* processMachine, USHORT* nativeMachine) {
    const bool fails = Fails("IsWow64Process2(" + HandleName(process) + ")");
    *processMachine = fails ? IMAGE_FILE_MACHINE_AMD64 : IMAGE_FILE_MACHINE_I386;
    *nativeMachine = fails ? IMAGE_FILE_MACHINE_AMD64 : IMAGE_FILE_MACHINE_ARM64;
    return fails ? FALSE : TRUE;
}

// Gives the row's processor architecture, and nothing else of the system.
void WINAPI SeamGetNativeSystemInfo(LPSYSTEM_INFO systemInfo) {
    Fails("GetNativeSystemInfo()");
    ZeroMemory(systemInfo, sizeof *systemInfo);
    systemInfo->wProcessorArchitecture = gScript.architecture;
}

// The signer's certificate, in the chain the trust services built for it.
CERT_INFO gCertInfo;
// The structures link up as the trust services' own do: gProviderData to gProviderSigner, gChain,
// gSimpleChain, gElement, gCertContext, gCertInfo and last gSubject. They are globals, so fields
// BuildSignerChain does not set stay zero.
CERT_CONTEXT gCertContext;
CERT_CHAIN_ELEMENT gElement;
// The API wants an array of pointers to elements, not an array of elements, hence this one-entry
// array; gSimpleChains does the same one level up.
PCERT_CHAIN_ELEMENT gElements[] = {&gElement};
CERT_SIMPLE_CHAIN gSimpleChain;
PCERT_SIMPLE_CHAIN gSimpleChains[] = {&gSimpleChain};
CERT_CHAIN_CONTEXT gChain;
CRYPT_PROVIDER_SGNR gProviderSigner;
CRYPT_PROVIDER_DATA gProviderData;

// The signer's encoded certificate and the chain's error status the stand-ins report.
BYTE gEncodedCertificate[] = {0x30, 0x03, 0x30, 0x01, 0x00};
// Not zero, so ProviderChain can tell a status that was passed on from one left at its initial 0.
// The two bits, 0x00010000 and 0x00000020, add up to the 0x00010020 written out in
// kChainStatusRecord.
const DWORD kChainErrorStatus = CERT_TRUST_IS_PARTIAL_CHAIN | CERT_TRUST_IS_UNTRUSTED_ROOT;

// Run by RunRow before each row. Only the subject's length differs between rows; the links are set
// to the same values again, so no row depends on what an earlier one left behind.
void BuildSignerChain(size_t subjectBytes) {
    gCertInfo.Subject.cbData = static_cast<DWORD>(subjectBytes);
    gCertInfo.Subject.pbData = gSubject;
    gCertContext.pCertInfo = &gCertInfo;
    gCertContext.pbCertEncoded = gEncodedCertificate;
    gCertContext.cbCertEncoded = sizeof gEncodedCertificate;
    gChain.TrustStatus.dwErrorStatus = kChainErrorStatus;
    gElement.pCertContext = &gCertContext;
    // One chain with one element: the signer's certificate is both the first and the last, so a
    // count or index read from the wrong place does not find it.
    gSimpleChain.cElement = 1;
    gSimpleChain.rgpElement = gElements;
    gChain.cChain = 1;
    gChain.rgpChain = gSimpleChains;
    gProviderSigner.pChainContext = &gChain;
    gProviderData.csSigners = 1;
    gProviderData.pasSigners = &gProviderSigner;
}

// A null pointer gives an empty string, so a missing path shows in the record instead of stopping
// the run. The cast drops the upper byte of each character, which is harmless for the rows' ASCII
// paths.
std::string Narrow(const WCHAR* text) {
    std::string narrow;
    for (; text != 0 && *text != 0; ++text) {
        narrow += static_cast<char>(*text);
    }
    return narrow;
}

// The macro is a brace initialiser and has no address of its own, so a named copy is needed for
// the memcmp in SeamWinVerifyTrust.
const GUID kGenericVerifyV2 = WINTRUST_ACTION_GENERIC_VERIFY_V2;

LONG WINAPI SeamWinVerifyTrust(HWND window, GUID* action, LPVOID dataArgument) {
    WINTRUST_DATA* data = static_cast<WINTRUST_DATA*>(dataArgument);
    // The state action comes first in the record so that a row can choose which of the two uses
    // fails: the prefix "WinVerifyTrust(WTD_STATEACTION_VERIFY" does not match a close.
    std::string call = "WinVerifyTrust(" +
                       (data->dwStateAction == WTD_STATEACTION_VERIFY  ? "WTD_STATEACTION_VERIFY"
                        : data->dwStateAction == WTD_STATEACTION_CLOSE ? "WTD_STATEACTION_CLOSE"
                                                                       : Hex(data->dwStateAction));
    // The state as it came in, read before the end of the function overwrites it: "0" for the
    // first verify, "state" when the close hands back what the verify gave.
    call += "," + HandleName(data->hWVTStateData);
    call += "," + HandleName(window);
    call += memcmp(action, &kGenericVerifyV2, sizeof kGenericVerifyV2) == 0 ? ",GENERIC_VERIFY_V2"
                                                                            : ",another action";
    call += "," + Named(data->dwUIChoice, WTD_UI_NONE, "WTD_UI_NONE");
    call += "," + Named(data->fdwRevocationChecks, WTD_REVOKE_NONE, "WTD_REVOKE_NONE");
    call += "," + Named(data->dwProvFlags, WTD_REVOCATION_CHECK_NONE | WTD_CACHE_ONLY_URL_RETRIEVAL,
                        "WTD_REVOCATION_CHECK_NONE|WTD_CACHE_ONLY_URL_RETRIEVAL");
    // pFile shares a union with the other choices, so it means a file only once dwUnionChoice says
    // so; the order of this test matters.
    if (data->dwUnionChoice == WTD_CHOICE_FILE && data->pFile != 0) {
        call += ",WTD_CHOICE_FILE " + Narrow(data->pFile->pcwszFilePath) + " through " +
                HandleName(data->pFile->hFile);
        if (data->pFile->cbStruct != sizeof(WINTRUST_FILE_INFO)) {
            call += " cbStruct " + Decimal(static_cast<long>(data->pFile->cbStruct));
        }
    } else {
        call += ",no file";
    }
    // Sizes are mentioned only when they are wrong. The expected text in TrustCall has no size in
    // it, so a bad one adds words and fails the row, while the right one needs no number that
    // differs between 32 and 64 bits.
    if (data->cbStruct != sizeof(WINTRUST_DATA)) {
        call += ",cbStruct " + Decimal(static_cast<long>(data->cbStruct));
    }
    call += ")";
    bool verify = data->dwStateAction == WTD_STATEACTION_VERIFY;
    // The row's code serves as both the return value and the last error. A refusal is thus the
    // call's own result: 0x800B0100 comes back as a negative LONG, and the rows compare its 32
    // bits unsigned.
    LONG result = Fails(call) ? static_cast<LONG>(gScript.error) : 0;
    // The state is kept whatever the verdict, and released by the close.
    data->hWVTStateData = verify ? Handle(kTrustState) : 0;
    return result;
}

// Gives the same provider data whatever state is passed; a wrong state shows in the record, not in
// the result.
CRYPT_PROVIDER_DATA* WINAPI SeamWTHelperProvDataFromStateData(HANDLE stateData) {
    return Fails("WTHelperProvDataFromStateData(" + HandleName(stateData) + ")") ? 0
                                                                                 : &gProviderData;
}

BOOL WINAPI SeamCertVerifyCertificateChainPolicy(LPCSTR policy, PCCERT_CHAIN_CONTEXT chain,
                                                 PCERT_CHAIN_POLICY_PARA parameters,
                                                 PCERT_CHAIN_POLICY_STATUS status) {
    // Predefined policies are small integers cast to string pointers, so the policy is compared as
    // a pointer. Treating it as text, in strcmp or in the record, would read from an invalid
    // address.
    std::string call = "CertVerifyCertificateChainPolicy(";
    call += policy == CERT_CHAIN_POLICY_AUTHENTICODE ? "CERT_CHAIN_POLICY_AUTHENTICODE"
                                                     : "another policy";
    call += chain == &gChain ? ",the signer's chain" : ",another chain";
    // Null and a wrong cbSize give the same note, which the expected kChainPolicy lacks, so the
    // row passes only with a parameter block of the right size.
    if (parameters == 0 || parameters->cbSize != sizeof *parameters) {
        call += ",no parameters";
    }
    if (status->cbSize != sizeof *status) {
        call += ",status cbSize " + Decimal(static_cast<long>(status->cbSize));
    }
    // A failing call returns before dwError is touched. The row for it expects the policy error to
    // read 0x00000000 although ChainPolicy starts it at 0xFFFF, so the wrapper has to write it on
    // this path too.
    if (Fails(call + ")")) {
        return FALSE;
    }
    status->dwError = gScript.chainError;
    return TRUE;
}

const unsigned char kBlob[] = {0x30, 0x03, 0x02, 0x01, 0x01}; // what the rows decode
// Unlike the 64 bytes of room GetParam offers, so "size 6" proves the size came back from the call
// and "size 64" that it was left alone.
const size_t kParamBytes = 6;                                 // what CryptMsgGetParam gives

// Shaped like CryptQueryObject: the types it would write are only looked at.
BOOL WINAPI SeamCryptQueryObject(DWORD objectType, const void* object, DWORD expectedContent,
                                 DWORD expectedFormat, DWORD flags,
                                 // cppcheck-suppress constParameter
                                 DWORD* encoding, // NOLINT(readability-non-const-parameter)
                                 // cppcheck-suppress constParameter
                                 DWORD* contentType, // NOLINT(readability-non-const-parameter)
                                 // cppcheck-suppress constParameter
                                 DWORD* formatType, // NOLINT(readability-non-const-parameter)
                                 HCERTSTORE* store, HCRYPTMSG* message, const void** context) {
    // For a blob query the object is a CRYPT_DATA_BLOB, not the bytes themselves; the record looks
    // through it to the data's address and length.
    const CRYPT_DATA_BLOB* blob = static_cast<const CRYPT_DATA_BLOB*>(object);
    std::string call = "CryptQueryObject(";
    call += objectType == CERT_QUERY_OBJECT_BLOB ? "CERT_QUERY_OBJECT_BLOB" : Hex(objectType);
    call += blob->pbData == kBlob ? ",the blob " : ",another blob ";
    call += Decimal(static_cast<long>(blob->cbData));
    call += "," + Named(expectedContent, CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED,
                        "CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED");
    call +=
        "," + Named(expectedFormat, CERT_QUERY_FORMAT_FLAG_BINARY, "CERT_QUERY_FORMAT_FLAG_BINARY");
    call += "," + Hex(flags);
    call += encoding == 0 && contentType == 0 && formatType == 0 ? ",no types" : ",types asked";
    call += context == 0 ? ",no context)" : ",a context)";
    // On failure the store and message are not written. QueryBlob starts both at 1, so its row can
    // show that the wrapper leaves the caller's values as they were.
    if (Fails(call)) {
        return FALSE;
    }
    *store = Handle(kStore);
    *message = Handle(kMessage);
    return TRUE;
}

BOOL WINAPI SeamCryptMsgGetParam(HCRYPTMSG message, DWORD paramType, DWORD index, void* data,
                                 DWORD* dataSize) {
    // The size is read on the way in, while it still holds the room the caller offers; further
    // down it is replaced by the number of bytes given.
    if (Fails("CryptMsgGetParam(" + HandleName(message) + "," +
              Decimal(static_cast<long>(paramType)) + "," + Decimal(static_cast<long>(index)) +
              "," + Decimal(static_cast<long>(*dataSize)) + ")")) {
        return FALSE;
    }
    // The room is not checked, so a row must offer at least kParamBytes bytes. GetParam offers 64.
    memset(data, 0xAB, kParamBytes);
    *dataSize = static_cast<DWORD>(kParamBytes);
    return TRUE;
}

// Left zeroed, as only its address counts: SeamCertGetSubjectCertificateFromStore checks that this
// very structure arrived.
CERT_INFO gSignerInfo; // what the rows hand on as the signer's CERT_INFO

// Gives the same certificate that sits in the signer's chain, so its subject's length follows the
// row's script here as well, and the Subject rows work for both ways of reaching the subject.
PCCERT_CONTEXT WINAPI SeamCertGetSubjectCertificateFromStore(HCERTSTORE store, DWORD encoding,
                                                             PCERT_INFO certInfo) {
    if (Fails("CertGetSubjectCertificateFromStore(" + HandleName(store) + "," +
              Named(encoding, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                    "X509_ASN_ENCODING|PKCS_7_ASN_ENCODING") +
              (certInfo == &gSignerInfo ? ",the signer's CERT_INFO)" : ",another CERT_INFO)"))) {
        return 0;
    }
    return &gCertContext;
}

BOOL WINAPI SeamCertGetCertificateChain(HCERTCHAINENGINE engine, PCCERT_CONTEXT certificate,
                                        LPFILETIME time, HCERTSTORE store,
                                        // cppcheck-suppress constParameter ; the call's own type
                                        PCERT_CHAIN_PARA parameters, DWORD flags, LPVOID reserved,
                                        PCCERT_CHAIN_CONTEXT* chain) {
    std::string call = "CertGetCertificateChain(";
    call += engine == 0 ? "the default engine" : "another engine";
    call += certificate == &gCertContext ? ",the signer's certificate" : ",another certificate";
    call += time == 0 ? ",now" : ",another time";
    call += store == 0 ? ",no store" : ",a store";
    // Two conditions in one phrase: the size field must be right, and the requested usage must be
    // empty. Null parameters are tested first, since the rest reads through the pointer.
    call += parameters != 0 && parameters->cbSize == sizeof *parameters &&
                    parameters->RequestedUsage.dwType == 0 &&
                    parameters->RequestedUsage.Usage.cUsageIdentifier == 0
                ? ",no usage"
                : ",other parameters";
    call += "," + Hex(flags) + (reserved == 0 ? ",0)" : ",reserved)");
    if (Fails(call)) {
        return FALSE;
    }
    *chain = &gChain;
    return TRUE;
}

BOOL WINAPI SeamCryptHashCertificate(HCRYPTPROV_LEGACY provider, ALG_ID algId, DWORD flags,
                                     const BYTE* data, DWORD dataSize, BYTE* hash,
                                     DWORD* hashSize) {
    // The room for the hash is recorded before it is replaced. HashBlob offers 64 bytes and 32 are
    // written, so a size that was never passed back would show as "hash 64".
    if (Fails("CryptHashCertificate(" + Decimal(static_cast<long>(provider)) + "," + Hex(algId) +
              "," + Hex(flags) + (data == kBlob ? ",the blob " : ",other data ") +
              Decimal(static_cast<long>(dataSize)) + "," + Decimal(static_cast<long>(*hashSize)) +
              ")")) {
        return FALSE;
    }
    // 32 bytes is the length of a SHA-256 hash, the algorithm the rows ask for. The filler stands
    // for no real digest, so a row can check the size but not the value.
    memset(hash, 0xCD, 32);
    *hashSize = 32;
    return TRUE;
}

// The functions the stand-in GetProcAddress finds, each in its module.
struct Export {
    // The lookup matches module and name together, so a function asked for in the wrong DLL is not
    // found even though it is listed.
    uintptr_t module;
    const char* name;
    void (*function)();
};

const Export kExports[] = {
    {kKernel32, "SetDefaultDllDirectories",
     reinterpret_cast<void (*)()>(&SeamSetDefaultDllDirectories)},
    {kKernel32, "IsWow64Process2", reinterpret_cast<void (*)()>(&SeamIsWow64Process2)},
    {kWintrust, "WinVerifyTrust", reinterpret_cast<void (*)()>(&SeamWinVerifyTrust)},
    {kWintrust, "WTHelperProvDataFromStateData",
     reinterpret_cast<void (*)()>(&SeamWTHelperProvDataFromStateData)},
    {kCrypt32, "CertVerifyCertificateChainPolicy",
     reinterpret_cast<void (*)()>(&SeamCertVerifyCertificateChainPolicy)},
    {kCrypt32, "CryptQueryObject", reinterpret_cast<void (*)()>(&SeamCryptQueryObject)},
    {kCrypt32, "CryptMsgGetParam", reinterpret_cast<void (*)()>(&SeamCryptMsgGetParam)},
    {kCrypt32, "CertGetSubjectCertificateFromStore",
     reinterpret_cast<void (*)()>(&SeamCertGetSubjectCertificateFromStore)},
    {kCrypt32, "CryptHashCertificate", reinterpret_cast<void (*)()>(&SeamCryptHashCertificate)},
    {kCrypt32, "CertGetCertificateChain",
     reinterpret_cast<void (*)()>(&SeamCertGetCertificateChain)},
};

FARPROC WINAPI SeamGetProcAddress(HMODULE module, LPCSTR name) {
    // The module prints by its short name, so a lookup reads
    // "GetProcAddress(crypt32,CryptQueryObject)". The rows ending in _missing use that full text
    // as the failing prefix and so lose a single function.
    if (Fails("GetProcAddress(" + HandleName(module) + "," + name + ")")) {
        return 0;
    }
    for (size_t i = 0; i < sizeof kExports / sizeof kExports[0]; ++i) {
        if (reinterpret_cast<uintptr_t>(module) == kExports[i].module &&
            strcmp(name, kExports[i].name) == 0) {
            return reinterpret_cast<FARPROC>(kExports[i].function);
        }
    }
    // Replaces the kClobberedError that Fails has just set, since this is a failure of its own:
    // the name is in no listed module and the row did not ask for it to fail.
    SetLastError(ERROR_PROC_NOT_FOUND);
    return 0;
}

// The path is put in quotation marks because the row passes an empty one, which would otherwise
// leave nothing to see. It must not be null, as it is appended to a string.
BOOL WINAPI SeamSetDllDirectoryA(LPCSTR pathName) {
    return Fails(std::string("SetDllDirectoryA(\"") + pathName + "\")") ? FALSE : TRUE;
}

LPSTR WINAPI SeamGetCommandLineA() {
    // The result of Fails is ignored because this call has no way to report failure; it is made
    // for the record and to disturb the last error. SeamGetCurrentProcessId and SeamGetProcessHeap
    // do the same.
    Fails("GetCommandLineA()");
    return const_cast<LPSTR>(kCommandLine);
}

BOOL WINAPI SeamIsDBCSLeadByte(BYTE byte) {
    return Fails("IsDBCSLeadByte(" + Hex(byte) + ")") ? FALSE : TRUE;
}

HANDLE WINAPI SeamOpenProcess(DWORD desiredAccess, BOOL inheritHandle, DWORD processId) {
    bool fails = Fails("OpenProcess(" + Hex(desiredAccess) + "," + Decimal(inheritHandle) + "," +
                       Decimal(static_cast<long>(processId)) + ")");
    return fails ? 0 : Handle(kProcess);
}

// Either fails or reports the object signalled at once; a time-out is not modelled, so the
// milliseconds matter only as text in the record.
DWORD WINAPI SeamWaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    bool fails = Fails("WaitForSingleObject(" + HandleName(handle) + "," + Hex(milliseconds) + ")");
    return fails ? WAIT_FAILED : WAIT_OBJECT_0;
}

BOOL WINAPI SeamCloseHandle(HANDLE handle) {
    return Fails("CloseHandle(" + HandleName(handle) + ")") ? FALSE : TRUE;
}

// Gives the wintrust handle whatever file is named. A row that loaded another library would get
// the same handle and have to rely on the recorded name.
HMODULE WINAPI SeamLoadLibraryExA(LPCSTR fileName, HANDLE file, DWORD flags) {
    bool fails = Fails(std::string("LoadLibraryExA(") + fileName + "," + HandleName(file) + "," +
                       Hex(flags) + ")");
    return fails ? 0 : reinterpret_cast<HMODULE>(kWintrust); // NOLINT(performance-no-int-to-ptr)
}

HANDLE WINAPI SeamCreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                              LPSECURITY_ATTRIBUTES security, DWORD creationDisposition,
                              DWORD flagsAndAttributes, HANDLE templateFile) {
    bool fails = Fails(std::string("CreateFileA(") + fileName + "," + Hex(desiredAccess) + "," +
                       Hex(shareMode) + "," + (security == 0 ? "0" : "attributes") + "," +
                       Decimal(static_cast<long>(creationDisposition)) + "," +
                       Hex(flagsAndAttributes) + "," + HandleName(templateFile) + ")");
    // A failed open gives INVALID_HANDLE_VALUE, which is not 0. The row
    // CreateFileA_failure_is_no_handle expects 0, so the wrapper must translate it, and without
    // losing the last error.
    return fails ? INVALID_HANDLE_VALUE : Handle(kFile);
}

// Widens each byte: the rows' paths are ASCII.
int WINAPI SeamMultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int textBytes,
                                   LPWSTR wide, int wideChars) {
    if (Fails("MultiByteToWideChar(" + Named(codePage, CP_ACP, "CP_ACP") + "," + Hex(flags) + "," +
              text + "," + Decimal(textBytes) + "," + Decimal(wideChars) + ")")) {
        return 0;
    }
    // Counts the terminator, as the real call does when the length passed is -1: the ten
    // characters of Z:\new.exe give 11.
    int length = static_cast<int>(strlen(text)) + 1;
    // Bounded by the room as well as by the text, so too small a buffer is filled but not overrun;
    // the result below is then 0.
    for (int i = 0; i < length && i < wideChars; ++i) {
        // The cast through unsigned char keeps a byte above 0x7F from being sign-extended, which
        // would turn 0x95 into 0xFF95.
        wide[i] = static_cast<unsigned char>(text[i]);
    }
    return length <= wideChars ? length : 0;
}

DWORD WINAPI SeamGetCurrentProcessId() {
    Fails("GetCurrentProcessId()");
    return kProcessId;
}

// Writes take every byte given; a failed one writes nothing.
BOOL WINAPI SeamWriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
                          LPOVERLAPPED overlapped) {
    // The buffer's contents are not recorded, merely whether there is one. A null OVERLAPPED is
    // what makes the write go to the file pointer.
    if (Fails("WriteFile(" + HandleName(file) + "," + Decimal(static_cast<long>(bytesToWrite)) +
              (buffer != 0 ? ",a buffer" : ",no buffer") +
              (overlapped == 0 ? ",at the file pointer)" : ",at an offset)"))) {
        *bytesWritten = 0;
        return FALSE;
    }
    *bytesWritten = bytesToWrite;
    return TRUE;
}

// The structure as the class says: a rename's flag, root, name and its length (the room
// given must hold the name), a disposition's flag, the basic information's attributes and
// whether it keeps the times; and the size given.
BOOL WINAPI SeamSetFileInformationByHandle(HANDLE file, FILE_INFO_BY_HANDLE_CLASS infoClass,
                                           LPVOID information, DWORD size) {
    std::string call = "SetFileInformationByHandle(" + HandleName(file);
    const bool posix = static_cast<uint32_t>(infoClass) == kFileRenameInfoEx;
    if (infoClass == FileRenameInfo || posix) {
        const FILE_RENAME_INFO* rename = static_cast<const FILE_RENAME_INFO*>(information);
        const size_t nameBytes = rename->FileNameLength;
        std::string name;
        for (size_t i = 0; i < nameBytes / sizeof(WCHAR); ++i) {
            name += static_cast<char>(rename->FileName[i]);
        }
        DWORD flags = 0;
        memcpy(&flags, information, sizeof flags);
        const std::string replace =
            posix ? ",FileRenameInfoEx,flags " + Decimal(static_cast<long>(flags))
                  : std::string(",FileRenameInfo,") +
                        (rename->ReplaceIfExists != 0 ? "replace" : "no replace");
        call += replace + (rename->RootDirectory == 0 ? ",no root," : ",a root,") + name +
                ",length " + Decimal(static_cast<long>(nameBytes)) +
                (size >= offsetof(FILE_RENAME_INFO, FileName) + nameBytes ? ",room" : ",no room");
    } else if (infoClass == FileBasicInfo) {
        const FILE_BASIC_INFO* basic = static_cast<const FILE_BASIC_INFO*>(information);
        const bool timesKept =
            basic->CreationTime.QuadPart == 0 && basic->LastAccessTime.QuadPart == 0 &&
            basic->LastWriteTime.QuadPart == 0 && basic->ChangeTime.QuadPart == 0;
        call += ",FileBasicInfo," + Hex(basic->FileAttributes) +
                (timesKept ? ",times kept" : ",times set") + ",size " +
                Decimal(static_cast<long>(size));
    } else if (infoClass == FileDispositionInfo) {
        call += std::string(",FileDispositionInfo,") +
                (static_cast<const FILE_DISPOSITION_INFO*>(information)->DeleteFile != 0 ? "delete"
                                                                                         : "keep") +
                ",size " + Decimal(static_cast<long>(size));
    } else {
        call += ",another class";
    }
    return Fails(call + ")") ? FALSE : TRUE;
}

// Gives a folder's path in full, or its length with the terminator where the room is too small.
const char kFinalPath[] = "\\\\?\\Z:\\app";

DWORD WINAPI SeamGetFinalPathNameByHandleA(HANDLE file, LPSTR path, DWORD pathSize, DWORD flags) {
    if (Fails("GetFinalPathNameByHandleA(" + HandleName(file) + "," +
              Decimal(static_cast<long>(pathSize)) + "," + Hex(flags) + ")")) {
        return 0;
    }
    // sizeof counts the terminator: the path has ten characters, so 11 bytes are needed. With room
    // for 4 the result is 11 and nothing is written. A caller tells the two outcomes apart by
    // comparing the result with the room it gave.
    if (pathSize < sizeof kFinalPath) {
        return sizeof kFinalPath;
    }
    // The terminator is copied along but not counted in the length returned, which is 10 and thus
    // smaller than the room needed.
    memcpy(path, kFinalPath, sizeof kFinalPath);
    return sizeof kFinalPath - 1;
}

HANDLE WINAPI SeamReOpenFile(HANDLE original, DWORD desiredAccess, DWORD shareMode,
                             DWORD flagsAndAttributes) {
    bool fails = Fails("ReOpenFile(" + HandleName(original) + "," + Hex(desiredAccess) + "," +
                       Hex(shareMode) + "," + Hex(flagsAndAttributes) + ")");
    return fails ? INVALID_HANDLE_VALUE : Handle(kFile);
}

// Gives 2026-12-31 12:34:56.789, a Thursday.
void WINAPI SeamGetSystemTime(LPSYSTEMTIME systemTime) {
    Fails("GetSystemTime()");
    systemTime->wYear = 2026;
    systemTime->wMonth = 12;
    systemTime->wDayOfWeek = 4;
    systemTime->wDay = 31;
    systemTime->wHour = 12;
    systemTime->wMinute = 34;
    systemTime->wSecond = 56;
    systemTime->wMilliseconds = 789;
}

BOOL WINAPI SeamFlushFileBuffers(HANDLE file) {
    return Fails("FlushFileBuffers(" + HandleName(file) + ")") ? FALSE : TRUE;
}

// Reads give the bytes asked for, less one; a failed one reads nothing. The OVERLAPPED's
// offset is recorded, and whether its event is left out (the read is synchronous).
BOOL WINAPI SeamReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead,
                         LPOVERLAPPED overlapped) {
    // The high and low halves are printed apart. The rows read at 0xF0000208, above the signed
    // 32-bit range, so an offset sign-extended on its way would show 0xFFFFFFFF in the high half.
    std::string at = overlapped == 0
                         ? "no offset"
                         : "at " + Hex(overlapped->OffsetHigh) + ":" + Hex(overlapped->Offset) +
                               (overlapped->hEvent == 0 ? "" : " with an event");
    if (Fails("ReadFile(" + HandleName(file) + "," + Decimal(static_cast<long>(bytesToRead)) + "," +
              at + ")")) {
        *bytesRead = 0;
        return FALSE;
    }
    // One byte short on purpose, 15 for 16, so a wrapper that reported the size asked for instead
    // of the count it got would fail. A row must ask for at least one byte, because 0 less 1 wraps
    // round.
    memset(buffer, 0x5A, bytesToRead - 1);
    *bytesRead = bytesToRead - 1;
    return TRUE;
}

// The entries a search gives, in turn: a file, then a folder.
void GiveEntry(LPWIN32_FIND_DATAA data, const char* name, DWORD attributes) {
    // Cleared first, so fields not set below are zero and nothing from the stack gets into the
    // entry.
    ZeroMemory(data, sizeof *data);
    data->dwFileAttributes = attributes;
    strcpy(data->cFileName, name); // NOLINT(clang-analyzer-security.insecureAPI.strcpy): short
}

HANDLE WINAPI SeamFindFirstFileA(LPCSTR fileName, LPWIN32_FIND_DATAA data) {
    if (Fails(std::string("FindFirstFileA(") + fileName + ")")) {
        return INVALID_HANDLE_VALUE;
    }
    // Archive is 0x00000020 and the folder that SeamFindNextFileA gives is 0x00000010, so the two
    // entries differ in name and attributes, and data from the wrong call would be noticed.
    GiveEntry(data, "app.exe.update-4242-0.tmp", FILE_ATTRIBUTE_ARCHIVE);
    return Handle(kSearch);
}

BOOL WINAPI SeamFindNextFileA(HANDLE findFile, LPWIN32_FIND_DATAA data) {
    if (Fails("FindNextFileA(" + HandleName(findFile) + ")")) {
        return FALSE;
    }
    GiveEntry(data, "plugins", FILE_ATTRIBUTE_DIRECTORY);
    return TRUE;
}

BOOL WINAPI SeamFindClose(HANDLE findFile) {
    return Fails("FindClose(" + HandleName(findFile) + ")") ? FALSE : TRUE;
}

// The one block the process heap gives.
char gHeapBlock[16];

HANDLE WINAPI SeamGetProcessHeap() {
    Fails("GetProcessHeap()");
    return Handle(kHeap);
}

// The block is 16 bytes whatever size is asked for, and the row asks for 70000. Its address alone
// is compared, so a row must not write through the pointer it gets.
LPVOID WINAPI SeamHeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes) {
    return Fails("HeapAlloc(" + HandleName(heap) + "," + Hex(flags) + "," +
                 Decimal(static_cast<long>(bytes)) + ")")
               ? 0
               : gHeapBlock;
}

// cppcheck-suppress constParameter ; shaped like HeapFree
BOOL WINAPI SeamHeapFree(HANDLE heap, DWORD flags, LPVOID memory) {
    // The block is recognised by address; a pointer other than the one SeamHeapAlloc gave is
    // recorded as "?".
    return Fails("HeapFree(" + HandleName(heap) + "," + Hex(flags) + "," +
                 (memory == gHeapBlock ? "the block" : "?") + ")")
               ? FALSE
               : TRUE;
}

// With FORMAT_MESSAGE_ALLOCATE_BUFFER, buffer receives the text; a failure leaves it as it is.
DWORD WINAPI SeamFormatMessageA(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId,
                                // cppcheck-suppress constParameter ; shaped like FormatMessageA
                                LPSTR buffer, DWORD size, va_list* arguments) {
    // The buffer is not in the record. With the allocate flag it is really the address of a
    // pointer, and the size of 0 expected by the rows is then a minimum, not the room available.
    if (Fails("FormatMessageA(" + Hex(flags) + "," + HandleName(source) + "," +
              Decimal(static_cast<long>(messageId)) + "," + Hex(languageId) + "," +
              Decimal(static_cast<long>(size)) + "," + (arguments == 0 ? "0" : "arguments") +
              ")")) {
        return 0;
    }
    *reinterpret_cast<char**>(buffer) = gSystemText;
    // The length without the terminator, 20 for this text with its line ending.
    return static_cast<DWORD>(strlen(gSystemText));
}

// cppcheck-suppress constParameter ; shaped like LocalFree
HLOCAL WINAPI SeamLocalFree(HLOCAL memory) {
    // A null result is LocalFree's way of reporting success, so 0 is right here even though it
    // means failure in most of the others.
    Fails(std::string("LocalFree(") + (memory == gSystemText ? "the system text" : "?") + ")");
    return 0;
}

int WINAPI SeamMessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    bool fails = Fails("MessageBoxA(" + HandleName(owner) + "," + text + "," + caption + "," +
                       Hex(type) + ")");
    return fails ? 0 : IDOK;
}

// Records the arguments up to the terminating null pointer (at most kMaxExecArguments); the
// start "fails" as a missing program does.
const int kMaxExecArguments = 4;
// NOLINTNEXTLINE(cert-dcl50-cpp): it stands for _execl, which takes its arguments so
intptr_t Seam_execl(const char* path, const char* argument, ...) {
    std::string call = std::string("_execl(") + path;
    va_list more;
    va_start(more, argument);
    // The first argument is the named parameter and the rest come from the list, so the loop
    // records the one in hand and then fetches the next. With one argument it records that,
    // fetches the null and stops.
    const char* next = argument;
    // The bound matters when the terminator is missing: without it the loop would go on reading
    // values that were never passed.
    for (int i = 0; next != 0 && i < kMaxExecArguments; ++i) {
        call += std::string(",") + next;
        next = va_arg(more, const char*);
    }
    va_end(more);
    // Reached with next null if the list ended properly, or with the bound used up, in which case
    // the record says so and the row fails.
    call += next == 0 ? ",NULL)" : ",no terminator)";
    Fails(call);
    // The real call does not return when it succeeds, so -1 is the one result a caller can see.
    // That is why the row that uses Works still expects -1, and why the result of Fails is
    // ignored.
    return -1;
}

} // namespace

// The layer, its Windows calls routed to the stand-ins above (windows.h is already in, so its
// declarations keep their names). The macros take arguments, so that only calls are routed:
// the layer's table has fields of the same names.
#define GetModuleHandleA(...) SeamGetModuleHandleA(__VA_ARGS__)
#define GetProcAddress(...) SeamGetProcAddress(__VA_ARGS__)
#define GetCurrentProcess(...) SeamGetCurrentProcess(__VA_ARGS__)
#define GetNativeSystemInfo(...) SeamGetNativeSystemInfo(__VA_ARGS__)
#define SetDllDirectoryA(...) SeamSetDllDirectoryA(__VA_ARGS__)
#define GetCommandLineA(...) SeamGetCommandLineA(__VA_ARGS__)
#define IsDBCSLeadByte(...) SeamIsDBCSLeadByte(__VA_ARGS__)
#define OpenProcess(...) SeamOpenProcess(__VA_ARGS__)
#define WaitForSingleObject(...) SeamWaitForSingleObject(__VA_ARGS__)
#define CloseHandle(...) SeamCloseHandle(__VA_ARGS__)
#define LoadLibraryExA(...) SeamLoadLibraryExA(__VA_ARGS__)
#define CreateFileA(...) SeamCreateFileA(__VA_ARGS__)
#define MultiByteToWideChar(...) SeamMultiByteToWideChar(__VA_ARGS__)
#define GetCurrentProcessId(...) SeamGetCurrentProcessId(__VA_ARGS__)
#define ReOpenFile(...) SeamReOpenFile(__VA_ARGS__)
#define GetSystemTime(...) SeamGetSystemTime(__VA_ARGS__)
#define WriteFile(...) SeamWriteFile(__VA_ARGS__)
#define SetFileInformationByHandle(...) SeamSetFileInformationByHandle(__VA_ARGS__)
#define GetFinalPathNameByHandleA(...) SeamGetFinalPathNameByHandleA(__VA_ARGS__)
#define FlushFileBuffers(...) SeamFlushFileBuffers(__VA_ARGS__)
#define ReadFile(...) SeamReadFile(__VA_ARGS__)
#define FindFirstFileA(...) SeamFindFirstFileA(__VA_ARGS__)
#define FindNextFileA(...) SeamFindNextFileA(__VA_ARGS__)
#define FindClose(...) SeamFindClose(__VA_ARGS__)
#define FormatMessageA(...) SeamFormatMessageA(__VA_ARGS__)
#define LocalFree(...) SeamLocalFree(__VA_ARGS__)
#define GetProcessHeap(...) SeamGetProcessHeap(__VA_ARGS__)
#define HeapAlloc(...) SeamHeapAlloc(__VA_ARGS__)
#define HeapFree(...) SeamHeapFree(__VA_ARGS__)
#define MessageBoxA(...) SeamMessageBoxA(__VA_ARGS__)
// The C runtime's own name.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
#define _execl(...) Seam_execl(__VA_ARGS__)
#include "win32/platform_win32.cpp" // NOLINT(bugprone-suspicious-include): compiled in on purpose
#undef GetModuleHandleA
#undef GetProcAddress
#undef GetCurrentProcess
#undef GetNativeSystemInfo
#undef SetDllDirectoryA
#undef GetCommandLineA
#undef IsDBCSLeadByte
#undef OpenProcess
#undef WaitForSingleObject
#undef CloseHandle
#undef LoadLibraryExA
#undef CreateFileA
#undef MultiByteToWideChar
#undef GetCurrentProcessId
#undef ReOpenFile
#undef GetSystemTime
#undef WriteFile
#undef SetFileInformationByHandle
#undef GetFinalPathNameByHandleA
#undef FlushFileBuffers
#undef ReadFile
#undef FindFirstFileA
#undef FindNextFileA
#undef FindClose
#undef FormatMessageA
#undef LocalFree
#undef GetProcessHeap
#undef HeapAlloc
#undef HeapFree
#undef MessageBoxA
#undef _execl // NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)

namespace {

// The last error of a row that promises none.
const DWORD kAnyError = 0xFFFFFFFFu;
// A signer the trust call did not write.
const size_t kUnwritten = static_cast<size_t>(-1);

Script Works() {
    Script script = {0, 0, 0, kSubjectBytes, PROCESSOR_ARCHITECTURE_UNKNOWN};
    return script;
}

Script Fail(const char* call, DWORD error) {
    Script script = {call, error, 0, kSubjectBytes, PROCESSOR_ARCHITECTURE_UNKNOWN};
    return script;
}

Script ChainRefused(DWORD chainError) {
    Script script = {0, 0, chainError, kSubjectBytes, PROCESSOR_ARCHITECTURE_UNKNOWN};
    return script;
}

Script Subject(size_t subjectBytes) {
    Script script = {0, 0, 0, subjectBytes, PROCESSOR_ARCHITECTURE_UNKNOWN};
    return script;
}

// The script, on a system of the processor architecture given.
Script OnSystem(WORD architecture, Script script) {
    script.architecture = architecture;
    return script;
}

struct Row {
    const char* name;
    // Lambdas without captures convert to this pointer type, and whatever the wrapper returns, a
    // handle, a flag, a length or an error code, is widened to uintptr_t so that one field can
    // hold the expected result.
    uintptr_t (*call)(const Platform* platform);
    Script script;
    // Exact text in exact order. An extra call fails the row just as a missing one does, which is
    // how the rows show that a wrapper stops once a lookup has failed.
    std::vector<std::string> calls;
    uintptr_t result;
    DWORD lastError; // kAnyError: not checked
};

// WinVerifyTrust on the held copy, with the state action and the state given; the state it
// leaves is recorded after the calls.
uintptr_t Verify(const Platform* platform, uint32_t stateAction, uintptr_t state) {
    PlatformHandle stateData = Handle(state);
    uint32_t trust = platform->WinVerifyTrust(platform->context, "Z:\\new.exe", Handle(kFile),
                                              stateAction, &stateData);
    gCalls.push_back("state " + HandleName(stateData));
    // Widened from 32 bits unsigned, so 0x800B0100 stays that value in a 64-bit build. The rows
    // cast their TRUST_E codes to uint32_t for the same reason: these are negative longs and would
    // be sign-extended otherwise.
    return trust;
}

// The signer's chain from the state; the subject it reports is recorded after the calls.
uintptr_t ProviderChain(const Platform* platform) {
    PlatformSigner signer;
    // Marked with a length no subject can have, so a signer the wrapper did not write is left out
    // of the record instead of being printed from uninitialised memory.
    signer.subjectLength = kUnwritten;
    PlatformSignerChain signerChain = {0, 0, 0};
    PlatformHandle chain = platform->WTHelperProvDataFromStateData(
        platform->context, Handle(kTrustState), &signer, &signerChain);
    if (signer.subjectLength != kUnwritten) {
        // The lengths are compared first, so memcmp runs over no more bytes than the script gave
        // the subject, which lie within gSubject.
        bool same = signer.subjectLength == gScript.subjectBytes &&
                    memcmp(signer.subject, gSubject, signer.subjectLength) == 0;
        gCalls.push_back("signer(" + Decimal(static_cast<long>(signer.subjectLength)) + " bytes" +
                         (same ? ")" : ", not the chain's subject)"));
    }
    // Both fields start at 0, so this line appears once either has been written. In the row with a
    // subject too long neither it nor the signer line is expected, so the wrapper must give up
    // before filling in anything.
    if (signerChain.certificate != 0 || signerChain.errorStatus != 0) {
        const bool certificate = signerChain.certificate == gEncodedCertificate &&
                                 signerChain.certificateSize == sizeof gEncodedCertificate;
        gCalls.push_back("chain status " + Hex(signerChain.errorStatus) +
                         (certificate ? ", the signer's certificate" : ", another certificate"));
    }
    return reinterpret_cast<uintptr_t>(chain);
}

uintptr_t ChainPolicy(const Platform* platform) {
    // Neither success nor a verdict used by the rows, so a policy error the wrapper did not write
    // would show as 0x0000FFFF.
    uint32_t policyError = 0xFFFFu;
    int done = platform->CertVerifyCertificateChainPolicy(platform->context, &gChain, &policyError);
    gCalls.push_back("policy " + Hex(policyError));
    return static_cast<uintptr_t>(done);
}

// The WinVerifyTrust call on Z:\new.exe read through the held file, with the state action and
// the state it is given: no window, no user interface, no revocation check, nothing fetched.
std::string TrustCall(const char* stateAction, const char* state) {
    // Must match what SeamWinVerifyTrust builds, character for character. The window is
    // INVALID_HANDLE_VALUE rather than 0, and the state named is the one going in, not the one
    // left behind.
    return std::string("WinVerifyTrust(") + stateAction + "," + state +
           ",INVALID_HANDLE_VALUE,GENERIC_VERIFY_V2,WTD_UI_NONE,WTD_REVOKE_NONE,"
           "WTD_REVOCATION_CHECK_NONE|WTD_CACHE_ONLY_URL_RETRIEVAL,WTD_CHOICE_FILE Z:\\new.exe "
           "through file)";
}

// The path is passed as a terminated string (-1) with room for 512 wide characters. It comes after
// the lookup in the rows, so a system without WinVerifyTrust converts nothing.
const char kWide[] = "MultiByteToWideChar(CP_ACP,0x00000000,Z:\\new.exe,-1,512)";
const char kProviderData[] = "WTHelperProvDataFromStateData(state)";
const char kChainStatusRecord[] = "chain status 0x00010020, the signer's certificate";
const char kChainPolicy[] =
    "CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_AUTHENTICODE,the signer's chain)";

// A trust call looked up: the module, then the function in it.
std::vector<std::string> Looked(const char* module, const char* function,
                                std::initializer_list<std::string> more) {
    // The module name serves twice: with .dll added for the first call, and bare in the second,
    // where HandleName prints the handle by that name. Looked("crypt32", ...) thus starts with
    // GetModuleHandleA(crypt32.dll) and GetProcAddress(crypt32,...).
    std::vector<std::string> calls = {std::string("GetModuleHandleA(") + module + ".dll)",
                                      std::string("GetProcAddress(") + module + "," + function +
                                          ")"};
    // What follows the lookup: the call itself and then the lines the helper adds. It is empty for
    // a missing function whose helper records nothing.
    calls.insert(calls.end(), more.begin(), more.end());
    return calls;
}

uintptr_t QueryBlob(const Platform* platform) {
    PlatformHandle store = Handle(1);
    PlatformHandle message = Handle(1);
    int done = platform->CryptQueryObject(platform->context, kBlob, sizeof kBlob, &store, &message);
    gCalls.push_back("store " + HandleName(store) + ", message " + HandleName(message));
    return static_cast<uintptr_t>(done);
}

uintptr_t GetParam(const Platform* platform) {
    unsigned char data[64];
    // Goes in as the room and comes back as the size: 6 when the call works, still 64 when it
    // fails.
    uint32_t size = sizeof data;
    int done = platform->CryptMsgGetParam(platform->context, Handle(kMessage), 28, 0, data, &size);
    gCalls.push_back("size " + Decimal(static_cast<long>(size)));
    return static_cast<uintptr_t>(done);
}

uintptr_t SubjectCertificate(const Platform* platform) {
    PlatformSigner subject;
    // As in ProviderChain, this tells a subject that was written from one that was not. The two
    // wrappers treat a subject too long differently: this one still returns the certificate and
    // sets the length to 0, the other gives no chain.
    subject.subjectLength = kUnwritten;
    PlatformHandle certificate = platform->CertGetSubjectCertificateFromStore(
        platform->context, Handle(kStore), &gSignerInfo, &subject);
    if (subject.subjectLength != kUnwritten) {
        bool same = subject.subjectLength == gScript.subjectBytes &&
                    memcmp(subject.subject, gSubject, subject.subjectLength) == 0;
        gCalls.push_back("subject(" + Decimal(static_cast<long>(subject.subjectLength)) + " bytes" +
                         (same ? ")" : ", not the certificate's)"));
    }
    return reinterpret_cast<uintptr_t>(certificate);
}

uintptr_t HashBlob(const Platform* platform) {
    unsigned char hash[64];
    uint32_t size = sizeof hash;
    int done = platform->CryptHashCertificate(platform->context, kCalgSha256, kBlob, sizeof kBlob,
                                              hash, &size);
    gCalls.push_back("hash " + Decimal(static_cast<long>(size)));
    return static_cast<uintptr_t>(done);
}

uintptr_t ReadSome(const Platform* platform) {
    unsigned char buffer[16];
    // 99 is more than the buffer holds, so a count the wrapper did not write can't pass for a real
    // one; a failed read is expected to set it to 0.
    uint32_t read = 99;
    int done = platform->ReadFile(platform->context, Handle(kFile), 0xF0000208u, buffer,
                                  sizeof buffer, &read);
    gCalls.push_back("read " + Decimal(static_cast<long>(read)));
    return static_cast<uintptr_t>(done);
}

// Writes 16 bytes at the file pointer and records how many were written.
uintptr_t WriteSixteenBytes(const Platform* platform) {
    const unsigned char bytes[16] = {0};
    // The same device as in ReadSome: 16 after a write that worked, 0 after one that failed, and
    // 99 if the count was not touched.
    uint32_t written = 99;
    int done = platform->WriteFile(platform->context, Handle(kFile), bytes, sizeof bytes, &written);
    gCalls.push_back("written " + Decimal(static_cast<long>(written)));
    return static_cast<uintptr_t>(done);
}

const char kTemporary[] = "Z:\\app.exe.update-4242-0.tmp";

// The machines IsWow64Process2 tells, recorded after the calls; each starts as one that no
// answer gives, so a machine left unwritten shows.
uintptr_t Machines(const Platform* platform) {
    uint16_t processMachine = 0x5A5A;
    uint16_t nativeMachine = 0x5A5A;
    int told = platform->IsWow64Process2(platform->context, &processMachine, &nativeMachine);
    gCalls.push_back("machines " + Hex(processMachine) + "," + Hex(nativeMachine));
    return static_cast<uintptr_t>(told);
}

// IsWow64Process2 looked up in kernel32.
const char kWow64Module[] = "GetModuleHandleA(kernel32.dll)";
const char kWow64Lookup[] = "GetProcAddress(kernel32,IsWow64Process2)";

const Row kRows[] = {
    // The DLL search: SetDefaultDllDirectories looked up in kernel32, called with the flag; a
    // system without it runs on.
    {"SetDefaultDllDirectories_found_in_kernel32",
     [](const Platform* p) -> uintptr_t {
         return p->SetDefaultDllDirectories(p->context, kLoadLibrarySearchSystem32);
     },
     Works(),
     {"GetModuleHandleA(kernel32.dll)", "GetProcAddress(kernel32,SetDefaultDllDirectories)",
      "SetDefaultDllDirectories(0x00000800)"},
     1,
     kAnyError},
    {"SetDefaultDllDirectories_missing",
     [](const Platform* p) -> uintptr_t {
         return p->SetDefaultDllDirectories(p->context, kLoadLibrarySearchSystem32);
     },
     Fail("GetProcAddress(kernel32,SetDefaultDllDirectories)", ERROR_PROC_NOT_FOUND),
     {"GetModuleHandleA(kernel32.dll)", "GetProcAddress(kernel32,SetDefaultDllDirectories)"},
     0,
     kAnyError},
    {"SetDllDirectoryA_passes_the_path",
     [](const Platform* p) -> uintptr_t { return p->SetDllDirectoryA(p->context, ""); },
     Works(),
     {"SetDllDirectoryA(\"\")"},
     1,
     kAnyError},

    // The system's machines: IsWow64Process2 looked up in kernel32 and asked about this
    // process, both machines passed on; where it is missing or fails, GetNativeSystemInfo's
    // architecture tells the native machine (and the process's is 0); an architecture of no
    // machine the layer knows tells none.
    {"IsWow64Process2_found_in_kernel32_passes_both_machines_on", Machines, Works(),
     {kWow64Module, kWow64Lookup, "GetCurrentProcess()", "IsWow64Process2(process)",
      "machines 0x0000014C,0x0000AA64"},
     1, kAnyError},
    {"IsWow64Process2_missing_GetNativeSystemInfo_tells_x64", Machines,
     OnSystem(PROCESSOR_ARCHITECTURE_AMD64, Fail(kWow64Lookup, ERROR_PROC_NOT_FOUND)),
     {kWow64Module, kWow64Lookup, "GetNativeSystemInfo()", "machines 0x00000000,0x00008664"}, 1,
     kAnyError},
    {"IsWow64Process2_missing_GetNativeSystemInfo_tells_ARM64", Machines,
     OnSystem(PROCESSOR_ARCHITECTURE_ARM64, Fail(kWow64Lookup, ERROR_PROC_NOT_FOUND)),
     {kWow64Module, kWow64Lookup, "GetNativeSystemInfo()", "machines 0x00000000,0x0000AA64"}, 1,
     kAnyError},
    {"IsWow64Process2_failing_GetNativeSystemInfo_tells_x86", Machines,
     OnSystem(PROCESSOR_ARCHITECTURE_INTEL, Fail("IsWow64Process2(", ERROR_ACCESS_DENIED)),
     {kWow64Module, kWow64Lookup, "GetCurrentProcess()", "IsWow64Process2(process)",
      "GetNativeSystemInfo()", "machines 0x00000000,0x0000014C"},
     1, kAnyError},
    {"IsWow64Process2_missing_an_unknown_architecture_tells_no_machine", Machines,
     OnSystem(PROCESSOR_ARCHITECTURE_IA64, Fail(kWow64Lookup, ERROR_PROC_NOT_FOUND)),
     {kWow64Module, kWow64Lookup, "GetNativeSystemInfo()", "machines 0x00000000,0x00000000"}, 0,
     kAnyError},

    // The command line and its bytes.
    {"GetCommandLineA_gives_the_system_s",
     [](const Platform* p) -> uintptr_t {
         return reinterpret_cast<uintptr_t>(p->GetCommandLineA(p->context));
     },
     Works(),
     {"GetCommandLineA()"},
     reinterpret_cast<uintptr_t>(kCommandLine),
     kAnyError},
    {"IsDBCSLeadByte_passes_a_high_byte",
     [](const Platform* p) -> uintptr_t { return p->IsDBCSLeadByte(p->context, 0x95); },
     Works(),
     {"IsDBCSLeadByte(0x00000095)"},
     1,
     kAnyError},

    // The wait: the process opened with the access and inheritance given.
    {"OpenProcess_passes_access_and_inheritance",
     [](const Platform* p) -> uintptr_t {
         return reinterpret_cast<uintptr_t>(p->OpenProcess(p->context, kSynchronize, 0, 42));
     },
     Works(),
     {"OpenProcess(0x00100000,0,42)"},
     kProcess,
     kAnyError},
    {"WaitForSingleObject_passes_the_time",
     [](const Platform* p) -> uintptr_t {
         return p->WaitForSingleObject(p->context, Handle(kProcess), kInfinite);
     },
     Works(),
     {"WaitForSingleObject(process,0xFFFFFFFF)"},
     WAIT_OBJECT_0,
     kAnyError},
    {"CloseHandle_closes_the_handle",
     [](const Platform* p) -> uintptr_t { return p->CloseHandle(p->context, Handle(kFile)); },
     Works(),
     {"CloseHandle(file)"},
     1,
     kAnyError},

    // The trust services: from the system folder only, the flag passed on, no file handle.
    {"LoadLibraryExA_passes_the_flag",
     [](const Platform* p) -> uintptr_t {
         return reinterpret_cast<uintptr_t>(
             p->LoadLibraryExA(p->context, "wintrust.dll", kLoadLibrarySearchSystem32));
     },
     Works(),
     {"LoadLibraryExA(wintrust.dll,0,0x00000800)"},
     kWintrust,
     kAnyError},
    {"LoadLibraryExA_fails_with_its_error",
     [](const Platform* p) -> uintptr_t {
         return reinterpret_cast<uintptr_t>(
             p->LoadLibraryExA(p->context, "wintrust.dll", kLoadLibrarySearchSystem32));
     },
     Fail("LoadLibraryExA(", ERROR_INVALID_PARAMETER),
     {"LoadLibraryExA(wintrust.dll,0,0x00000800)"},
     0,
     ERROR_INVALID_PARAMETER},

    // The new file: opened with exactly the access, sharing and disposition given, nothing
    // else; a file that can't be opened gives no handle, and the open's error.
    {"CreateFileA_passes_read_sharing_only",
     [](const Platform* p) -> uintptr_t {
         return reinterpret_cast<uintptr_t>(p->CreateFileA(p->context, "Z:\\new.exe", kGenericRead,
                                                           kFileShareRead, kOpenExisting, 0));
     },
     Works(),
     {"CreateFileA(Z:\\new.exe,0x80000000,0x00000001,0,3,0x00000000,0)"},
     kFile,
     kAnyError},
    {"CreateFileA_failure_is_no_handle",
     [](const Platform* p) -> uintptr_t {
         return reinterpret_cast<uintptr_t>(p->CreateFileA(p->context, "Z:\\new.exe", kGenericRead,
                                                           kFileShareRead, kOpenExisting, 0));
     },
     Fail("CreateFileA(", ERROR_SHARING_VIOLATION),
     {"CreateFileA(Z:\\new.exe,0x80000000,0x00000001,0,3,0x00000000,0)"},
     0,
     ERROR_SHARING_VIOLATION},

    // The file's own reading: synchronous reads at the offset given.
    {"ReadFile_reads_at_the_offset",
     ReadSome,
     Works(),
     {"ReadFile(file,16,at 0x00000000:0xF0000208)", "read 15"},
     1,
     kAnyError},
    {"ReadFile_at_the_file_pointer_has_no_offset",
     [](const Platform* p) -> uintptr_t {
         unsigned char buffer[16];
         uint32_t read = 99;
         // kAtFilePointer must turn into a null OVERLAPPED. Passed on as a number it would be
         // recorded as an offset and fail the row.
         int done = p->ReadFile(p->context, Handle(kFile), kAtFilePointer, buffer, sizeof buffer,
                                &read);
         gCalls.push_back("read " + Decimal(static_cast<long>(read)));
         return static_cast<uintptr_t>(done);
     },
     Works(),
     {"ReadFile(file,16,no offset)", "read 15"},
     1,
     kAnyError},
    {"ReadFile_fails_with_its_error",
     ReadSome,
     Fail("ReadFile(", ERROR_LOCK_VIOLATION),
     {"ReadFile(file,16,at 0x00000000:0xF0000208)", "read 0"},
     0,
     ERROR_LOCK_VIOLATION},

    // The signature's decoding: a PKCS #7 signed blob, its store and message; the parameters,
    // the signer's certificate and the hash, each passed on as given.
    {"CryptQueryObject_decodes_the_blob", QueryBlob, Works(),
     Looked("crypt32", "CryptQueryObject",
            {"CryptQueryObject(CERT_QUERY_OBJECT_BLOB,the blob 5,"
             "CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED,CERT_QUERY_FORMAT_FLAG_BINARY,0x00000000,"
             "no types,no context)",
             "store store, message message"}),
     1, kAnyError},
    {"CryptQueryObject_fails_with_its_error", QueryBlob,
     Fail("CryptQueryObject(", static_cast<DWORD>(CRYPT_E_NO_MATCH)),
     Looked("crypt32", "CryptQueryObject",
            {"CryptQueryObject(CERT_QUERY_OBJECT_BLOB,the blob 5,"
             "CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED,CERT_QUERY_FORMAT_FLAG_BINARY,0x00000000,"
             "no types,no context)",
             "store 0x00000001, message 0x00000001"}),
     0, static_cast<DWORD>(CRYPT_E_NO_MATCH)},
    {"CryptQueryObject_missing", QueryBlob,
     Fail("GetProcAddress(crypt32,CryptQueryObject)", ERROR_PROC_NOT_FOUND),
     Looked("crypt32", "CryptQueryObject", {"store 0x00000001, message 0x00000001"}), 0,
     static_cast<DWORD>(TRUST_E_FAIL)},
    {"CryptMsgGetParam_gives_the_size", GetParam, Works(),
     Looked("crypt32", "CryptMsgGetParam", {"CryptMsgGetParam(message,28,0,64)", "size 6"}), 1,
     kAnyError},
    {"CryptMsgGetParam_fails_with_its_error", GetParam, Fail("CryptMsgGetParam(", ERROR_MORE_DATA),
     Looked("crypt32", "CryptMsgGetParam", {"CryptMsgGetParam(message,28,0,64)", "size 64"}), 0,
     ERROR_MORE_DATA},
    {"CertGetSubjectCertificateFromStore_gives_the_subject", SubjectCertificate, Works(),
     Looked("crypt32", "CertGetSubjectCertificateFromStore",
            {"CertGetSubjectCertificateFromStore(store,X509_ASN_ENCODING|PKCS_7_ASN_ENCODING,"
             "the signer's CERT_INFO)",
             "subject(42 bytes)"}),
     reinterpret_cast<uintptr_t>(&gCertContext), kAnyError},
    {"CertGetSubjectCertificateFromStore_longest_subject_kept", SubjectCertificate,
     Subject(kMaxSignerSubjectBytes),
     Looked("crypt32", "CertGetSubjectCertificateFromStore",
            {"CertGetSubjectCertificateFromStore(store,X509_ASN_ENCODING|PKCS_7_ASN_ENCODING,"
             "the signer's CERT_INFO)",
             "subject(1024 bytes)"}),
     reinterpret_cast<uintptr_t>(&gCertContext), kAnyError},
    {"CertGetSubjectCertificateFromStore_subject_too_long_kept_as_none", SubjectCertificate,
     Subject(kMaxSignerSubjectBytes + 1),
     Looked("crypt32", "CertGetSubjectCertificateFromStore",
            {"CertGetSubjectCertificateFromStore(store,X509_ASN_ENCODING|PKCS_7_ASN_ENCODING,"
             "the signer's CERT_INFO)",
             "subject(0 bytes, not the certificate's)"}),
     reinterpret_cast<uintptr_t>(&gCertContext), kAnyError},
    {"CertGetSubjectCertificateFromStore_fails_with_its_error", SubjectCertificate,
     Fail("CertGetSubjectCertificateFromStore(", static_cast<DWORD>(CRYPT_E_NOT_FOUND)),
     Looked("crypt32", "CertGetSubjectCertificateFromStore",
            {"CertGetSubjectCertificateFromStore(store,X509_ASN_ENCODING|PKCS_7_ASN_ENCODING,"
             "the signer's CERT_INFO)"}),
     0, static_cast<DWORD>(CRYPT_E_NOT_FOUND)},
    {"CryptHashCertificate_hashes_the_data", HashBlob, Works(),
     Looked("crypt32", "CryptHashCertificate",
            {"CryptHashCertificate(0,0x0000800C,0x00000000,the blob 5,64)", "hash 32"}),
     1, kAnyError},
    {"CryptHashCertificate_fails_with_its_error", HashBlob,
     Fail("CryptHashCertificate(", static_cast<DWORD>(NTE_BAD_ALGID)),
     Looked("crypt32", "CryptHashCertificate",
            {"CryptHashCertificate(0,0x0000800C,0x00000000,the blob 5,64)", "hash 64"}),
     0, static_cast<DWORD>(NTE_BAD_ALGID)},

    // The installed signer's chain, built while the application closes: no engine, time, store
    // or usage of its own; missing, it fails as a trust call does.
    {"CertGetCertificateChain_builds_the_signer_s_chain",
     [](const Platform* p) -> uintptr_t {
         return p->CertGetCertificateChain(p->context, &gCertContext);
     },
     Works(),
     Looked("crypt32", "CertGetCertificateChain",
            {"CertGetCertificateChain(the default engine,the signer's certificate,now,no store,"
             "no usage,0x00000000,0)"}),
     1, kAnyError},
    {"CertGetCertificateChain_fails_with_its_error",
     [](const Platform* p) -> uintptr_t {
         return p->CertGetCertificateChain(p->context, &gCertContext);
     },
     Fail("CertGetCertificateChain(", static_cast<DWORD>(CRYPT_E_NOT_FOUND)),
     Looked("crypt32", "CertGetCertificateChain",
            {"CertGetCertificateChain(the default engine,the signer's certificate,now,no store,"
             "no usage,0x00000000,0)"}),
     0, static_cast<DWORD>(CRYPT_E_NOT_FOUND)},
    {"CertGetCertificateChain_missing",
     [](const Platform* p) -> uintptr_t {
         return p->CertGetCertificateChain(p->context, &gCertContext);
     },
     Fail("GetProcAddress(crypt32,CertGetCertificateChain)", ERROR_PROC_NOT_FOUND),
     Looked("crypt32", "CertGetCertificateChain", {}), 0, static_cast<DWORD>(TRUST_E_FAIL)},

    // The trust check of the held copy: the file reaches WINTRUST_FILE_INFO.hFile; no user
    // interface, no revocation check; the state kept for the signer's chain, then released.
    {"WinVerifyTrust_verifies_the_held_file",
     [](const Platform* p) -> uintptr_t { return Verify(p, kStateActionVerify, 0); }, Works(),
     Looked("wintrust", "WinVerifyTrust",
            {kWide, TrustCall("WTD_STATEACTION_VERIFY", "0"), "state state"}),
     0, kAnyError},
    {"WinVerifyTrust_refusal_is_its_result",
     [](const Platform* p) -> uintptr_t { return Verify(p, kStateActionVerify, 0); },
     Fail("WinVerifyTrust(WTD_STATEACTION_VERIFY", static_cast<DWORD>(TRUST_E_NOSIGNATURE)),
     Looked("wintrust", "WinVerifyTrust",
            {kWide, TrustCall("WTD_STATEACTION_VERIFY", "0"), "state state"}),
     static_cast<uint32_t>(TRUST_E_NOSIGNATURE), kAnyError},
    {"WinVerifyTrust_close_releases_the_state",
     [](const Platform* p) -> uintptr_t { return Verify(p, kStateActionClose, kTrustState); },
     Works(),
     Looked("wintrust", "WinVerifyTrust",
            {kWide, TrustCall("WTD_STATEACTION_CLOSE", "state"), "state 0"}),
     0, kAnyError},
    {"WinVerifyTrust_missing",
     [](const Platform* p) -> uintptr_t { return Verify(p, kStateActionVerify, 0); },
     Fail("GetProcAddress(wintrust,WinVerifyTrust)", ERROR_PROC_NOT_FOUND),
     Looked("wintrust", "WinVerifyTrust", {"state 0"}), static_cast<uint32_t>(TRUST_E_FAIL),
     kAnyError},
    {"WTHelperProvDataFromStateData_gives_the_signer_s_chain", ProviderChain, Works(),
     Looked("wintrust", "WTHelperProvDataFromStateData",
            {kProviderData, "signer(42 bytes)", kChainStatusRecord}),
     reinterpret_cast<uintptr_t>(&gChain), kAnyError},
    {"WTHelperProvDataFromStateData_no_provider_data", ProviderChain,
     Fail("WTHelperProvDataFromStateData(", ERROR_INVALID_PARAMETER),
     Looked("wintrust", "WTHelperProvDataFromStateData", {kProviderData}), 0, kAnyError},
    {"WTHelperProvDataFromStateData_longest_subject_kept", ProviderChain,
     Subject(kMaxSignerSubjectBytes),
     Looked("wintrust", "WTHelperProvDataFromStateData",
            {kProviderData, "signer(1024 bytes)", kChainStatusRecord}),
     reinterpret_cast<uintptr_t>(&gChain), kAnyError},
    {"WTHelperProvDataFromStateData_subject_too_long_gives_no_chain", ProviderChain,
     Subject(kMaxSignerSubjectBytes + 1),
     Looked("wintrust", "WTHelperProvDataFromStateData", {kProviderData}), 0, kAnyError},
    {"CertVerifyCertificateChainPolicy_passes", ChainPolicy, Works(),
     Looked("crypt32", "CertVerifyCertificateChainPolicy", {kChainPolicy, "policy 0x00000000"}), 1,
     kAnyError},
    {"CertVerifyCertificateChainPolicy_refusal_is_its_status", ChainPolicy,
     ChainRefused(static_cast<DWORD>(CERT_E_UNTRUSTEDROOT)),
     Looked("crypt32", "CertVerifyCertificateChainPolicy", {kChainPolicy, "policy 0x800B0109"}), 1,
     kAnyError},
    {"CertVerifyCertificateChainPolicy_call_fails", ChainPolicy,
     Fail("CertVerifyCertificateChainPolicy(", ERROR_INVALID_PARAMETER),
     Looked("crypt32", "CertVerifyCertificateChainPolicy", {kChainPolicy, "policy 0x00000000"}), 0,
     ERROR_INVALID_PARAMETER},

    // The signature's buffers: blocks of the process heap, with no flags.
    {"HeapAlloc_gives_a_block_of_the_process_heap",
     [](const Platform* p) -> uintptr_t {
         return reinterpret_cast<uintptr_t>(p->HeapAlloc(p->context, 70000));
     },
     Works(),
     {"GetProcessHeap()", "HeapAlloc(heap,0x00000000,70000)"},
     reinterpret_cast<uintptr_t>(gHeapBlock),
     kAnyError},
    {"HeapAlloc_no_room_gives_no_block",
     [](const Platform* p) -> uintptr_t {
         return reinterpret_cast<uintptr_t>(p->HeapAlloc(p->context, 70000));
     },
     Fail("HeapAlloc(", ERROR_NOT_ENOUGH_MEMORY),
     {"GetProcessHeap()", "HeapAlloc(heap,0x00000000,70000)"},
     0,
     kAnyError},
    {"HeapFree_releases_the_block",
     [](const Platform* p) -> uintptr_t {
         // The wrapper's own outcome is not looked at, so the row returns a fixed 0 and rests on
         // the record alone.
         p->HeapFree(p->context, gHeapBlock);
         return 0;
     },
     Works(),
     {"GetProcessHeap()", "HeapFree(heap,0x00000000,the block)"},
     0,
     kAnyError},

    // The copy, the replace and the clean-up: the arguments passed on; a failure's error kept.
    {"GetCurrentProcessId_gives_the_system_s",
     [](const Platform* p) -> uintptr_t { return p->GetCurrentProcessId(p->context); },
     Works(),
     {"GetCurrentProcessId()"},
     kProcessId,
     kAnyError},
    {"CreateFileA_creates_the_copy_new_held_until_its_rename",
     [](const Platform* p) -> uintptr_t {
         // The three access flags combine to 0xC0010000. Sharing stays at reading only, and
         // disposition 1 makes the open fail if the file is already there.
         return reinterpret_cast<uintptr_t>(
             p->CreateFileA(p->context, kTemporary, kGenericRead | kGenericWrite | kDelete,
                            kFileShareRead, kCreateNew, 0));
     },
     Works(),
     {"CreateFileA(Z:\\app.exe.update-4242-0.tmp,0xC0010000,0x00000001,0,1,0x00000000,0)"},
     kFile,
     kAnyError},
    {"CreateFileA_passes_the_flags_for_a_folder",
     [](const Platform* p) -> uintptr_t {
         // Access 0 with the three sharing flags, 1, 2 and 4, which make the 7 in the record. The
         // flags argument must arrive as 0x02000000, without which Windows does not open a folder.
         return reinterpret_cast<uintptr_t>(p->CreateFileA(
             p->context, "Z:\\app\\.", 0, kFileShareRead | kFileShareWrite | kFileShareDelete,
             kOpenExisting, kFileFlagBackupSemantics));
     },
     Works(),
     {"CreateFileA(Z:\\app\\.,0x00000000,0x00000007,0,3,0x02000000,0)"},
     kFile,
     kAnyError},
    {"WriteFile_writes_at_the_file_pointer",
     WriteSixteenBytes,
     Works(),
     {"WriteFile(file,16,a buffer,at the file pointer)", "written 16"},
     1,
     kAnyError},
    {"WriteFile_fails_with_its_error",
     WriteSixteenBytes,
     Fail("WriteFile(", ERROR_DISK_FULL),
     {"WriteFile(file,16,a buffer,at the file pointer)", "written 0"},
     0,
     ERROR_DISK_FULL},
    {"SetFileInformationByHandle_renames_over_the_program_file",
     [](const Platform* p) -> uintptr_t {
         return p->SetFileInformationByHandle(p->context, Handle(kFile), kFileRenameInfo,
                                              "Z:\\app.exe");
     },
     Works(),
     {"MultiByteToWideChar(CP_ACP,0x00000000,Z:\\app.exe,-1,512)",
      "SetFileInformationByHandle(file,FileRenameInfo,replace,no root,Z:\\app.exe,length 20,room)"},
     1,
     kAnyError},
    {"SetFileInformationByHandle_rename_fails_with_its_error",
     [](const Platform* p) -> uintptr_t {
         return p->SetFileInformationByHandle(p->context, Handle(kFile), kFileRenameInfo,
                                              "Z:\\app.exe");
     },
     Fail("SetFileInformationByHandle(", ERROR_ACCESS_DENIED),
     {"MultiByteToWideChar(CP_ACP,0x00000000,Z:\\app.exe,-1,512)",
      "SetFileInformationByHandle(file,FileRenameInfo,replace,no root,Z:\\app.exe,length 20,room)"},
     0,
     ERROR_ACCESS_DENIED},
    {"SetFileInformationByHandle_renames_only_where_nothing_has_the_name",
     [](const Platform* p) -> uintptr_t {
         return p->SetFileInformationByHandle(p->context, Handle(kFile), kFileRenameInfoNoReplace,
                                              "Z:\\app.exe");
     },
     Fail("SetFileInformationByHandle(", ERROR_ALREADY_EXISTS),
     {"MultiByteToWideChar(CP_ACP,0x00000000,Z:\\app.exe,-1,512)",
      "SetFileInformationByHandle(file,FileRenameInfo,no replace,no root,Z:\\app.exe,length 20,"
      "room)"},
     0,
     ERROR_ALREADY_EXISTS},
    {"SetFileInformationByHandle_renames_with_posix_semantics",
     [](const Platform* p) -> uintptr_t {
         return p->SetFileInformationByHandle(p->context, Handle(kFile), kFileRenameInfoEx,
                                              "Z:\\app.exe");
     },
     Works(),
     {"MultiByteToWideChar(CP_ACP,0x00000000,Z:\\app.exe,-1,512)",
      "SetFileInformationByHandle(file,FileRenameInfoEx,flags 3,no root,Z:\\app.exe,length 20,"
      "room)"},
     1,
     kAnyError},
    {"SetFileInformationByHandle_posix_rename_fails_with_its_error",
     [](const Platform* p) -> uintptr_t {
         return p->SetFileInformationByHandle(p->context, Handle(kFile), kFileRenameInfoEx,
                                              "Z:\\app.exe");
     },
     Fail("SetFileInformationByHandle(", ERROR_INVALID_PARAMETER),
     {"MultiByteToWideChar(CP_ACP,0x00000000,Z:\\app.exe,-1,512)",
      "SetFileInformationByHandle(file,FileRenameInfoEx,flags 3,no root,Z:\\app.exe,length 20,"
      "room)"},
     0,
     ERROR_INVALID_PARAMETER},
    {"SetFileInformationByHandle_marks_for_deletion",
     [](const Platform* p) -> uintptr_t {
         return p->SetFileInformationByHandle(p->context, Handle(kFile), kFileDispositionInfo, 0);
     },
     Works(),
     {"SetFileInformationByHandle(file,FileDispositionInfo,delete,size 1)"},
     1,
     kAnyError},
    {"SetFileInformationByHandle_deletion_fails_with_its_error",
     [](const Platform* p) -> uintptr_t {
         return p->SetFileInformationByHandle(p->context, Handle(kFile), kFileDispositionInfo, 0);
     },
     Fail("SetFileInformationByHandle(", ERROR_ACCESS_DENIED),
     {"SetFileInformationByHandle(file,FileDispositionInfo,delete,size 1)"},
     0,
     ERROR_ACCESS_DENIED},
    {"SetFileInformationByHandle_clears_the_attributes",
     [](const Platform* p) -> uintptr_t {
         return p->SetFileInformationByHandle(p->context, Handle(kFile), kFileBasicInfo, 0);
     },
     Works(),
     {"SetFileInformationByHandle(file,FileBasicInfo,0x00000080,times kept,size 40)"},
     1,
     kAnyError},
    {"SetFileInformationByHandle_attributes_fail_with_their_error",
     [](const Platform* p) -> uintptr_t {
         return p->SetFileInformationByHandle(p->context, Handle(kFile), kFileBasicInfo, 0);
     },
     Fail("SetFileInformationByHandle(", ERROR_ACCESS_DENIED),
     {"SetFileInformationByHandle(file,FileBasicInfo,0x00000080,times kept,size 40)"},
     0,
     ERROR_ACCESS_DENIED},
    {"GetFinalPathNameByHandleA_gives_the_path_and_its_length",
     [](const Platform* p) -> uintptr_t {
         char path[1024];
         uint32_t length = p->GetFinalPathNameByHandleA(p->context, Handle(kFile), path, sizeof path);
         gCalls.push_back(std::string("path ") + path);
         return length;
     },
     Works(),
     {"GetFinalPathNameByHandleA(file,1024,0x00000000)", "path \\\\?\\Z:\\app"},
     sizeof kFinalPath - 1,
     kAnyError},
    {"GetFinalPathNameByHandleA_too_small_gives_the_room_needed",
     [](const Platform* p) -> uintptr_t {
         // Nothing is written into a buffer this small, so the path is not recorded here; the
         // length needed, 11 with the terminator, is the whole answer.
         char path[4];
         return p->GetFinalPathNameByHandleA(p->context, Handle(kFile), path, sizeof path);
     },
     Works(),
     {"GetFinalPathNameByHandleA(file,4,0x00000000)"},
     sizeof kFinalPath,
     kAnyError},
    {"GetFinalPathNameByHandleA_fails_with_its_error",
     [](const Platform* p) -> uintptr_t {
         char path[1024];
         return p->GetFinalPathNameByHandleA(p->context, Handle(kFile), path, sizeof path);
     },
     Fail("GetFinalPathNameByHandleA(", ERROR_INVALID_HANDLE),
     {"GetFinalPathNameByHandleA(file,1024,0x00000000)"},
     0,
     ERROR_INVALID_HANDLE},
    {"ReOpenFile_passes_the_access_and_sharing",
     [](const Platform* p) -> uintptr_t {
         return reinterpret_cast<uintptr_t>(
             p->ReOpenFile(p->context, Handle(kFile), kGenericRead, kFileShareRead));
     },
     Works(),
     {"ReOpenFile(file,0x80000000,0x00000001,0x00000000)"},
     reinterpret_cast<uintptr_t>(Handle(kFile)),
     kAnyError},
    {"ReOpenFile_failure_is_no_handle",
     [](const Platform* p) -> uintptr_t {
         return reinterpret_cast<uintptr_t>(
             p->ReOpenFile(p->context, Handle(kFile), kGenericRead, kFileShareRead));
     },
     Fail("ReOpenFile(", ERROR_SHARING_VIOLATION),
     {"ReOpenFile(file,0x80000000,0x00000001,0x00000000)"},
     0,
     ERROR_SHARING_VIOLATION},
    {"GetSystemTime_gives_the_time_field_by_field",
     [](const Platform* p) -> uintptr_t {
         PlatformSystemTime now;
         p->GetSystemTime(p->context, &now);
         return now.year == 2026 && now.month == 12 && now.day == 31 && now.hour == 12 &&
                        now.minute == 34 && now.second == 56
                    ? 1
                    : 2;
     },
     Works(),
     {"GetSystemTime()"},
     1,
     kAnyError},
    {"FlushFileBuffers_passes_the_handle",
     [](const Platform* p) -> uintptr_t { return p->FlushFileBuffers(p->context, Handle(kFile)); },
     Works(),
     {"FlushFileBuffers(file)"},
     1,
     kAnyError},
    {"FlushFileBuffers_fails_with_its_error",
     [](const Platform* p) -> uintptr_t { return p->FlushFileBuffers(p->context, Handle(kFile)); },
     Fail("FlushFileBuffers(", ERROR_DISK_FULL),
     {"FlushFileBuffers(file)"},
     0,
     ERROR_DISK_FULL},

    // The search for leftovers: each entry written into the caller's data, as it is.
    {"FindFirstFileA_gives_the_search_and_its_first_entry",
     [](const Platform* p) -> uintptr_t {
         PlatformFindData found;
         PlatformHandle search = p->FindFirstFileA(p->context, "Z:\\app\\*", &found);
         gCalls.push_back(std::string("entry(") + found.fileName + "," + Hex(found.fileAttributes) +
                          ")");
         return reinterpret_cast<uintptr_t>(search);
     },
     Works(),
     {"FindFirstFileA(Z:\\app\\*)", "entry(app.exe.update-4242-0.tmp,0x00000020)"},
     kSearch,
     kAnyError},
    {"FindFirstFileA_failure_is_no_handle",
     [](const Platform* p) -> uintptr_t {
         // The entry is not recorded, because a failed search writes none and reading it would be
         // reading uninitialised memory. The handle must be 0 and not INVALID_HANDLE_VALUE, as
         // with CreateFileA.
         PlatformFindData found;
         return reinterpret_cast<uintptr_t>(p->FindFirstFileA(p->context, "Z:\\app\\*", &found));
     },
     Fail("FindFirstFileA(", ERROR_FILE_NOT_FOUND),
     {"FindFirstFileA(Z:\\app\\*)"},
     0,
     ERROR_FILE_NOT_FOUND},
    {"FindNextFileA_gives_the_next_entry",
     [](const Platform* p) -> uintptr_t {
         PlatformFindData found;
         int next = p->FindNextFileA(p->context, Handle(kSearch), &found);
         gCalls.push_back(std::string("entry(") + found.fileName + "," + Hex(found.fileAttributes) +
                          ")");
         return static_cast<uintptr_t>(next);
     },
     Works(),
     {"FindNextFileA(search)", "entry(plugins,0x00000010)"},
     1,
     kAnyError},
    {"FindNextFileA_at_the_end_gives_0",
     [](const Platform* p) -> uintptr_t {
         PlatformFindData found;
         // The end of the search arrives as an ordinary failure with ERROR_NO_MORE_FILES. The last
         // error is checked so that callers can tell the end from a search that broke off.
         return static_cast<uintptr_t>(p->FindNextFileA(p->context, Handle(kSearch), &found));
     },
     Fail("FindNextFileA(", ERROR_NO_MORE_FILES),
     {"FindNextFileA(search)"},
     0,
     ERROR_NO_MORE_FILES},
    {"FindClose_closes_the_search",
     [](const Platform* p) -> uintptr_t { return p->FindClose(p->context, Handle(kSearch)); },
     Works(),
     {"FindClose(search)"},
     1,
     kAnyError},

    // The boxes and the restart.
    {"FormatMessageA_gives_the_allocated_text",
     [](const Platform* p) -> uintptr_t {
         return reinterpret_cast<uintptr_t>(
             p->FormatMessageA(p->context, kFormatMessageFlags, 32, kLangUserDefault));
     },
     Works(),
     {"FormatMessageA(0x00001300,0,32,0x00000400,0,0)"},
     reinterpret_cast<uintptr_t>(gSystemText),
     kAnyError},
    {"FormatMessageA_without_a_text_gives_none",
     [](const Platform* p) -> uintptr_t {
         return reinterpret_cast<uintptr_t>(
             p->FormatMessageA(p->context, kFormatMessageFlags, 32, kLangUserDefault));
     },
     Fail("FormatMessageA(", ERROR_MR_MID_NOT_FOUND),
     {"FormatMessageA(0x00001300,0,32,0x00000400,0,0)"},
     0,
     kAnyError},
    {"LocalFree_releases_the_text",
     [](const Platform* p) -> uintptr_t {
         p->LocalFree(p->context, gSystemText);
         return 0;
     },
     Works(),
     {"LocalFree(the system text)"},
     0,
     kAnyError},
    {"MessageBoxA_passes_text_caption_and_type",
     [](const Platform* p) -> uintptr_t {
         return p->MessageBoxA(p->context, 0, "text", "caption", kMbIconError);
     },
     Works(),
     {"MessageBoxA(0,text,caption,0x00000010)"},
     IDOK,
     kAnyError},
    {"_execl_ends_the_arguments",
     [](const Platform* p) -> uintptr_t {
         // The path goes bare as the program to start and in quotation marks as its first
         // argument. The row's point is the NULL at the end of the record, which the wrapper has
         // to add itself.
         return p->_execl(p->context, "Z:\\app.exe", "\"Z:\\app.exe\"");
     },
     Works(),
     {"_execl(Z:\\app.exe,\"Z:\\app.exe\",NULL)"},
     static_cast<uintptr_t>(-1),
     kAnyError},
};

// Puts each entry on an indented line of its own, beginning with the line break, so an empty list
// adds nothing after the heading.
std::string Joined(const std::vector<std::string>& calls) {
    std::string text;
    for (size_t i = 0; i < calls.size(); ++i) {
        text += "\n        " + calls[i];
    }
    return text;
}

// Runs one row; returns the failures, empty when it passed.
std::string RunRow(const Row& row) {
    // Fetched before the record is cleared, so anything done while getting the table does not
    // count as part of the row.
    const Platform* platform = Win32Platform();
    gScript = row.script;
    BuildSignerChain(row.script.subjectBytes);
    gCalls.clear();

    uintptr_t result = row.call(platform);
    // Read at once, before the messages below are put together, as later work might change it. It
    // goes through the table like the other calls, but reaches the system's real last error.
    DWORD lastError = platform->GetLastError(platform->context);

    std::string failures;
    if (result != row.result) {
        // The comparison above uses the full width, while the message shows the low 32 bits.
        failures += " result " + Hex(static_cast<uint32_t>(result)) + ", expected " +
                    Hex(static_cast<uint32_t>(row.result)) + ";";
    }
    if (row.lastError != kAnyError && lastError != row.lastError) {
        failures += " last error " + Decimal(static_cast<long>(lastError)) + ", expected " +
                    Decimal(static_cast<long>(row.lastError)) + ";";
    }
    // Compares number, order and text at once, so one difference prints both lists in full.
    if (gCalls != row.calls) {
        failures += " calls:" + Joined(gCalls) + "\n    expected:" + Joined(row.calls);
    }
    return failures;
}

} // namespace

int main() {
    for (size_t i = 0; i < sizeof gSubject; ++i) {
        // Neighbouring bytes differ and the pattern repeats only after 256 bytes, so a shifted or
        // shortened copy does not match. It starts 1, 8, 15, wraps at 256 and has its first zero
        // at index 73, so a copy that stopped at a zero would spoil the long subjects.
        gSubject[i] = static_cast<unsigned char>(i * 7 + 1);
    }
    int failed = 0;
    for (size_t i = 0; i < sizeof kRows / sizeof kRows[0]; ++i) {
        // A failing row does not end the run: the rest still execute, and the count at the end
        // covers the whole table.
        std::string failures = RunRow(kRows[i]);
        printf("%s %s%s\n", failures.empty() ? "ok  " : "FAIL", kRows[i].name, failures.c_str());
        failed += failures.empty() ? 0 : 1;
    }
    printf("%d of %d rows failed\n", failed, static_cast<int>(sizeof kRows / sizeof kRows[0]));
    return failed == 0 ? 0 : 1;
}
