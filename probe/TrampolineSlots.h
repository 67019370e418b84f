#pragma once
// Executable memory for the hook engines' trampolines, shared by both machines' engines.
#include <cstddef>
#include <cstdint>

namespace tamo::probe {

constexpr std::size_t kTrampolineSlotSize = 32;

// A slot of kTrampolineSlotSize bytes, never freed; null when no memory could be had. Only the thread
// that installs the hooks calls it.
std::uint8_t* TakeTrampolineSlot();

}  // namespace tamo::probe
