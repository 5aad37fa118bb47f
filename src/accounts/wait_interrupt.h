#pragma once
// Every wait of the module polls the engine on the strategy's thread, often
// for long stretches without returning to the interpreter. Each pass asks the
// host whether the user interrupted the program (Ctrl-C); the host's check
// throws WaitInterrupted, which unwinds the wait and every caller up to the
// binding, where the host turns it back into the interpreter's exception.
//
// WaitInterrupted is deliberately no std::exception: handlers that turn
// failures into error texts must not swallow an interrupt.

namespace LxKit2 {

struct WaitInterrupted {};

// Called once per pass of every wait; throws WaitInterrupted to end it.
using InterruptCheck = void (*)();

// Installed once by the host (the Python binding); none in C++ tests.
void SetInterruptCheck(InterruptCheck check);

// Runs the installed check, if any.
void CheckInterrupt();

}  // namespace LxKit2
