#pragma once
// Helpers for the broker's tests: pumping the test window's messages with a bound, raw pipe clients
// that can send what a well-behaved client never would, and running tamosend.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tamo/EventRecord.h"
#include "tamo/base/ErrorText.h"
#include "tamo/base/Handles.h"
#include "tamo/wire/BrokerClient.h"
#include "tamo/wire/BrokerPipeName.h"

namespace tamo::testing {

constexpr DWORD kBoundMs = 10000;  // every wait in these tests ends by then

// Dispatches this thread's messages until `done` holds or `timeoutMs` has passed.
::testing::AssertionResult PumpUntil(const std::function<bool()>& done, DWORD timeoutMs = kBoundMs);
// Waits, without dispatching anything, until a message sent from another thread waits for this
// thread: a broker thread is inside its send.
::testing::AssertionResult WaitForIncomingSend(DWORD timeoutMs = kBoundMs);

TEventRecord Record(std::uint32_t word, const std::string& subject = "S", const std::string& context = "C",
                    const std::string& target = "T");
std::vector<unsigned char> BytesOf(const TEventRecord& record);

std::string PipeName();
// Opens the broker's pipe as a bare client in message mode; no user check, no framing.
tamo::TUniqueKernelHandle OpenRawClient(DWORD timeoutMs = kBoundMs);
bool WriteMessage(HANDLE pipe, const void* data, DWORD size);
// Reads one message; false when the pipe broke (or timed out, with `timedOut`).
bool ReadMessage(HANDLE pipe, std::vector<unsigned char>& out, DWORD timeoutMs = kBoundMs);

// The pipe's other end has gone: closed (109) or disconnected by the server (233).
::testing::AssertionResult IsDisconnected(DWORD error);

// Threads still running in this process (or in another one).
int ThreadCount(DWORD processId = ::GetCurrentProcessId());
// Handles open in this process or another (GetProcessHandleCount says 0 under Wine 8; the system's
// handle list works); -1 when it cannot be told.
int HandleCount(DWORD processId = ::GetCurrentProcessId());

struct TProcessResult {
    DWORD ExitCode = 0;
    std::string Out;
    std::string Err;
};

// A program of the test folder started with its standard output and error going to files of its own;
// ended (if still running) and its files removed at the end of the scope.
class TChildProgram {
public:
    TChildProgram() = default;
    ~TChildProgram();
    TChildProgram(const TChildProgram&) = delete;
    TChildProgram& operator=(const TChildProgram&) = delete;

    // `exe` is a file name in the test program's folder, or a full path; `input` goes to its standard input.
    ::testing::AssertionResult Start(const std::string& exe, const std::vector<std::string>& args,
                                     const std::string& input = {});
    HANDLE Process() const { return process_.Get(); }
    bool Ended() const { return process_ && ::WaitForSingleObject(process_.Get(), 0) == WAIT_OBJECT_0; }
    // Collects the exit code and both outputs (CR LF turned into LF) once it has ended.
    TProcessResult Result() const;

private:
    tamo::TUniqueKernelHandle process_;
    std::string in_, out_, err_;
};

// Runs tamosend with `args` (and `input` on its standard input), dispatching this thread's messages
// until it has ended.
::testing::AssertionResult RunTamoSend(const std::vector<std::string>& args, TProcessResult& result,
                                       const std::string& input = {});

}  // namespace tamo::testing
