#include "tamo/ProgramArguments.h"

#include <cstring>
#include <vector>

namespace tamo {
namespace {

// The most that one name can hold: a UNICODE_STRING's Length is a USHORT.
constexpr std::size_t kMostNameBytes = 0xFFFF;

bool ReadPointer(const IProgramMemory& memory, std::uint64_t address, unsigned pointerBytes, std::uint64_t& value) {
    if (pointerBytes == 8)
        return memory.Read(address, &value, 8);
    std::uint32_t narrow = 0;
    if (!memory.Read(address, &narrow, 4))
        return false;
    value = narrow;
    return true;
}

bool ReadText(const IProgramMemory& memory, std::uint64_t address, std::size_t bytes, std::u16string& text) {
    const std::size_t count = bytes / sizeof(char16_t);
    text.assign(count, u'\0');
    if (count == 0)
        return true;
    if (address == 0)
        return false;  // a length with no buffer: the system faults reading it
    return memory.Read(address, text.data(), count * sizeof(char16_t));
}

}  // namespace

TCountedString ReadCountedString(const IProgramMemory& memory, std::uint64_t address, unsigned pointerBytes) {
    TCountedString string;
    if (address == 0)
        return string;
    std::uint16_t length = 0;
    std::uint64_t buffer = 0;
    // The buffer's pointer follows the two counts, aligned to its size.
    if (!memory.Read(address, &length, sizeof length) ||
        !ReadPointer(memory, address + pointerBytes, pointerBytes, buffer) ||
        !ReadText(memory, buffer, length, string.Text)) {
        string.Result = TArgumentRead::Unreadable;
        string.Text.clear();
        return string;
    }
    string.Result = TArgumentRead::Read;
    return string;
}

TObjectAttributes ReadObjectAttributes(const IProgramMemory& memory, std::uint64_t address, unsigned pointerBytes) {
    TObjectAttributes attributes;
    if (address == 0)
        return attributes;
    // ULONG Length, then RootDirectory, ObjectName, ULONG Attributes, SecurityDescriptor and
    // SecurityQualityOfService, each pointer aligned to its size: 24 bytes or 48. The system takes the
    // whole structure before it looks at any field.
    const std::size_t size = pointerBytes == 8 ? 48 : 24;
    std::vector<unsigned char> bytes(size);
    std::uint64_t objectName = 0;
    if (!memory.Read(address, bytes.data(), size)) {
        attributes.Result = TArgumentRead::Unreadable;
        return attributes;
    }
    if (pointerBytes == 8) {
        std::memcpy(&attributes.RootDirectory, bytes.data() + 8, 8);
        std::memcpy(&objectName, bytes.data() + 16, 8);
    } else {
        std::uint32_t root = 0;
        std::uint32_t name = 0;
        std::memcpy(&root, bytes.data() + 4, 4);
        std::memcpy(&name, bytes.data() + 8, 4);
        attributes.RootDirectory = root;
        objectName = name;
    }
    attributes.Result = TArgumentRead::Read;
    if (objectName == 0)
        return attributes;
    TCountedString name = ReadCountedString(memory, objectName, pointerBytes);
    if (name.Result != TArgumentRead::Read) {
        attributes.Result = TArgumentRead::Unreadable;
        return attributes;
    }
    attributes.Named = true;
    attributes.Name = std::move(name.Text);
    return attributes;
}

TNewNameInformation ReadNewNameInformation(const IProgramMemory& memory, std::uint64_t address, std::uint64_t length,
                                           unsigned pointerBytes) {
    TNewNameInformation information;
    // Flags padded to the pointer, RootDirectory, ULONG FileNameLength, then the name's characters.
    const std::uint64_t nameOffset = pointerBytes == 8 ? 20 : 12;
    if (address == 0 || length < nameOffset)
        return information;
    std::uint64_t root = 0;
    std::uint32_t bytes = 0;
    if (!ReadPointer(memory, address + pointerBytes, pointerBytes, root) ||
        !memory.Read(address + 2 * pointerBytes, &bytes, sizeof bytes)) {
        information.Result = TArgumentRead::Unreadable;
        return information;
    }
    if (bytes > length - nameOffset || bytes > kMostNameBytes)
        return information;  // longer than what it was given, or than any name the system takes
    if (!ReadText(memory, address + nameOffset, bytes, information.Name)) {
        information.Result = TArgumentRead::Unreadable;
        information.Name.clear();
        return information;
    }
    information.RootDirectory = root;
    information.Result = TArgumentRead::Read;
    return information;
}

}  // namespace tamo
