// What each level of watching hooks, in a real process: a program given the probe at the objects level
// has its object creation and the monitor's guard hooked and none of its file, registry or process calls;
// one watched in full has them all. Compared byte for byte with this process's own copy of the same
// functions, which has no probe (system modules lie at the same address in every process). No monitor
// is needed: the probe hooks before it connects. Built for x86-64, where it runs on any machine.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tamo/base/Handles.h"
#include "tamo/wire/Injector.h"
#include "tamo/wire/ProbeStart.h"

namespace {

// A program of this folder that waits on its standard input: the session launcher, which reads
// commands until its input ends.
class TIdleChild {
public:
    TIdleChild() {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE read = nullptr, write = nullptr;
        ::CreatePipe(&read, &write, &inherit, 0);
        input_.Reset(write);
        ::SetHandleInformation(write, HANDLE_FLAG_INHERIT, 0);
        const tamo::TUniqueKernelHandle childInput(read);
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = read;
        std::string commandLine =
            "\"" + tamo::probe::FolderOf(tamo::probe::ProbePathBeside(nullptr)) + "session_launcher64.exe\"";
        PROCESS_INFORMATION info{};
        if (::CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                             &info)) {
            process_.Reset(info.hProcess);
            ::CloseHandle(info.hThread);
        }
    }
    ~TIdleChild() {
        input_.Reset();  // its input ends: it ends
        if (process_ && ::WaitForSingleObject(process_.Get(), 10000) != WAIT_OBJECT_0)
            ::TerminateProcess(process_.Get(), 1);
    }
    HANDLE Process() const { return process_.Get(); }

private:
    tamo::TUniqueKernelHandle process_;
    tamo::TUniqueKernelHandle input_;
};

// Whether the child's first bytes of `module`!`function` differ from this process's. (An entry that only
// jumps on is hooked where it jumps to: only functions whose entry is their own are asked about.)
::testing::AssertionResult Hooked(HANDLE child, const char* module, const char* function) {
    const HMODULE own = ::LoadLibraryA(module);
    const auto* code = own ? reinterpret_cast<const unsigned char*>(::GetProcAddress(own, function)) : nullptr;
    if (!code)
        return ::testing::AssertionFailure() << module << "!" << function << " not found here";
    unsigned char theirs[16] = {};
    SIZE_T read = 0;
    if (!::ReadProcessMemory(child, code, theirs, sizeof theirs, &read) || read != sizeof theirs)
        return ::testing::AssertionFailure() << module << "!" << function << " cannot be read there";
    if (std::memcmp(theirs, code, sizeof theirs) == 0)
        return ::testing::AssertionFailure() << module << "!" << function << " is as it is here";
    return ::testing::AssertionSuccess() << module << "!" << function << " is patched there";
}

TEST(WatchLevel, EachLevelHooksWhatItSays) {
    const struct {
        const char* name;
        std::uint32_t flags;
        bool files;  // file, registry and process calls hooked
    } levels[] = {
        {"objects", tamo::probe::kAttached | tamo::probe::kObjectsOnly, false},
        {"full", tamo::probe::kAttached, true},
    };
    for (const auto& level : levels) {
        SCOPED_TRACE(level.name);
        TIdleChild child;
        ASSERT_TRUE(child.Process());
        DWORD startResult = 0;
        std::string error;
        ASSERT_TRUE(tamo::probe::LoadProbe(child.Process(), tamo::probe::ProbePathBeside(nullptr), level.flags, 0,
                                           startResult, error))
            << error;
        EXPECT_TRUE(tamo::probe::GuardInFull(startResult)) << std::hex << startResult;
        // What both levels watch: object creation, the monitor's windows, the starts of programs.
        for (const auto& [module, function] :
             {std::pair{"combase.dll", "CoCreateInstance"}, std::pair{"combase.dll", "CoGetClassObject"},
              std::pair{"user32.dll", "PostMessageA"}, std::pair{"user32.dll", "SendMessageA"},
              std::pair{"ntdll.dll", "NtCreateUserProcess"}})
            EXPECT_TRUE(Hooked(child.Process(), module, function));
        for (const auto& [module, function] :
             {std::pair{"ntdll.dll", "NtCreateFile"}, std::pair{"ntdll.dll", "NtOpenFile"},
              std::pair{"ntdll.dll", "NtOpenKeyEx"}, std::pair{"ntdll.dll", "NtSetValueKey"},
              std::pair{"ntdll.dll", "NtOpenProcess"}, std::pair{"kernelbase.dll", "CreateProcessInternalW"}}) {
            const ::testing::AssertionResult hooked = Hooked(child.Process(), module, function);
            EXPECT_EQ(static_cast<bool>(hooked), level.files) << hooked.message();
        }
    }
}

}  // namespace
