#pragma once
// Watching the user's session, as a whole: where each part is, in the order a decision is made.
//
// - The `Watch` setting names the programs and their levels (full, objects, follow); its rules, what
//   a running program and what a new child gets, are tamo/WatchList.h (WatchLevelOf, ChildWatchFor),
//   and base's tamo/base/Settings.h reads it (ReadWatchSetting).
// - The monitor (TSessionWatch in TAMO1.DLL's SessionWatch.h) publishes the session's record with that
//   list (SessionRecord.h, TSessionPublisher), then attaches the running programs: AttachSession below
//   picks for each the probe in full, objects only or following (SessionAttach.cpp), and hands the
//   other machine's processes to that machine's tamorun (RunSessionHelper).
// - A new program is given the probe before it runs by WatchProcess (WatchProcess.h), through the
//   injector (Injector.h) and with the start block that says how much it watches (ProbeStart.h).
// - A following probe asks the record, when its program starts a child, whether and how much to pass
//   itself on (the probe's ProcessHooks.cpp, ChildWatchOf, with ReadSessionRecord below).
// - `tamorun --status` lists the session's programs the same way (SessionStatus).
#include "tamo/WatchList.h"
#include "tamo/wire/Injector.h"
#include "tamo/wire/ProbeStart.h"
#include "tamo/wire/SessionAttach.h"
#include "tamo/wire/SessionRecord.h"
#include "tamo/wire/WatchProcess.h"
