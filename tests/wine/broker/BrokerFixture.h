#pragma once
// A test window with the monitor installed on it, uninstalled at the end.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "BrokerTestSupport.h"
#include "TAMO1.h"
#include "TestWindow.h"

namespace tamo::testing {

class BrokerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(Window.Handle(), nullptr);
        ASSERT_EQ(TamoInstall(Window.Handle(), 0), 1);
        Installed = true;
    }
    void TearDown() override {
        if (Installed) {
            EXPECT_EQ(TamoUninstall(), 1);
        }
    }
    void Uninstall() {
        ASSERT_EQ(TamoUninstall(), 1);
        Installed = false;
    }

    TTestWindow Window;
    bool Installed = false;
};

// Ends the test program when a wait that must end does not: a deadlock shows as a failure with a
// message, not as a hung run.
class TWatchdog {
public:
    TWatchdog(DWORD timeoutMs, const char* what)
        : thread_([this, timeoutMs, what] {
              if (::WaitForSingleObject(done_.Get(), timeoutMs) == WAIT_TIMEOUT) {
                  std::fprintf(stderr, "deadlock: %s did not finish within %lu ms\n", what, timeoutMs);
                  std::fflush(stderr);
                  ::ExitProcess(3);
              }
          }) {}
    ~TWatchdog() {
        ::SetEvent(done_.Get());
        thread_.join();
    }
    TWatchdog(const TWatchdog&) = delete;
    TWatchdog& operator=(const TWatchdog&) = delete;

private:
    tamo::TUniqueKernelHandle done_{::CreateEventA(nullptr, TRUE, FALSE, nullptr)};
    std::thread thread_;
};

}  // namespace tamo::testing
