#include "MonitorSection.h"

#include "tamo/base/ErrorText.h"

namespace tamo {

TSectionView CreateMonitorSection(const std::string& name, std::size_t bytes, SECURITY_ATTRIBUTES* security,
                                  std::string& error, bool& taken) {
    TSectionView made;
    made.Section.Reset(::CreateFileMappingA(INVALID_HANDLE_VALUE, security, PAGE_READWRITE, 0,
                                            static_cast<DWORD>(bytes), name.c_str()));
    if (!made.Section) {
        const DWORD code = ::GetLastError();
        taken = code == ERROR_INVALID_HANDLE || code == ERROR_ACCESS_DENIED;
        error = "cannot create " + name + ": " + Win32ErrorText(code);
        return {};
    }
    // Only a monitor makes it, and there is one monitor per user and session.
    if (::GetLastError() == ERROR_ALREADY_EXISTS) {
        taken = true;
        error = "another program holds " + name;
        return {};
    }
    made.View = TMappedView(::MapViewOfFile(made.Section.Get(), FILE_MAP_WRITE, 0, 0, 0));
    if (!made.View) {
        error = "cannot map " + name + ": " + Win32ErrorText(::GetLastError());
        return {};
    }
    return made;
}

TSectionView OpenMonitorSection(const std::string& name, std::size_t bytes) {
    TSectionView opened;
    opened.Section.Reset(::OpenFileMappingA(FILE_MAP_READ, FALSE, name.c_str()));
    if (opened.Section)
        opened.View = TMappedView(::MapViewOfFile(opened.Section.Get(), FILE_MAP_READ, 0, 0, bytes));
    return opened;
}

}  // namespace tamo
