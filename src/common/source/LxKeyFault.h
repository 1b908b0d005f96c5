// The settings cipher's key in the plug-in's log: when a text could not be
// enciphered or deciphered because the machine's key is unusable (not ours
// alone, unreadable, damaged), one level-3 line names the key and the fault
// each time the fault changes, not once per text.
#ifndef LX_KEY_FAULT_H
#define LX_KEY_FAULT_H

namespace lum {
namespace obrix {

void logCipherKeyFault(const char* caller);

}  // namespace obrix
}  // namespace lum

#endif  // LX_KEY_FAULT_H
