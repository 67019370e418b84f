#include "tamo/ProcessParameters.h"

#include <vector>

namespace tamo {
namespace {

constexpr TParametersLayout kX86 = {4, 0x10, 0x24, 0x40, 8, 4};
constexpr TParametersLayout kX64 = {8, 0x20, 0x38, 0x70, 16, 8};

bool ReadPointer(const TParametersLayout& layout, std::uint64_t address, const TReadProcessBytes& read,
                 std::uint64_t& value) {
    unsigned char bytes[8] = {};
    if (!read(address, bytes, layout.PointerSize))
        return false;
    value = 0;
    for (std::uint32_t i = layout.PointerSize; i-- > 0;) value = value << 8 | bytes[i];  // little-endian
    return true;
}

bool ReadString(const TParametersLayout& layout, std::uint64_t address, const TReadProcessBytes& read,
                std::u16string& text) {
    unsigned char head[4] = {};
    std::uint64_t buffer = 0;
    if (!read(address, head, sizeof head) || !ReadPointer(layout, address + layout.BufferOffset, read, buffer))
        return false;
    const std::size_t length = head[0] | head[1] << 8;
    const std::size_t room = head[2] | head[3] << 8;
    if (length % 2 != 0 || length > room || (length > 0 && buffer == 0))
        return false;
    std::u16string result(length / 2, u'\0');
    if (length > 0) {
        std::vector<unsigned char> bytes(length);
        if (!read(buffer, bytes.data(), length))
            return false;
        for (std::size_t i = 0; i < result.size(); ++i)
            result[i] = static_cast<char16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    }
    text = std::move(result);
    return true;
}

}  // namespace

const TParametersLayout* ParametersLayoutOf(TMachine machine) {
    switch (machine) {
        case TMachine::X86: return &kX86;
        case TMachine::X64: return &kX64;
        case TMachine::Other: break;
    }
    return nullptr;
}

bool ReadProcessParameters(const TParametersLayout& layout, std::uint64_t peb, const TReadProcessBytes& read,
                           TProcessParameters& parameters) {
    std::uint64_t address = 0;
    if (peb == 0 || !ReadPointer(layout, peb + layout.PebParameters, read, address) || address == 0)
        return false;
    parameters.CommandLineRead = ReadString(layout, address + layout.CommandLine, read, parameters.CommandLine);
    parameters.FolderRead = ReadString(layout, address + layout.CurrentDirectory, read, parameters.Folder);
    return true;
}

}  // namespace tamo
