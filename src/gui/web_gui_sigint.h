#pragma once
// Ctrl+C while a web GUI runs. The first one only tells the web GUI to stop
// serving (a finished backtest's final wait then ends, an earlier one lets
// that wait end at once); a second one goes to the handler that was there
// before, so the interpreter raises KeyboardInterrupt as usual and a live
// strategy can still be stopped from the terminal. The handler only writes a
// flag and a short note: nothing else is safe inside a signal handler.
#include <atomic>

namespace LxKit2 {

// Installs the handler for `running`, replacing the flag of an earlier web
// GUI; the handler found at the first install is kept to be restored.
void InstallSigintHandler(std::atomic<bool>* running);
// Restores the kept handler when `running` is the current flag.
void RemoveSigintHandler(std::atomic<bool>* running);
// While set, the first Ctrl+C writes no note (the final wait is its purpose).
void SetSigintServingReport(bool serving);

}  // namespace LxKit2
