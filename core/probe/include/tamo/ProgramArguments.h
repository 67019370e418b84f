#pragma once
// The structures that a watched program passes to the system calls the probe hooks, read as the system
// reads them: through a reader of the program's memory that says when a part cannot be read, never by
// touching it. A part that cannot be read makes the whole argument unreadable, and the probe then leaves
// the call to the system, which gives its own status (STATUS_ACCESS_VIOLATION and the like). The layouts
// are both machines' (4- or 8-byte pointers), so that these rules build and are tested without
// windows.h.
#include <cstddef>
#include <cstdint>
#include <string>

namespace tamo {

// A watched program's memory, as the probe may read it.
class IProgramMemory {
public:
    virtual ~IProgramMemory() = default;
    // Copies `bytes` from `address` into `to`; false when any of them cannot be read.
    virtual bool Read(std::uint64_t address, void* to, std::size_t bytes) const = 0;
};

enum class TArgumentRead {
    Read,        // read in full
    Absent,      // nothing to read: a null pointer, or what the system rejects before reading it
    Unreadable,  // the system would fault reading it: STATUS_ACCESS_VIOLATION
};

// UNICODE_STRING: USHORT Length, USHORT MaximumLength, then the buffer's pointer. The system reads
// Length bytes of the buffer, an odd last byte aside; an empty string's buffer is not read.
struct TCountedString {
    TArgumentRead Result = TArgumentRead::Absent;
    std::u16string Text;
};
TCountedString ReadCountedString(const IProgramMemory& memory, std::uint64_t address, unsigned pointerBytes);

// OBJECT_ATTRIBUTES: its root directory and its name (none when ObjectName is null).
struct TObjectAttributes {
    TArgumentRead Result = TArgumentRead::Absent;
    std::uint64_t RootDirectory = 0;
    bool Named = false;
    std::u16string Name;
};
TObjectAttributes ReadObjectAttributes(const IProgramMemory& memory, std::uint64_t address, unsigned pointerBytes);

// FILE_RENAME_INFORMATION and FILE_LINK_INFORMATION (and their -Ex forms): flags (a BOOLEAN or a ULONG,
// padded to the pointer), the root directory, FileNameLength, then the name, all within the `length`
// bytes that the program gave. Absent when they do not hold the header or the name, or the name is
// longer than any that the system takes: it rejects those without reading further.
struct TNewNameInformation {
    TArgumentRead Result = TArgumentRead::Absent;
    std::uint64_t RootDirectory = 0;
    std::u16string Name;
};
TNewNameInformation ReadNewNameInformation(const IProgramMemory& memory, std::uint64_t address, std::uint64_t length,
                                           unsigned pointerBytes);

// A plain value of the program's (a CLSID, a BOOLEAN, a CLIENT_ID's field).
inline TArgumentRead ReadBytes(const IProgramMemory& memory, std::uint64_t address, void* to, std::size_t bytes) {
    if (address == 0)
        return TArgumentRead::Absent;
    return memory.Read(address, to, bytes) ? TArgumentRead::Read : TArgumentRead::Unreadable;
}

}  // namespace tamo
