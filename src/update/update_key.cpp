// Reads the publisher's key from a program file's resources, and the DER of a key and of a
// signature.
#include "update/update_key.h"

#include <string.h>

#include "update/check_signature.h"
#include "update/program_image.h"
#include "update/security_directory.h"

namespace {

// --- DER -------------------------------------------------------------------------------------

const unsigned char kTagInteger = 0x02;
const unsigned char kTagBitString = 0x03;
const unsigned char kTagObjectId = 0x06;
const unsigned char kTagSequence = 0x30;
const unsigned char kSignBit = 0x80;
const unsigned char kUncompressedPoint = 0x04;
// A tag and a length in the short form.
const size_t kShortHeaderBytes = 2;
// The BIT STRING of a key: its count of unused bits (0), then the point's form and coordinates.
const size_t kKeyBitStringBytes = 2 + 2 * kUpdateKeyCoordinateBytes;

// 1.2.840.10045.2.1 id-ecPublicKey and 1.2.840.10045.3.1.7 prime256v1, as DER content octets.
const unsigned char kEcPublicKeyOid[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};
const unsigned char kPrime256v1Oid[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};

bool SameBytes(const unsigned char* bytes, size_t length, const unsigned char* other,
               size_t otherLength) {
    return length == otherLength && memcmp(bytes, other, length) == 0;
}

// Reads the element at `at`, which must end by end, into *element. Returns true if it has the
// tag and its length in the short form: every element of a key or a signature of these forms is
// shorter than 128 bytes, and DER writes such a length in that form only.
bool ReadShortElement(const unsigned char* bytes, size_t at, size_t end, unsigned char tag,
                      DerElement* element) {
    return ReadDerElement(bytes, at, end, element) && element->tag == tag &&
           element->valueStart == at + kShortHeaderBytes;
}

// Reads an INTEGER's value as a positive number of at most 32 bytes into number, big-endian and
// padded with zeros on the left. Returns false for zero, a negative number, a wider one, or a
// leading 0x00 that DER leaves out (one before a byte whose high bit is clear).
bool ReadPositiveInteger(const unsigned char* value, size_t length,
                         unsigned char number[kUpdateKeyCoordinateBytes]) {
    if (length == 0 || (value[0] & kSignBit) != 0) {
        return false;
    }
    if (value[0] == 0) {
        if (length == 1 || (value[1] & kSignBit) == 0) {
            return false;
        }
        ++value;
        --length;
    }
    if (length > kUpdateKeyCoordinateBytes) {
        return false;
    }
    const size_t padding = kUpdateKeyCoordinateBytes - length;
    memset(number, 0, padding);
    memcpy(number + padding, value, length);
    return true;
}

// --- The resource tree -----------------------------------------------------------------------

// The fields on the way to the resource directory, as the PE format places them.
const size_t kNewHeaderField = 0x3C;             // the DOS header's e_lfanew
const size_t kSignatureBytes = 4;                // "PE\0\0"
const size_t kFileHeaderBytes = 20;              // IMAGE_FILE_HEADER
const size_t kSectionCountField = 2;             // NumberOfSections, in the file header
const size_t kOptionalSizeField = 16;            // SizeOfOptionalHeader, in the file header
const uint32_t kMagicPe32Plus = 0x20B;           // the optional header of a 64-bit image
const size_t kPe32DirectoryCountField = 92;      // NumberOfRvaAndSizes, in a PE32 one
const size_t kPe32PlusDirectoryCountField = 108; // NumberOfRvaAndSizes, in a PE32+ one
const size_t kDirectoryEntryBytes = 8;           // VirtualAddress and Size
const uint32_t kResourceDirectoryIndex = 2;      // IMAGE_DIRECTORY_ENTRY_RESOURCE
// A section header (IMAGE_SECTION_HEADER) and its fields.
const size_t kSectionHeaderBytes = 40;
const size_t kVirtualSizeField = 8;
const size_t kVirtualAddressField = 12;
const size_t kRawSizeField = 16;
const size_t kRawOffsetField = 20;

// The resource tree's records: a directory (IMAGE_RESOURCE_DIRECTORY), whose counts of named
// entries and of entries with an ID end it, each entry after it (IMAGE_RESOURCE_DIRECTORY_ENTRY:
// its name or ID, then where it leads), and the record of a resource's data
// (IMAGE_RESOURCE_DATA_ENTRY: its RVA and size first).
const uint32_t kResourceDirectoryBytes = 16;
const size_t kNamedCountField = 12;
const size_t kIdCountField = 14;
const uint32_t kResourceEntryBytes = 8;
const uint32_t kResourceDataBytes = 16;
// An entry's name is a string (IMAGE_RESOURCE_NAME_IS_STRING), and it leads to a subdirectory
// (IMAGE_RESOURCE_DATA_IS_DIRECTORY), where its fields have the high bit; the other bits are the
// offset of the string or of the subdirectory from the tree's start.
const uint32_t kHighBit = 0x80000000u;
const uint32_t kRtRcdata = 10; // RT_RCDATA
// How many entries one read takes.
const uint32_t kEntriesPerRead = 32;

// The name sought, as resource compilers store it (IMAGE_RESOURCE_DIR_STRING_U: its count of
// UTF-16 units, then the units): in upper case.
const char kKeyName[] = "UPDATE_KEY";
const uint32_t kKeyNameUnits = sizeof kKeyName - 1;
const uint32_t kNameCountBytes = 2;

uint32_t Read16(const unsigned char* bytes) {
    return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8);
}

uint32_t Smaller(uint32_t one, uint32_t other) {
    return one < other ? one : other;
}

// The first bytes of the file whose headers are read, out of the stack (a page).
unsigned char gKeyHeaders[kSecurityDirectoryReadBytes];

// Where a section's bytes lie: its RVA, how many bytes of it the file holds within its virtual
// range, and where in the file they start.
struct SectionSpan {
    uint32_t rva;
    uint32_t size;
    uint32_t fileOffset;
};

// Finds the first of the table's sections whose virtual range holds rva into *span: VirtualSize
// bytes from its VirtualAddress, or SizeOfRawData bytes where VirtualSize is 0. Returns false if
// there is none.
bool FindSection(const unsigned char* table, uint32_t sections, uint32_t rva, SectionSpan* span) {
    for (uint32_t i = 0; i < sections; ++i) {
        const unsigned char* section = table + static_cast<size_t>(i) * kSectionHeaderBytes;
        const uint32_t start = ReadLittleEndian32(section + kVirtualAddressField);
        const uint32_t rawSize = ReadLittleEndian32(section + kRawSizeField);
        uint32_t virtualSize = ReadLittleEndian32(section + kVirtualSizeField);
        if (virtualSize == 0) {
            virtualSize = rawSize;
        }
        if (rva >= start && rva - start < virtualSize) {
            span->rva = start;
            span->size = Smaller(rawSize, virtualSize);
            span->fileOffset = ReadLittleEndian32(section + kRawOffsetField);
            return true;
        }
    }
    return false;
}

// Returns true if `length` bytes at rva lie within the span's bytes, without a sum that could
// wrap around.
bool Holds(const SectionSpan& span, uint64_t rva, uint64_t length) {
    return rva >= span.rva && rva - span.rva <= span.size && length <= span.size - (rva - span.rva);
}

// The walk of one file's resource tree: the file, its section table, the section that holds the
// tree and the tree's RVA (the offsets its entries give count from there), and the error of the
// read that failed.
struct ResourceWalk {
    PlatformHandle file;
    const Platform* platform;
    const unsigned char* table;
    uint32_t sections;
    SectionSpan section;
    uint32_t root;
    uint32_t error;
};

// Each step of the walk returns kUpdateKeyFound where it read or found what it looked for,
// kNoUpdateKey where that is not there, or why it could not tell: kUpdateKeyUnreadable, or
// kUpdateKeyReadFailed with the walk's error.

// Reads size bytes of a section at rva into buffer; they must lie within the span and the file
// (and be some: every record and data read has a size).
UpdateKeyKind ReadSpan(ResourceWalk* walk, const SectionSpan& span, uint64_t rva, void* buffer,
                       uint32_t size) {
    if (size == 0 || !Holds(span, rva, size)) {
        return kUpdateKeyUnreadable;
    }
    const uint64_t offset = static_cast<uint64_t>(span.fileOffset) + (rva - span.rva);
    uint32_t read = 0;
    walk->error = ReadUpTo(walk->file, offset, buffer, size, walk->platform, &read);
    if (walk->error != 0) {
        return kUpdateKeyReadFailed;
    }
    return read == size ? kUpdateKeyFound : kUpdateKeyUnreadable;
}

// Reads size bytes of the tree, offset bytes from its start, into buffer.
UpdateKeyKind ReadTree(ResourceWalk* walk, uint64_t offset, void* buffer, uint32_t size) {
    return ReadSpan(walk, walk->section, walk->root + offset, buffer, size);
}

// A directory of the tree: where its entries start (from the tree's start), and how many it has
// of each kind (the named ones first).
struct ResourceDirectory {
    uint64_t entries;
    uint32_t named;
    uint32_t ids;
};

// Reads the directory offset bytes from the tree's start; all its entries must lie within the
// section, whichever of them are looked at.
UpdateKeyKind ReadDirectory(ResourceWalk* walk, uint64_t offset, ResourceDirectory* directory) {
    unsigned char header[kResourceDirectoryBytes];
    const UpdateKeyKind read = ReadTree(walk, offset, header, sizeof header);
    if (read != kUpdateKeyFound) {
        return read;
    }
    directory->entries = offset + kResourceDirectoryBytes;
    directory->named = Read16(header + kNamedCountField);
    directory->ids = Read16(header + kIdCountField);
    const uint64_t length =
        (static_cast<uint64_t>(directory->named) + directory->ids) * kResourceEntryBytes;
    return Holds(walk->section, walk->root + directory->entries, length) ? kUpdateKeyFound
                                                                         : kUpdateKeyUnreadable;
}

// One entry of a directory: its name or ID, and where it leads.
struct ResourceEntry {
    uint32_t name;
    uint32_t target;
};

// Reads the subdirectory an entry leads to; an entry that leads to data is unreadable here.
UpdateKeyKind ReadSubdirectory(ResourceWalk* walk, const ResourceEntry& entry,
                               ResourceDirectory* directory) {
    if ((entry.target & kHighBit) == 0) {
        return kUpdateKeyUnreadable;
    }
    return ReadDirectory(walk, entry.target & ~kHighBit, directory);
}

// Tells whether the name offset bytes from the tree's start is UPDATE_KEY: its count of units
// first, then (where that is the name's) the units. The whole name must lie within the section.
UpdateKeyKind IsKeyName(ResourceWalk* walk, uint32_t offset) {
    unsigned char count[kNameCountBytes];
    UpdateKeyKind read = ReadTree(walk, offset, count, sizeof count);
    if (read != kUpdateKeyFound) {
        return read;
    }
    const uint32_t units = Read16(count);
    const uint64_t at = static_cast<uint64_t>(offset) + kNameCountBytes;
    if (!Holds(walk->section, walk->root + at, 2 * static_cast<uint64_t>(units))) {
        return kUpdateKeyUnreadable;
    }
    if (units != kKeyNameUnits) {
        return kNoUpdateKey;
    }
    unsigned char name[2 * kKeyNameUnits];
    read = ReadTree(walk, at, name, sizeof name);
    if (read != kUpdateKeyFound) {
        return read;
    }
    for (size_t i = 0; i < kKeyNameUnits; ++i) {
        if (Read16(name + 2 * i) != static_cast<unsigned char>(kKeyName[i])) {
            return kNoUpdateKey;
        }
    }
    return kUpdateKeyFound;
}

// What an entry is sought by, at each level of the tree.
enum EntrySought {
    kTypeRcdata,   // among the entries with an ID, the type RT_RCDATA
    kNameKey,      // among the named entries, UPDATE_KEY
    kFirstLanguage // the first entry, whatever it is
};

// Tells whether an entry's name is the one sought.
UpdateKeyKind IsSought(ResourceWalk* walk, EntrySought sought, uint32_t name) {
    switch (sought) {
    case kTypeRcdata:
        return name == kRtRcdata ? kUpdateKeyFound : kNoUpdateKey;
    case kNameKey:
        return (name & kHighBit) == 0 ? kNoUpdateKey : IsKeyName(walk, name & ~kHighBit);
    case kFirstLanguage:
        return kUpdateKeyFound;
    }
    return kNoUpdateKey;
}

// Finds the first entry of the directory that is the one sought into *entry, reading its entries
// kEntriesPerRead at a time (a first language: the first entry alone). At most
// kMaxResourceEntries are looked at: a directory that holds more of the kind sought before it is
// unreadable.
UpdateKeyKind FindEntry(ResourceWalk* walk, const ResourceDirectory& directory, EntrySought sought,
                        ResourceEntry* entry) {
    uint32_t first = 0;
    uint32_t count = 0;
    switch (sought) {
    case kTypeRcdata:
        first = directory.named;
        count = directory.ids;
        break;
    case kNameKey:
        count = directory.named;
        break;
    case kFirstLanguage:
        count = (directory.named != 0 || directory.ids != 0) ? 1 : 0;
        break;
    }
    const uint32_t looked = Smaller(count, kMaxResourceEntries);
    unsigned char entries[kEntriesPerRead * kResourceEntryBytes];
    for (uint32_t i = 0; i < looked; i += kEntriesPerRead) {
        const uint32_t taken = Smaller(looked - i, kEntriesPerRead);
        const uint64_t at =
            directory.entries + static_cast<uint64_t>(first + i) * kResourceEntryBytes;
        const UpdateKeyKind read = ReadTree(walk, at, entries, taken * kResourceEntryBytes);
        if (read != kUpdateKeyFound) {
            return read;
        }
        for (size_t j = 0; j < taken; ++j) {
            entry->name = ReadLittleEndian32(entries + j * kResourceEntryBytes);
            entry->target = ReadLittleEndian32(entries + j * kResourceEntryBytes + 4);
            const UpdateKeyKind found = IsSought(walk, sought, entry->name);
            if (found != kNoUpdateKey) {
                return found;
            }
        }
    }
    return count > looked ? kUpdateKeyUnreadable : kNoUpdateKey;
}

// Reads the data a language entry leads to as the key: its data entry lies in the tree, the data
// (at most kMaxUpdateKeyBytes) in the raw data of the section that holds its RVA.
UpdateKeyKind ReadKeyData(ResourceWalk* walk, const ResourceEntry& entry, UpdateKey* key) {
    if ((entry.target & kHighBit) != 0) {
        return kUpdateKeyUnreadable;
    }
    unsigned char record[kResourceDataBytes];
    UpdateKeyKind read = ReadTree(walk, entry.target, record, sizeof record);
    if (read != kUpdateKeyFound) {
        return read;
    }
    const uint32_t rva = ReadLittleEndian32(record);
    const uint32_t size = ReadLittleEndian32(record + 4);
    SectionSpan span;
    if (size == 0 || size > kMaxUpdateKeyBytes ||
        !FindSection(walk->table, walk->sections, rva, &span)) {
        return kUpdateKeyUnreadable;
    }
    unsigned char data[kMaxUpdateKeyBytes];
    read = ReadSpan(walk, span, rva, data, size);
    if (read != kUpdateKeyFound) {
        return read;
    }
    return ReadUpdateKeyDer(data, size, key) ? kUpdateKeyFound : kUpdateKeyUnreadable;
}

// Finds the resource tree the headers (the first `size` bytes of the file) name: the walk
// receives the section table and the section that holds the tree. kNoUpdateKey where the
// headers can't be read or name no resource directory.
UpdateKeyKind FindTree(const unsigned char* bytes, size_t size, ResourceWalk* walk) {
    ProgramImage image;
    ReadProgramImage(bytes, size, &image);
    if (image.kind != kImageProgram) {
        return kNoUpdateKey;
    }
    // ReadProgramImage has read the same headers: the file header, the optional header up to its
    // count of data directories, and the section table after it lie within the bytes.
    const size_t fileHeader = ReadLittleEndian32(bytes + kNewHeaderField) + kSignatureBytes;
    const size_t optionalHeader = fileHeader + kFileHeaderBytes;
    const size_t optionalSize = Read16(bytes + fileHeader + kOptionalSizeField);
    const size_t countField = Read16(bytes + optionalHeader) == kMagicPe32Plus
                                  ? kPe32PlusDirectoryCountField
                                  : kPe32DirectoryCountField;
    const size_t entry = countField + 4 + kResourceDirectoryIndex * kDirectoryEntryBytes;
    if (ReadLittleEndian32(bytes + optionalHeader + countField) <= kResourceDirectoryIndex ||
        entry + kDirectoryEntryBytes > optionalSize) {
        return kNoUpdateKey;
    }
    const uint32_t rva = ReadLittleEndian32(bytes + optionalHeader + entry);
    const uint32_t length = ReadLittleEndian32(bytes + optionalHeader + entry + 4);
    if (rva == 0 || length == 0) {
        return kNoUpdateKey;
    }
    walk->table = bytes + optionalHeader + optionalSize;
    walk->sections = Read16(bytes + fileHeader + kSectionCountField);
    walk->root = rva;
    return FindSection(walk->table, walk->sections, rva, &walk->section) ? kUpdateKeyFound
                                                                         : kUpdateKeyUnreadable;
}

// Walks the tree's three levels, type, name and language, to the key. An UPDATE_KEY without a
// language is unreadable.
UpdateKeyKind WalkTree(ResourceWalk* walk, UpdateKey* key) {
    ResourceDirectory directory;
    ResourceEntry entry;
    UpdateKeyKind step = ReadDirectory(walk, 0, &directory);
    if (step == kUpdateKeyFound) {
        step = FindEntry(walk, directory, kTypeRcdata, &entry);
    }
    if (step == kUpdateKeyFound) {
        step = ReadSubdirectory(walk, entry, &directory);
    }
    if (step == kUpdateKeyFound) {
        step = FindEntry(walk, directory, kNameKey, &entry);
    }
    if (step == kUpdateKeyFound) {
        step = ReadSubdirectory(walk, entry, &directory);
        if (step == kUpdateKeyFound) {
            step = FindEntry(walk, directory, kFirstLanguage, &entry);
            step = step == kNoUpdateKey ? kUpdateKeyUnreadable : step;
        }
    }
    if (step == kUpdateKeyFound) {
        step = ReadKeyData(walk, entry, key);
    }
    return step;
}

} // namespace

bool ReadUpdateKeyDer(const unsigned char* der, size_t size, UpdateKey* key) {
    // SubjectPublicKeyInfo: the algorithm (its identifier and the curve's), then the key.
    DerElement info;
    DerElement algorithm;
    DerElement identifier;
    DerElement curve;
    DerElement bits;
    if (!ReadShortElement(der, 0, size, kTagSequence, &info) || info.next != size ||
        !ReadShortElement(der, info.valueStart, info.next, kTagSequence, &algorithm) ||
        !ReadShortElement(der, algorithm.valueStart, algorithm.next, kTagObjectId, &identifier) ||
        !SameBytes(der + identifier.valueStart, identifier.valueLength, kEcPublicKeyOid,
                   sizeof kEcPublicKeyOid) ||
        !ReadShortElement(der, identifier.next, algorithm.next, kTagObjectId, &curve) ||
        !SameBytes(der + curve.valueStart, curve.valueLength, kPrime256v1Oid,
                   sizeof kPrime256v1Oid) ||
        curve.next != algorithm.next ||
        !ReadShortElement(der, algorithm.next, info.next, kTagBitString, &bits) ||
        bits.next != info.next || bits.valueLength != kKeyBitStringBytes ||
        der[bits.valueStart] != 0 || der[bits.valueStart + 1] != kUncompressedPoint) {
        return false;
    }
    const unsigned char* point = der + bits.valueStart + 2;
    memcpy(key->x, point, kUpdateKeyCoordinateBytes);
    memcpy(key->y, point + kUpdateKeyCoordinateBytes, kUpdateKeyCoordinateBytes);
    return true;
}

bool ReadEcdsaSignature(const unsigned char* der, size_t size,
                        unsigned char rs[2 * kUpdateKeyCoordinateBytes]) {
    DerElement value;
    DerElement r;
    DerElement s;
    unsigned char numbers[2 * kUpdateKeyCoordinateBytes];
    if (!ReadShortElement(der, 0, size, kTagSequence, &value) || value.next != size ||
        !ReadShortElement(der, value.valueStart, value.next, kTagInteger, &r) ||
        !ReadShortElement(der, r.next, value.next, kTagInteger, &s) || s.next != value.next ||
        !ReadPositiveInteger(der + r.valueStart, r.valueLength, numbers) ||
        !ReadPositiveInteger(der + s.valueStart, s.valueLength,
                             numbers + kUpdateKeyCoordinateBytes)) {
        return false;
    }
    memcpy(rs, numbers, sizeof numbers);
    return true;
}

UpdateKeyKind ReadUpdateKey(PlatformHandle file, const Platform* platform, UpdateKey* key,
                            uint32_t* error) {
    ResourceWalk walk = {file, platform, 0, 0, {0, 0, 0}, 0, 0};
    uint32_t read = 0;
    walk.error = ReadUpTo(file, 0, gKeyHeaders, sizeof gKeyHeaders, platform, &read);
    UpdateKeyKind kind = kUpdateKeyReadFailed;
    if (walk.error == 0) {
        kind = FindTree(gKeyHeaders, read, &walk);
    }
    if (kind == kUpdateKeyFound) {
        kind = WalkTree(&walk, key);
    }
    *error = 0;
    if (kind == kUpdateKeyUnreadable) {
        *error = kErrorBadExeFormat;
    } else if (kind == kUpdateKeyReadFailed) {
        *error = walk.error;
    }
    return kind;
}
