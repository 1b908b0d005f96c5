// The help texts of lxcodesign and its subcommands.
#ifndef LXCODESIGN_USAGE_H
#define LXCODESIGN_USAGE_H

namespace lxcodesign {

extern const char kToolHelp[];
extern const char kSignHelp[];
extern const char kVerifyHelp[];
extern const char kInfoHelp[];

}  // namespace lxcodesign

#endif  // LXCODESIGN_USAGE_H
