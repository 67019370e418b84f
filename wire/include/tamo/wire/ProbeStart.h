#pragma once
// What the injector hands the probe in the watched process: written into that process's memory, read
// once by TamoProbeStart.
#include <windows.h>

#include <cstdint>

namespace tamo::probe {

// Refuse every action when no monitor answers, instead of letting it go on.
constexpr std::uint32_t kDenyUnwatched = 0x1;
// Follow the program only: hook what starts programs, report nothing, and pass the probe on to each
// child while the session's monitor runs (in full to a child that the `Watch` setting names).
constexpr std::uint32_t kFollowOnly = 0x2;
// Given to a program that was already running: its standard error is not the probe's to write to.
constexpr std::uint32_t kAttached = 0x4;
// How a new program came to be watched, for its record in the journal (bits 3 to 5): started by
// tamorun, by a following probe because `Watch` names it, or by a watched program.
constexpr std::uint32_t kHowMask = 0x38;
constexpr std::uint32_t kByTamorun = 0x08;
constexpr std::uint32_t kByWatchEntry = 0x10;
constexpr std::uint32_t kByWatchedParent = 0x18;
// Watch its object creations and guard the monitor's windows, nothing else of its own (the `Watch`
// entry's objects level); its children are passed on as a following probe passes them.
constexpr std::uint32_t kObjectsOnly = 0x40;
// What a program passes on to its children: neither how it came to be watched nor how much.
constexpr std::uint32_t kNotPassedOn = kFollowOnly | kAttached | kHowMask | kObjectsOnly;

// What the probe does in its process, in its exported TamoProbeState, for `tamorun --status`.
enum class TProbeState : LONG { None = 0, Followed = 1, Watched = 2 };
constexpr char kProbeStateExport[] = "TamoProbeState";

struct TProbeStartBlock {
    std::uint32_t Size;  // sizeof(TProbeStartBlock), a check that both sides agree
    std::uint32_t Flags;
    std::uint32_t RunSection;  // a TRunRecord section valid in the watched process; 0 for none
    char ProbePath[MAX_PATH];  // for LoadLibraryA, and for the children that the process starts
};

// What the probes of a program that tamorun started tell that tamorun: a section of tamorun's, handed
// on to every watched descendant, that the probes write and tamorun reads. The same layout for both
// machines.
constexpr std::uint32_t kRunRecordNamesBytes = 4096;
struct TRunRecord {
    volatile LONG Unwatched;   // 1 once an event found no monitor to answer it
    volatile LONG Refused;     // object creations that the monitor refused
    volatile LONG NamesBytes;  // of Names taken, even beyond its end
    // The refused objects' class identifiers, each ended by a NUL, as far as they fit.
    char Names[kRunRecordNamesBytes];
};

// The result of TamoProbeStart, the exit code of its thread: 0, or these bits with the number of
// functions left unhooked in the low 16 bits. A program with any function left unhooked is not run:
// its guard is not whole.
constexpr DWORD kStartBadBlock = 0x10000;
constexpr DWORD kStartNoGuard = 0x20000;
// Not errors: the program imports TAMO1.DLL, so it may become the monitor (it is watched until it
// holds the monitor's claim, and not after); or the probe runs there already (a watched program that
// starts a child and then loads the probe into it itself, as tamorun does).
constexpr DWORD kStartMonitorCandidate = 0x40000;
constexpr DWORD kStartAlreadyWatched = 0x80000;

// The program may run with this start result.
constexpr bool GuardInFull(DWORD startResult) {
    return (startResult & 0xFFFF) == 0 && (startResult & (kStartBadBlock | kStartNoGuard)) == 0;
}

// The export that the injector calls after LoadLibraryA, as a thread start routine; also what a new
// process's image imports from the probe when the probe is made its first import.
constexpr char kProbeStartExport[] = "TamoProbeStart";

// What the starter of a new process writes beside the import table that it gives the process's image,
// in one allocation that the table points into: the probe, loaded by the system's loader as the first
// import, finds it there from its DllMain and starts at once, before any other module's start-up code
// and before the image's own TLS callbacks.
constexpr std::uint32_t kProbeImportMagic = 0x504D4954;  // "TIMP"

struct TProbeImportBlock {
    std::uint32_t Magic;
    std::uint32_t Size;  // sizeof(TProbeImportBlock)
    TProbeStartBlock Start;
    std::uint32_t ReplySection;    // a section of the starter's, valid in the process, for the start result; 0: none
    std::uint32_t ReplyEvent;      // set once the result is there
    IMAGE_DATA_DIRECTORY Imports;  // the image's own import table, put back once the probe is loaded
    IMAGE_DATA_DIRECTORY BoundImports;  // and its bound imports, left out meanwhile
};

// The start of the reply section: the probe's start result, valid once the reply event is set.
struct TProbeStartReport {
    std::uint32_t Result;
};

}  // namespace tamo::probe
