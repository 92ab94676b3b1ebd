// ReadUpdateKey on any file, through a platform of two calls whose ReadFile serves the file's
// bytes at offsets: every read at an offset, into a buffer that holds what it asks for (the
// platform fills it as asked, so ASan sees a read larger than its buffer), the headers first and
// then no read larger than a key; at most kMostReads reads of at most kMostBytes in all; a read
// that comes back short (but the headers') ends the walk as unreadable; a key found is what the
// last read gave, as ReadUpdateKeyDer reads it; and the same walk with one of its reads failing
// reports that read's error (TRUST_E_FAIL where it left none), having read nothing after it.
// Then ReadEcdsaSignature and ReadUpdateKeyDer on the same bytes, each against the one DER
// encoding of what it read: it accepts exactly those bytes, and from the input's first 64 bytes
// taken as numbers it reads them back.
//
// Input: the whole file's bytes.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "oracle.h"
#include "update/security_directory.h"
#include "update/update_key.h"

namespace {

const uint32_t kErrorIoDevice = 1117u; // ERROR_IO_DEVICE

// The most the walk reads: the headers; three directories (16 bytes each), each with its
// entries of the kind sought (8 bytes each; of the first two at most kMaxResourceEntries, 32 a
// read), and on the second level each named entry's name (its count, then, where it has
// UPDATE_KEY's 10 units, those: 22 bytes in two reads); the data entry and the data.
const size_t kMostEntries = kMaxResourceEntries;
const size_t kMostReads = 1 + 3 + 2 * (kMostEntries / 32) + 2 * kMostEntries + 3;
const uint64_t kMostBytes = kSecurityDirectoryReadBytes + 48 + 16 * kMostEntries +
                            22 * kMostEntries + 8 + 16 + kMaxUpdateKeyBytes;

// The file, and what the reads of one walk did.
struct FuzzFile {
    const unsigned char* bytes;
    size_t size;
    size_t failing; // the read that fails (1 for the first), or 0
    uint32_t failError;
    uint32_t lastError;
    size_t reads;
    uint64_t bytesRead;
    size_t shortRead; // the first read past the headers that came back short, or 0
    uint32_t lastOffset;
    uint32_t lastCount;
};

int gFile;

// Serves the file's bytes as the system does a file opened for synchronous reads: a read at or
// past the end fails with ERROR_HANDLE_EOF, one across it reads what there is.
// cppcheck-suppress constParameter ; the platform's ReadFile takes the handle as it is
int FuzzReadFile(void* context, PlatformHandle file, uint32_t offset, void* buffer,
                 uint32_t bytesToRead, uint32_t* bytesRead) {
    FuzzFile* fuzz = static_cast<FuzzFile*>(context);
    Check(file == &gFile, "only the file given is read");
    Check(offset != kAtFilePointer, "every read is at an offset");
    ++fuzz->reads;
    Check(fuzz->reads <= kMostReads, "the walk ends within its reads");
    Check(fuzz->reads == 1 ? offset == 0 && bytesToRead == kSecurityDirectoryReadBytes
                           : bytesToRead != 0 && bytesToRead <= kMaxUpdateKeyBytes,
          "the headers first, then reads no larger than a key");
    // The whole buffer, as asked for, is the reader's: a smaller one is caught here.
    memset(buffer, 0xEE, bytesToRead);
    *bytesRead = 0;
    if (fuzz->reads == fuzz->failing) {
        fuzz->lastError = fuzz->failError;
        return 0;
    }
    if (offset >= fuzz->size) {
        fuzz->lastError = kErrorHandleEof;
        return 0;
    }
    const size_t left = fuzz->size - offset;
    const uint32_t count = left < bytesToRead ? static_cast<uint32_t>(left) : bytesToRead;
    memcpy(buffer, fuzz->bytes + offset, count);
    *bytesRead = count;
    fuzz->bytesRead += count;
    Check(fuzz->bytesRead <= kMostBytes, "the walk ends within its bytes");
    fuzz->lastOffset = offset;
    fuzz->lastCount = count;
    return 1;
}

// Notes a read past the headers that came back short (or failed at the end) before the walk
// goes on: it must be the walk's last.
int FuzzReadFileNoted(void* context, PlatformHandle file, uint32_t offset, void* buffer,
                      uint32_t bytesToRead, uint32_t* bytesRead) {
    FuzzFile* fuzz = static_cast<FuzzFile*>(context);
    Check(fuzz->shortRead == 0, "nothing is read after a short read");
    const int read = FuzzReadFile(context, file, offset, buffer, bytesToRead, bytesRead);
    if (fuzz->reads > 1 && fuzz->reads != fuzz->failing && *bytesRead != bytesToRead) {
        fuzz->shortRead = fuzz->reads;
    }
    return read;
}

uint32_t FuzzGetLastError(void* context) {
    return static_cast<FuzzFile*>(context)->lastError;
}

// One walk over the file, with the read `failing` failing with failError (0: none).
UpdateKeyKind Walk(const unsigned char* bytes, size_t size, size_t failing, uint32_t failError,
                   FuzzFile* fuzz, UpdateKey* key, uint32_t* error) {
    const FuzzFile fresh = {bytes, size, failing, failError, 0, 0, 0, 0, 0, 0};
    *fuzz = fresh;
    Platform platform = Platform();
    platform.context = fuzz;
    platform.ReadFile = FuzzReadFileNoted;
    platform.GetLastError = FuzzGetLastError;
    return ReadUpdateKey(&gFile, &platform, key, error);
}

std::string Text(const unsigned char* bytes, size_t size) {
    return std::string(reinterpret_cast<const char*>(bytes), size);
}

// The one DER encoding of a number of 32 bytes: an INTEGER of its bytes from the first that is
// not zero, a 0x00 before them where that one has its high bit.
std::string Integer(const unsigned char* number) {
    size_t first = 0;
    while (first + 1 < kUpdateKeyCoordinateBytes && number[first] == 0) {
        ++first;
    }
    std::string value = Text(number + first, kUpdateKeyCoordinateBytes - first);
    if ((number[first] & 0x80) != 0) {
        value.insert(0, 1, '\0');
    }
    return std::string(1, '\x02') + static_cast<char>(value.size()) + value;
}

std::string SignatureDer(const unsigned char* rs) {
    const std::string integers = Integer(rs) + Integer(rs + kUpdateKeyCoordinateBytes);
    return std::string(1, '\x30') + static_cast<char>(integers.size()) + integers;
}

bool IsZero(const unsigned char* number) {
    for (size_t i = 0; i < kUpdateKeyCoordinateBytes; ++i) {
        if (number[i] != 0) {
            return false;
        }
    }
    return true;
}

// The one DER encoding of a P-256 key of coordinates x and y, as openssl writes it.
const unsigned char kKeyPrefix[] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2A, 0x86, 0x48,
                                    0xCE, 0x3D, 0x02, 0x01, 0x06, 0x08, 0x2A, 0x86, 0x48,
                                    0xCE, 0x3D, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00, 0x04};

std::string KeyDer(const unsigned char* x, const unsigned char* y) {
    return Text(kKeyPrefix, sizeof kKeyPrefix) + Text(x, kUpdateKeyCoordinateBytes) +
           Text(y, kUpdateKeyCoordinateBytes);
}

// ReadUpdateKey over the file.
void CheckResourceWalk(const unsigned char* bytes, size_t size) {
    FuzzFile fuzz;
    UpdateKey key;
    memset(&key, 0xA5, sizeof key);
    const UpdateKey untouched = key;
    uint32_t error = 0xFFFFu;
    const UpdateKeyKind kind = Walk(bytes, size, 0, 0, &fuzz, &key, &error);
    Check(kind == kNoUpdateKey || kind == kUpdateKeyFound || kind == kUpdateKeyUnreadable,
          "a walk without failed reads finds, finds nothing or can't follow");
    Check(error == (kind == kUpdateKeyUnreadable ? kErrorBadExeFormat : 0),
          "the error is ERROR_BAD_EXE_FORMAT for an unreadable tree only");
    Check(fuzz.shortRead == 0 || (kind == kUpdateKeyUnreadable && fuzz.shortRead == fuzz.reads),
          "a short read ends the walk as unreadable");
    if (kind == kUpdateKeyFound) {
        // The last read was the key's data: whole, and a key as ReadUpdateKeyDer reads it.
        Check(fuzz.reads >= 11 && fuzz.lastCount <= kMaxUpdateKeyBytes, "a key is read last");
        const std::string data = Text(bytes + fuzz.lastOffset, fuzz.lastCount);
        UpdateKey read;
        Check(ReadUpdateKeyDer(reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                               &read),
              "the key found is one ReadUpdateKeyDer reads");
        Check(memcmp(&read, &key, sizeof key) == 0, "the key found is the data's");
    } else {
        Check(memcmp(&untouched, &key, sizeof key) == 0, "no key is written unless found");
    }

    // The same walk with one of its reads failing, with an error or with none.
    const size_t failing = 1 + size % fuzz.reads;
    const uint32_t failError = size % 2 == 0 ? kErrorIoDevice : 0;
    FuzzFile failed;
    const UpdateKeyKind failedKind = Walk(bytes, size, failing, failError, &failed, &key, &error);
    Check(failedKind == kUpdateKeyReadFailed, "a failed read is reported");
    Check(error == (failError != 0 ? failError : kTrustFailure),
          "a failed read's error, or TRUST_E_FAIL");
    Check(failed.reads == failing, "nothing is read after a failed read");
}

// ReadEcdsaSignature and ReadUpdateKeyDer over the bytes, each against the one DER encoding.
void CheckDer(const unsigned char* bytes, size_t size) {
    unsigned char rs[2 * kUpdateKeyCoordinateBytes];
    if (ReadEcdsaSignature(bytes, size, rs)) {
        Check(!IsZero(rs) && !IsZero(rs + kUpdateKeyCoordinateBytes), "r and s are not zero");
        CheckEqual(SignatureDer(rs), Text(bytes, size), "a signature read is its one encoding");
    }
    UpdateKey key;
    if (ReadUpdateKeyDer(bytes, size, &key)) {
        CheckEqual(KeyDer(key.x, key.y), Text(bytes, size), "a key read is its one encoding");
    }
    if (size < sizeof rs) {
        return;
    }
    // The first 64 bytes as r and s, and as a key's coordinates, encoded and read back.
    if (!IsZero(bytes) && !IsZero(bytes + kUpdateKeyCoordinateBytes)) {
        const std::string der = SignatureDer(bytes);
        unsigned char back[sizeof rs];
        Check(ReadEcdsaSignature(reinterpret_cast<const unsigned char*>(der.data()), der.size(),
                                 back) &&
                  memcmp(back, bytes, sizeof back) == 0,
              "every encoded signature is read back");
    }
    const std::string der = KeyDer(bytes, bytes + kUpdateKeyCoordinateBytes);
    Check(ReadUpdateKeyDer(reinterpret_cast<const unsigned char*>(der.data()), der.size(), &key) &&
              memcmp(key.x, bytes, kUpdateKeyCoordinateBytes) == 0 &&
              memcmp(key.y, bytes + kUpdateKeyCoordinateBytes, kUpdateKeyCoordinateBytes) == 0,
          "every encoded key is read back");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The bytes in a heap block of exactly their size, so a read past them is caught.
    unsigned char* bytes = static_cast<unsigned char*>(malloc(size == 0 ? 1 : size));
    if (size != 0) {
        memcpy(bytes, data, size);
    }
    const std::string before = Text(bytes, size);
    CheckResourceWalk(bytes, size);
    CheckDer(size == 0 ? nullptr : bytes, size);
    CheckEqual(before, Text(bytes, size), "the bytes are only read");
    free(bytes);
    return 0;
}
