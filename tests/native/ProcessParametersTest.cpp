// A process's command line and folder read from its memory: the layouts Windows gives each machine,
// walked over a process's memory made here.
#include <gtest/gtest.h>

#include <map>

#include "tamo/ProcessParameters.h"

namespace tamo {
namespace {

// Bytes at addresses; a read of any byte not set fails, as one of memory not committed does.
struct TFakeMemory {
    std::map<std::uint64_t, unsigned char> Bytes;
    void Put(std::uint64_t address, std::uint64_t value, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i)
            Bytes[address + i] = i < 8 ? static_cast<unsigned char>(value >> (8 * i)) : 0;
    }
    void PutText(std::uint64_t address, const std::u16string& text) {
        for (std::size_t i = 0; i < text.size(); ++i) Put(address + 2 * i, text[i], 2);
    }
    // A UNICODE_STRING as `layout` has it.
    void PutString(const TParametersLayout& layout, std::uint64_t at, std::uint16_t length, std::uint16_t room,
                   std::uint64_t buffer) {
        Put(at, length, 2);
        Put(at + 2, room, 2);
        Put(at + 4, 0, layout.StringSize - 4);
        Put(at + layout.BufferOffset, buffer, layout.PointerSize);
    }
    TReadProcessBytes Reader() const {
        return [this](std::uint64_t address, void* into, std::size_t size) {
            auto* out = static_cast<unsigned char*>(into);
            for (std::size_t i = 0; i < size; ++i) {
                const auto found = Bytes.find(address + i);
                if (found == Bytes.end())
                    return false;
                out[i] = found->second;
            }
            return true;
        };
    }
};

TEST(ProcessParametersTest, LayoutsAreWindowsOwn) {
    // PEB.ProcessParameters; RTL_USER_PROCESS_PARAMETERS.CurrentDirectory.DosPath and .CommandLine;
    // UNICODE_STRING's size and Buffer, as winternl.h and the WoW64 PEB64 give them.
    const struct {
        TMachine Machine;
        TParametersLayout Expected;
    } cases[] = {
        {TMachine::X86, {4, 0x10, 0x24, 0x40, 8, 4}},
        {TMachine::X64, {8, 0x20, 0x38, 0x70, 16, 8}},
    };
    for (const auto& c : cases) {
        const TParametersLayout* layout = ParametersLayoutOf(c.Machine);
        ASSERT_TRUE(layout);
        EXPECT_EQ(layout->PointerSize, c.Expected.PointerSize);
        EXPECT_EQ(layout->PebParameters, c.Expected.PebParameters);
        EXPECT_EQ(layout->CurrentDirectory, c.Expected.CurrentDirectory);
        EXPECT_EQ(layout->CommandLine, c.Expected.CommandLine);
        EXPECT_EQ(layout->StringSize, c.Expected.StringSize);
        EXPECT_EQ(layout->BufferOffset, c.Expected.BufferOffset);
    }
    EXPECT_FALSE(ParametersLayoutOf(TMachine::Other));
}

TEST(ProcessParametersTest, ReadsTheCommandLineAndFolderOfEitherMachine) {
    const std::u16string commandLine = u"cscript //nologo \"C:\\a b\\x.vbs\" \u00e9";
    const std::u16string folder = u"C:\\a b\\";
    for (const TMachine machine : {TMachine::X86, TMachine::X64}) {
        SCOPED_TRACE(machine == TMachine::X86 ? "x86" : "x64");
        const TParametersLayout& layout = *ParametersLayoutOf(machine);
        // A 64-bit process's memory lies beyond 4 GB: the high half of each address must be kept.
        const std::uint64_t base = machine == TMachine::X64 ? 0x7FF612340000ULL : 0x7FFD0000ULL;
        const std::uint64_t peb = base, parameters = base + 0x1000, text = base + 0x2000, folderText = base + 0x3000;
        TFakeMemory memory;
        memory.Put(peb + layout.PebParameters, parameters, layout.PointerSize);
        memory.PutString(layout, parameters + layout.CommandLine, static_cast<std::uint16_t>(commandLine.size() * 2),
                         static_cast<std::uint16_t>(commandLine.size() * 2 + 2), text);
        memory.PutText(text, commandLine);
        memory.PutString(layout, parameters + layout.CurrentDirectory, static_cast<std::uint16_t>(folder.size() * 2),
                         520, folderText);
        memory.PutText(folderText, folder);
        TProcessParameters read;
        ASSERT_TRUE(ReadProcessParameters(layout, peb, memory.Reader(), read));
        EXPECT_TRUE(read.CommandLineRead);
        EXPECT_TRUE(read.CommandLine == commandLine);
        EXPECT_TRUE(read.FolderRead);
        EXPECT_TRUE(read.Folder == folder);

        // What a string may not be: each is left unread, the other still read.
        const struct {
            const char* Name;
            std::uint16_t Length;
            std::uint16_t Room;
            std::uint64_t Buffer;
        } bad[] = {
            {"odd length", 7, 20, text},
            {"longer than its room", 40, 20, text},
            {"text not in memory", 8, 20, base + 0x9000},
            {"no buffer", 8, 20, 0},
        };
        for (const auto& b : bad) {
            SCOPED_TRACE(b.Name);
            TFakeMemory broken = memory;
            broken.PutString(layout, parameters + layout.CommandLine, b.Length, b.Room, b.Buffer);
            TProcessParameters partial;
            ASSERT_TRUE(ReadProcessParameters(layout, peb, broken.Reader(), partial));
            EXPECT_FALSE(partial.CommandLineRead);
            EXPECT_TRUE(partial.Folder == folder);
        }
        TFakeMemory empty = memory;
        empty.PutString(layout, parameters + layout.CommandLine, 0, 0, 0);
        TProcessParameters none;
        ASSERT_TRUE(ReadProcessParameters(layout, peb, empty.Reader(), none));
        EXPECT_TRUE(none.CommandLineRead && none.CommandLine.empty());

        TFakeMemory noParameters = memory;
        noParameters.Put(peb + layout.PebParameters, 0, layout.PointerSize);
        TProcessParameters nothing;
        EXPECT_FALSE(ReadProcessParameters(layout, peb, noParameters.Reader(), nothing));
        EXPECT_FALSE(ReadProcessParameters(layout, 0, memory.Reader(), nothing));
        EXPECT_FALSE(ReadProcessParameters(layout, peb + 0x100, memory.Reader(), nothing));
    }
}

}  // namespace
}  // namespace tamo
