// How the end-to-end tests run programs: with the shared child holder, set
// up so a service is asked to stop (SIGTERM) and given time to write out
// what it holds before it is killed, an empty value in the environment
// changes removes the variable (an unset proxy is not an empty proxy), and
// a child killed by a signal ends with 128 + the signal, as a shell says.
#ifndef LXFB_E2E_PROCESS_H
#define LXFB_E2E_PROCESS_H

#include "ChildProcess.h"

#include <chrono>

namespace lxfb_e2e {

using lxtest::ChildOptions;
using lxtest::ChildProcess;
using lxtest::Clock;
using lxtest::OutputLine;
using lxtest::ProcessResult;
using lxtest::RunProcess;
using lxtest::Stream;
using std::chrono::milliseconds;

inline ChildOptions e2eChild(const ChildOptions::Env& env = {}) {
    ChildOptions options;
    options.env = env;
    options.empty_value = ChildOptions::EmptyValue::kUnset;
    options.stop = ChildOptions::Stop::kTerminateThenKill;
    options.grace = milliseconds(15000);
    options.signal_status = ChildOptions::SignalStatus::kOneTwentyEight;
    return options;
}

}  // namespace lxfb_e2e

#endif  // LXFB_E2E_PROCESS_H
