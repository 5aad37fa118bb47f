/*
 * Keeps one process-wide SIGINT handler whose only state is an atomic pointer to the current web
 * GUI's running flag. The handler clears that flag on the first interrupt and forwards later ones,
 * or any that arrive with no flag set, to the action saved at the first install; later installs
 * only swap the flag.
 */
#include "gui/web_gui_sigint.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace LxKit2 {
namespace {

std::atomic<std::atomic<bool>*> g_running{nullptr};
std::atomic<bool> g_serving_report{false};
struct sigaction g_previous {};
bool g_installed = false;
std::mutex g_install_mutex;  // installs and removals, never taken in the handler

constexpr char kFirstInterruptNote[] =
    "\n收到 Ctrl+C: 网页界面将在回测结束后不再等待; 再按一次 Ctrl+C 中断策略.\n";

void ChainToPrevious(int signal_number) {
  if (g_previous.sa_handler == SIG_IGN) return;
  // Restores the default action and re-raises, so the signal then gets the default SIGINT
  // behaviour.
  if (g_previous.sa_handler == SIG_DFL) {
    sigaction(SIGINT, &g_previous, nullptr);
    raise(signal_number);
    return;
  }
  if ((g_previous.sa_flags & SA_SIGINFO) != 0) {
    g_previous.sa_sigaction(signal_number, nullptr, nullptr);
  } else {
    g_previous.sa_handler(signal_number);
  }
}

void HandleSigint(int signal_number) {
  const int saved_errno = errno;
  std::atomic<bool>* running = g_running.load();
  // exchange returns true only while the flag was still set, so the second Ctrl+C finds it false
  // and chains.
  if (running != nullptr && running->exchange(false)) {
    if (!g_serving_report.load()) {
      [[maybe_unused]] const auto written = write(STDERR_FILENO, kFirstInterruptNote, sizeof(kFirstInterruptNote) - 1);
    }
  } else {
    ChainToPrevious(signal_number);
  }
  errno = saved_errno;
}

}  // namespace

void InstallSigintHandler(std::atomic<bool>* running) {
  std::lock_guard lock(g_install_mutex);
  g_running.store(running);
  if (g_installed) return;
  struct sigaction action {};
  action.sa_handler = HandleSigint;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  if (sigaction(SIGINT, &action, &g_previous) == 0) g_installed = true;
}

void RemoveSigintHandler(std::atomic<bool>* running) {
  std::lock_guard lock(g_install_mutex);
  // A web GUI removing after a newer one installed leaves the newer flag and handler in place.
  if (g_running.load() != running) return;
  if (g_installed) sigaction(SIGINT, &g_previous, nullptr);
  g_installed = false;
  g_running.store(nullptr);
}

void SetSigintServingReport(bool serving) { g_serving_report.store(serving); }

}  // namespace LxKit2
