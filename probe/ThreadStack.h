#pragma once
// The calling thread's stack below the caller, given back: for a thread that the probe is started by
// and that ends right after.
namespace tamo::probe {

// Gives the system back the pages of the calling thread's stack that lie well below the caller's frame
// (they stay committed; touched again, they read as zeros). Wine writes zeros over about 1 MB of every
// new thread's stack before the thread runs, and frees an ended thread's stack only once the next
// thread of the process ends: a program that has never ended a thread would otherwise keep the whole
// stack of the thread that started the probe in its private memory. On Windows the stack goes with
// its thread, and what is given back here is only what the start itself wrote.
void ReleaseStackBelowCaller();

}  // namespace tamo::probe
