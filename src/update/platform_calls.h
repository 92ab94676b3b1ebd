// The list of the platform calls, each once: its name (the Windows call's it stands for), what it
// returns and its parameters, `context` first. Every use of the calls is made from this list:
// the Platform table's entries (platform.h), the Win32 layer's fill of the table, each entry by
// its name with its wrapper Real<name> (platform_win32.cpp), the model's fill with its function
// Model<name> and the names faults give a call (tests/model_platform.cpp).
//
// Each use defines PLATFORM_CALL(name, returnType, parameters) to what it needs of an entry,
// includes this file, and undefines it. The file has no include guard on purpose.
//
// A function returns 0 or no handle if it fails, and anything else if it succeeds; but
// WinVerifyTrust, like the Windows call, returns 0 for success and the error otherwise.

// kernel32's SetDefaultDllDirectories, looked up at run time (GetModuleHandleA and
// GetProcAddress), so that a system without it still runs the updater: there it returns 0
// and does nothing.
PLATFORM_CALL(SetDefaultDllDirectories, int, (void* context, uint32_t directoryFlags))
PLATFORM_CALL(SetDllDirectoryA, int, (void* context, const char* pathName))

// IsWow64Process2(GetCurrentProcess(), processMachine, nativeMachine), looked up at run time
// (Windows 10 1511 and later): the machine the process runs as under WoW64 (0 if it runs
// natively) and the system's own. Where the system lacks it, processMachine is 0 and
// nativeMachine is told by GetNativeSystemInfo (x86, x64 or ARM64); returns 0 if neither
// could tell.
PLATFORM_CALL(IsWow64Process2, int,
              (void* context, uint16_t* processMachine, uint16_t* nativeMachine))
// The process's whole command line.
PLATFORM_CALL(GetCommandLineA, const char*, (void* context))
// Whether byte is the lead byte of a double-byte character in the ANSI code page.
PLATFORM_CALL(IsDBCSLeadByte, int, (void* context, unsigned char byte))
PLATFORM_CALL(OpenProcess, PlatformHandle,
              (void* context, uint32_t desiredAccess, int inheritHandle, uint32_t processId))
PLATFORM_CALL(WaitForSingleObject, uint32_t,
              (void* context, PlatformHandle handle, uint32_t milliseconds))
PLATFORM_CALL(CloseHandle, int, (void* context, PlatformHandle handle))
// LoadLibraryExA(fileName, NULL, flags): the module, or no handle.
PLATFORM_CALL(LoadLibraryExA, PlatformHandle, (void* context, const char* fileName, uint32_t flags))
// CreateFileA with no security attributes and no template: the open file, or no handle.
PLATFORM_CALL(CreateFileA, PlatformHandle,
              (void* context, const char* fileName, uint32_t desiredAccess, uint32_t shareMode,
               uint32_t creationDisposition, uint32_t flagsAndAttributes))
// ReOpenFile(original, desiredAccess, shareMode, 0): the file original is open on, opened
// again with this access and sharing, whatever its path names by now; or no handle.
PLATFORM_CALL(ReOpenFile, PlatformHandle,
              (void* context, PlatformHandle original, uint32_t desiredAccess, uint32_t shareMode))
PLATFORM_CALL(GetCurrentProcessId, uint32_t, (void* context))
PLATFORM_CALL(GetSystemTime, void, (void* context, PlatformSystemTime* systemTime))
// FlushFileBuffers: the file's data and metadata written through to the disk.
PLATFORM_CALL(FlushFileBuffers, int, (void* context, PlatformHandle file))
// ReadFile(file, buffer, bytesToRead, &bytesRead, &overlapped) on a file opened for
// synchronous reads, the OVERLAPPED giving the offset to read from (of 32 bits, as the PE
// format's): bytesRead receives how many bytes were read (fewer at the end of the file,
// where the system may also fail the read with ERROR_HANDLE_EOF). Offset kAtFilePointer
// reads at the file's own position instead, with no OVERLAPPED (the system's fast way for
// a file read from start to end; no bytes at its end).
PLATFORM_CALL(ReadFile, int,
              (void* context, PlatformHandle file, uint32_t offset, void* buffer,
               uint32_t bytesToRead, uint32_t* bytesRead))

// WriteFile(file, buffer, bytesToWrite, &bytesWritten, NULL) on a file opened for
// synchronous writes, at its file pointer: bytesWritten receives how many were written.
PLATFORM_CALL(WriteFile, int,
              (void* context, PlatformHandle file, const void* buffer, uint32_t bytesToWrite,
               uint32_t* bytesWritten))
// SetFileInformationByHandle for one of five classes: kFileRenameInfo renames the open
// file to newFileName (an ANSI path of at most 511 bytes, turned into the structure's wide
// one), over an existing file (ReplaceIfExists); kFileRenameInfoNoReplace renames it so only
// where newFileName names nothing (FileRenameInfo without ReplaceIfExists: it fails with
// ERROR_ALREADY_EXISTS otherwise); kFileRenameInfoEx does the same as kFileRenameInfo with POSIX
// semantics (FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS), which
// also replaces a file that others hold open with delete sharing (Windows 10 1607 and
// later, NTFS; other systems refuse the class); kFileDispositionInfo marks it to be
// deleted when it is closed (DeleteFile); kFileBasicInfo sets its attributes to
// FILE_ATTRIBUTE_NORMAL, read-only cleared, its times kept (Windows: through a handle with
// FILE_WRITE_ATTRIBUTES). newFileName is read by the renames only.
PLATFORM_CALL(SetFileInformationByHandle, int,
              (void* context, PlatformHandle file, uint32_t infoClass, const char* newFileName))
// GetFinalPathNameByHandleA(file, path, pathSize, 0): the length of the open file's path as
// the system resolves it (links and mount points followed, "\\?\" first) written to path,
// without its terminator; 0 if it failed, and pathSize or more if path is too small
// (path then holds nothing of use).
PLATFORM_CALL(GetFinalPathNameByHandleA, uint32_t,
              (void* context, PlatformHandle file, char* path, uint32_t pathSize))

// The trust services below are looked up in wintrust.dll and crypt32.dll, which the run
// loads first; if they are not there, each call fails (with TRUST_E_FAIL as its last
// error, or as its answer).
// CryptQueryObject(CERT_QUERY_OBJECT_BLOB, the blob, CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED,
// CERT_QUERY_FORMAT_FLAG_BINARY): a PKCS #7 signed message decoded, its certificates in
// certStore and the message in message.
PLATFORM_CALL(CryptQueryObject, int,
              (void* context, const void* blob, uint32_t blobSize, PlatformHandle* certStore,
               PlatformHandle* message))
PLATFORM_CALL(CryptMsgGetParam, int,
              (void* context, PlatformHandle message, uint32_t paramType, uint32_t index,
               void* data, uint32_t* dataSize))
// CertGetSubjectCertificateFromStore(certStore, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
// certInfo), certInfo as CryptMsgGetParam returned it for CMSG_SIGNER_CERT_INFO_PARAM: the
// certificate, or no handle; subject receives its encoded subject. The decoded messages,
// their stores and certificates are kept until the process ends: a run decodes at most four
// signatures (the program file's before and after the wait, the copy's check, and one check
// again or of a copy made again after the wait), each of its signature's size (about 600 KB
// with a 64 MiB program's page hashes), and ends soon after.
PLATFORM_CALL(CertGetSubjectCertificateFromStore, PlatformHandle,
              (void* context, PlatformHandle certStore, const void* certInfo,
               PlatformSigner* subject))
// WinVerifyTrust(INVALID_HANDLE_VALUE, WINTRUST_ACTION_GENERIC_VERIFY_V2) on the file
// fileName, read through file: no user interface, no revocation check, nothing fetched from
// the network. stateAction kStateActionVerify keeps the state in *stateData, which
// kStateActionClose then releases. Returns 0 for a trusted file, otherwise the error.
PLATFORM_CALL(WinVerifyTrust, uint32_t,
              (void* context, const char* fileName, PlatformHandle file, uint32_t stateAction,
               PlatformHandle* stateData))
// WTHelperProvDataFromStateData, then its first signer's certificate chain: returns the
// chain, or no handle (no provider data, no signer or no chain). signer receives the
// subject of the chain's first certificate, the signer's own; chain receives the chain's
// error status and that certificate.
PLATFORM_CALL(WTHelperProvDataFromStateData, PlatformHandle,
              (void* context, PlatformHandle stateData, PlatformSigner* signer,
               PlatformSignerChain* chain))
// CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_AUTHENTICODE, chain): returns 0 if it
// can't check the chain; otherwise 1, with policyError the policy's answer (0: it passes).
PLATFORM_CALL(CertVerifyCertificateChainPolicy, int,
              (void* context, PlatformHandle chain, uint32_t* policyError))
// CertGetCertificateChain(NULL, certificate, NULL, NULL, no usage, 0, NULL): a chain built
// for a certificate that CertGetSubjectCertificateFromStore returned, and kept, as that
// certificate, until the process ends. Returns whether it was built. The first chain of a
// process opens the system's root store.
PLATFORM_CALL(CertGetCertificateChain, int, (void* context, PlatformHandle certificate))
// CryptHashCertificate(0, algId, 0, data, dataSize, hash, hashSize): data hashed.
PLATFORM_CALL(CryptHashCertificate, int,
              (void* context, uint32_t algId, const void* data, uint32_t dataSize,
               unsigned char* hash, uint32_t* hashSize))
// FindFirstFileA(fileName, &data): the search and its first entry, or no handle (also
// if nothing matches); findData receives the entry's attributes and name.
PLATFORM_CALL(FindFirstFileA, PlatformHandle,
              (void* context, const char* fileName, PlatformFindData* findData))
// FindNextFileA: the next entry of the search, or 0 at its end.
PLATFORM_CALL(FindNextFileA, int,
              (void* context, PlatformHandle findFile, PlatformFindData* findData))
PLATFORM_CALL(FindClose, int, (void* context, PlatformHandle findFile))
PLATFORM_CALL(GetLastError, uint32_t, (void* context))
// HeapAlloc(GetProcessHeap(), 0, bytes): returns the block, or 0 if there is no room.
PLATFORM_CALL(HeapAlloc, void*, (void* context, uint32_t bytes))
// HeapFree(GetProcessHeap(), 0, memory): releases a block HeapAlloc returned.
PLATFORM_CALL(HeapFree, void, (void* context, void* memory))
// FormatMessageA with FORMAT_MESSAGE_ALLOCATE_BUFFER and no message source or inserts:
// returns the text the platform allocated, or 0 when it has none for the code.
PLATFORM_CALL(FormatMessageA, char*,
              (void* context, uint32_t flags, uint32_t messageId, uint32_t languageId))
// Releases a text that FormatMessageA allocated.
PLATFORM_CALL(LocalFree, void, (void* context, char* memory))
PLATFORM_CALL(MessageBoxA, int,
              (void* context, PlatformHandle owner, const char* text, const char* caption,
               uint32_t type))
// _execl(path, argument, NULL): on success the process ends and the call never returns.
PLATFORM_CALL(_execl, intptr_t, (void* context, const char* path, const char* argument))
