#pragma once
// Binds each window of a class of ours to its object, through one window procedure shared by every
// such class (TWindowBinding<T>::Procedure). The object is bound at WM_NCCREATE and looked up by the
// window's handle in a table of this process's own; it is unbound after WM_NCDESTROY. Nothing is
// read from the window: GWLP_USERDATA and the window's extra bytes can be written by any process on
// the desktop (SetWindowLongPtr), so a pointer kept there would be the attacker's to choose.
#include <windows.h>

namespace tamo {
namespace binding {

// `tag` names the class of the object, so that a lookup never gives an object of another type.
bool Bind(HWND window, void* object, const void* tag) noexcept;  // false when out of memory
void* Find(HWND window, const void* tag) noexcept;
void Unbind(HWND window) noexcept;

}  // namespace binding

// T provides:
//   static T* ObjectOfCreate(const CREATESTRUCTA& create);  the object for a new window, or null to refuse it
//   void Attach(HWND window);                                the window is now the object's
//   LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);  lets no exception out
//   void Detach();  after the window's last message (or when it was refused); may delete the object
template <typename T>
class TWindowBinding {
public:
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        // The system sends a window's creation and destruction messages on its own thread; the same
        // message sent from another thread is forged and would bind or unbind the object.
        if (IsLifecycleMessage(message) && ::InSendMessage())
            return 0;
        T* object = ObjectOf(window);
        if (object == nullptr) {
            // Before WM_NCCREATE (WM_GETMINMAXINFO comes first) and after the object let the window go.
            if (message != WM_NCCREATE)
                return ::DefWindowProcA(window, message, wParam, lParam);
            object = T::ObjectOfCreate(*reinterpret_cast<const CREATESTRUCTA*>(lParam));
            if (object == nullptr)
                return FALSE;
            if (!binding::Bind(window, object, &tag_)) {
                object->Detach();
                return FALSE;
            }
            object->Attach(window);
        }
        const LRESULT result = object->WindowProc(message, wParam, lParam);
        if (message == WM_NCDESTROY) {
            binding::Unbind(window);
            object->Detach();
        }
        return result;
    }

    // The object of a window of this class, created in this process; null for any other window.
    static T* ObjectOf(HWND window) { return static_cast<T*>(binding::Find(window, &tag_)); }
    // From here on the window's messages go to the default procedure.
    static void Unbind(HWND window) { binding::Unbind(window); }

    // Never posted, never sent from another thread by the system.
    static constexpr bool IsLifecycleMessage(UINT message) {
        return message == WM_NCCREATE || message == WM_CREATE || message == WM_DESTROY || message == WM_NCDESTROY;
    }

private:
    static inline const char tag_ = 0;
};

}  // namespace tamo
