#pragma once
// The interpreter's side of interrupted waits (accounts/wait_interrupt.h):
// the check that every wait runs, and the translation of WaitInterrupted
// back into the exception the signal handler raised (KeyboardInterrupt for
// Ctrl-C).

namespace LxKit2 {

// Installs the check and the exception translator; once, at registration.
void InstallInterruptChecks();

}  // namespace LxKit2
