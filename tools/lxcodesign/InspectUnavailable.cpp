// Stand-in for verify and info while the build has no inspector to link.
#include <iostream>

#include "SignCommand.h"

namespace lxcodesign {

int RunVerify(const std::vector<std::string>&) {
    std::cerr << "lxcodesign verify: this build has no signature inspector\n";
    return 2;
}

int RunInfo(const std::vector<std::string>&) {
    std::cerr << "lxcodesign info: this build has no signature inspector\n";
    return 2;
}

}  // namespace lxcodesign
