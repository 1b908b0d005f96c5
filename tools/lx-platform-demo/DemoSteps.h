// The demo's steps; each prints what it did and answers whether it worked.
#ifndef LX_PLATFORM_DEMO_STEPS_H
#define LX_PLATFORM_DEMO_STEPS_H

#include <string>

namespace demo {

// LUMORANDIX_ROOT when set and non-empty; otherwise a fresh temporary folder,
// which then becomes LUMORANDIX_ROOT for the other steps. Empty on failure.
std::string ChooseProductRoot();

bool WriteAndReadSettings();
bool WriteAndShowLogLine();
bool EncipherAndDecipher();

}  // namespace demo

#endif  // LX_PLATFORM_DEMO_STEPS_H
