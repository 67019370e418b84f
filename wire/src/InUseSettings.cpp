#include "tamo/wire/InUseSettings.h"

#include <cstring>

#include "tamo/base/ErrorText.h"
#include "tamo/base/Security.h"
#include "tamo/wire/BrokerPipeName.h"

namespace tamo {

std::optional<std::string> InUseSettingsName(std::string& error) {
    const std::optional<std::string> pipe = BrokerPipeName(error);
    if (!pipe)
        return std::nullopt;
    return "Local\\" + pipe->substr(pipe->find_last_of('\\') + 1) + "-settings";
}

std::optional<TInUseSettings> ReadInUseSettings() {
    std::string error;
    const std::optional<std::string> name = InUseSettingsName(error);
    if (!name)
        return std::nullopt;
    const TUniqueKernelHandle section(::OpenFileMappingA(FILE_MAP_READ, FALSE, name->c_str()));
    if (!section)
        return std::nullopt;
    const TMappedView view(::MapViewOfFile(section.Get(), FILE_MAP_READ, 0, 0, sizeof(TInUseSettingsLayout)));
    if (!view)
        return std::nullopt;
    const auto* layout = static_cast<const TInUseSettingsLayout*>(view.Get());
    const std::uint32_t bytes = layout->TextBytes;
    ::MemoryBarrier();
    if (bytes == 0 || bytes > kInUseSettingsBytes)
        return std::nullopt;
    return TInUseSettings{layout->MonitorId, std::string(layout->Text, bytes)};
}

std::optional<TInUseSettingsPublisher> TInUseSettingsPublisher::Create(const std::string& text, std::string& error) {
    const std::optional<std::string> name = InUseSettingsName(error);
    TOwnerOnlySecurity security;
    if (!name || !security.Make(error))
        return std::nullopt;
    if (text.empty() || text.size() > kInUseSettingsBytes) {
        error = "the settings in use do not fit " + std::to_string(kInUseSettingsBytes) + " bytes";
        return std::nullopt;
    }
    TInUseSettingsPublisher publisher;
    publisher.section_.Reset(::CreateFileMappingA(INVALID_HANDLE_VALUE, security.Attributes(), PAGE_READWRITE, 0,
                                                  sizeof(TInUseSettingsLayout), name->c_str()));
    if (!publisher.section_) {
        error = "cannot create " + *name + ": " + Win32ErrorText(::GetLastError());
        return std::nullopt;
    }
    // One monitor per user and session, which holds the claim: one found already there is another
    // program's, and is not written to.
    if (::GetLastError() == ERROR_ALREADY_EXISTS) {
        error = "another program holds " + *name;
        return std::nullopt;
    }
    publisher.view_ = TMappedView(::MapViewOfFile(publisher.section_.Get(), FILE_MAP_WRITE, 0, 0, 0));
    if (!publisher.view_) {
        error = "cannot map " + *name + ": " + Win32ErrorText(::GetLastError());
        return std::nullopt;
    }
    auto* layout = static_cast<TInUseSettingsLayout*>(publisher.view_.Get());
    std::memcpy(layout->Text, text.data(), text.size());
    layout->MonitorId = ::GetCurrentProcessId();
    ::MemoryBarrier();
    layout->TextBytes = static_cast<std::uint32_t>(text.size());  // last: never seen half written
    return publisher;
}

}  // namespace tamo
