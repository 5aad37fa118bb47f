#pragma once
// The engine's blocking hooks for the Python thread: while a poll waits, other
// Python threads run. Both hooks of one wait run on the same thread; the
// released state is kept in a thread-local slot between them.
namespace LxKit2 {

// Releases the interpreter lock (when this thread holds it) and keeps the
// thread state.
void ReleaseGil();
// Takes the lock back with the kept state; without one it writes
// "Error: GIL state is null." to standard error and leaves the lock alone.
void AcquireGil();

}  // namespace LxKit2
