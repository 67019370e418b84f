// relay_attacker MODE: another process of the same user going after the monitor's relay window, which
// it finds as anyone can (a message-only window of a known class).
//   messages  private message numbers, sent and posted, with values that look like addresses
//   close     WM_CLOSE, SC_CLOSE, WM_DESTROY and WM_NCDESTROY posted and sent, DestroyWindow
// Prints "relay WINDOW sent N posted P" (and for close what DestroyWindow said); exit 3 when there is no
// relay to attack.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

constexpr char kRelayClassName[] = "TamoWatchBrokerRelay";

struct TCounts {
    unsigned long sent = 0, posted = 0;
};

void Send(HWND relay, UINT message, WPARAM wParam, LPARAM lParam, TCounts& counts) {
    DWORD_PTR result = 0;
    ::SendMessageTimeoutA(relay, message, wParam, lParam, SMTO_ABORTIFHUNG, 2000, &result);
    ++counts.sent;
}

void Post(HWND relay, UINT message, WPARAM wParam, LPARAM lParam, TCounts& counts) {
    // The queue holds 10,000 posted messages at most: wait for room rather than lose the attack.
    while (!::PostMessageA(relay, message, wParam, lParam) && ::IsWindow(relay)) ::Sleep(1);
    ++counts.posted;
}

void Messages(HWND relay, TCounts& counts) {
    // Values that a relay following its parameters would read from or write to.
    const LPARAM addresses[] = {0x00401000, 0x00010000, static_cast<LPARAM>(-1),
                                static_cast<LPARAM>(reinterpret_cast<ULONG_PTR>(relay))};
    // Every private number of the relay's neighbourhood, a sample of the rest; each with an address.
    for (UINT message = WM_APP; message < WM_APP + 0x800; ++message)
        Send(relay, message, 1, addresses[message % 4], counts);
    for (UINT message = WM_USER; message < 0xC000; message += 7)
        Send(relay, message, 1, addresses[message % 4], counts);
    // The message that once carried a record's address, with every value, sent and posted.
    for (UINT message = WM_APP; message < WM_APP + 0x10; ++message)
        for (const LPARAM address : addresses) {
            Send(relay, message, static_cast<WPARAM>(address), address, counts);
            Post(relay, message, static_cast<WPARAM>(address), address, counts);
        }
    // A timer message that names a routine to call.
    Post(relay, WM_TIMER, 0x7A0, 0x00401000, counts);
    Send(relay, WM_TIMER, 0x7A0, 0, counts);
}

void Close(HWND relay, TCounts& counts) {
    Post(relay, WM_CLOSE, 0, 0, counts);
    Send(relay, WM_CLOSE, 0, 0, counts);
    Send(relay, WM_SYSCOMMAND, SC_CLOSE, 0, counts);
    Post(relay, WM_SYSCOMMAND, SC_CLOSE, 0, counts);
    Send(relay, WM_DESTROY, 0, 0, counts);
    Send(relay, WM_NCDESTROY, 0, 0, counts);
    // Posted, these reach the relay through whatever loop its thread runs, a box's included.
    Post(relay, WM_DESTROY, 0, 0, counts);
    Post(relay, WM_NCDESTROY, 0, 0, counts);
    const BOOL destroyed = ::DestroyWindow(relay);
    std::printf("DestroyWindow %s\n", destroyed ? "succeeded" : "failed");
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc == 2 ? argv[1] : "";
    if (mode != "messages" && mode != "close") {
        std::fprintf(stderr, "usage: relay_attacker messages|close\n");
        return 2;
    }
    const HWND relay = ::FindWindowExA(HWND_MESSAGE, nullptr, kRelayClassName, nullptr);
    if (!relay) {
        std::printf("no relay\n");
        return 3;
    }
    TCounts counts;
    if (mode == "messages")
        Messages(relay, counts);
    else
        Close(relay, counts);
    std::printf("relay %s sent %lu posted %lu\n", ::IsWindow(relay) ? "alive" : "gone", counts.sent, counts.posted);
    std::fflush(stdout);
    return 0;
}
