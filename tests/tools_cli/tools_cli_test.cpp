// What every tool answers to --version and --help, without anything else
// set up: the same version for all of them, and a usage text.
#include <gtest/gtest.h>

#include <string>

#include "tool_test_helpers.h"
#include "lxfb_version.h"

namespace {

struct Tool {
    const char* name;
    const char* usage;  // how its --help begins
};

constexpr Tool kTools[] = {
    {"obrix-host", "Usage: obrix-host"},   {"lxcodesign", "usage:\n  lxcodesign sign"},
    {"lxcrypt", "usage: lxcrypt encrypt"}, {"lxfb-server", "Usage: lxfb-server"},
    {"lxfb-load", "Usage: lxfb-load"},
};

std::string Program(const Tool& tool) { return std::string(LXFB_TOOL_BIN_DIR) + "/" + tool.name; }

TEST(ToolsCli, EveryToolAnswersVersionAndHelp) {
    for (const Tool& tool : kTools) {
        SCOPED_TRACE(tool.name);
        const lxfb_test::ProcessResult version =
            lxfb_test::RunProcess({Program(tool), "--version"});
        EXPECT_EQ(version.exit_status, 0) << version.err;
        EXPECT_EQ(version.out, std::string(tool.name) + " (LxFeedBack) " LXFB_VERSION "\n");
        const lxfb_test::ProcessResult help = lxfb_test::RunProcess({Program(tool), "--help"});
        EXPECT_EQ(help.exit_status, 0) << help.err;
        EXPECT_EQ(help.out.rfind(tool.usage, 0), 0u) << help.out;
        EXPECT_NE(help.out.find("--version"), std::string::npos)
            << "help does not list --version:\n"
            << help.out;
    }
}

}  // namespace
