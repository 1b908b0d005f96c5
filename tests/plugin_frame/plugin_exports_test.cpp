// libfeedback as the host loads it: the six exports work, and the dynamic
// symbol table holds nothing but the plug-in ABI and the code-signature
// inspector.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>

#include "LxPlugin.h"

namespace {

class PluginExports : public testing::Test {
protected:
    static void SetUpTestSuite() {
        library_ = dlopen(LXFB_FEEDBACK_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library_, nullptr) << dlerror();
    }
    // Kept loaded until the process ends, as the host keeps its plug-ins.

    template <typename Function>
    static Function symbol(const char* name) {
        void* address = dlsym(library_, name);
        EXPECT_NE(address, nullptr) << name;
        return reinterpret_cast<Function>(address);
    }

    static void* library_;
};
void* PluginExports::library_ = nullptr;

TEST_F(PluginExports, AnswerWithoutStartUp) {
    EXPECT_EQ(symbol<LxPluginGetId_t>("LxPluginGetId")(), 512);

    auto getHandlers = symbol<LxPluginGetHandlers_t>("LxPluginGetHandlers");
    LxPluginHandlerEntry* table = nullptr;
    int count = 0;
    LxPluginHandler defaultHandler = nullptr;
    EXPECT_EQ(getHandlers(&table, &count, nullptr), LXP_BAD_PARAMETER);
    ASSERT_EQ(getHandlers(&table, &count, &defaultHandler), LXP_OK);
    ASSERT_EQ(count, 11);
    EXPECT_STREQ(table[10].name, "get guid");
    EXPECT_EQ(defaultHandler(0, nullptr, 0, nullptr, nullptr), LXP_OK);

    auto pluginFree = symbol<LxPluginFree_t>("LxPluginFree");
    EXPECT_EQ(pluginFree(nullptr), LXP_OK);
    EXPECT_EQ(pluginFree(std::malloc(16)), LXP_OK);

    auto setCallback = symbol<LxPluginSetNotificationCallback_t>("LxPluginSetNotificationCallback");
    setCallback([](int, const void*, int) {});
    setCallback(nullptr);
}

bool isAllowedExport(const std::string& name) {
    static const std::set<std::string> plugin = {
        "LxPluginGetId",    "LxPluginGetHandlers", "LxPluginInitialize",
        "LxPluginFinalize", "LxPluginFree",        "LxPluginSetNotificationCallback"};
    static const char* const prefixes[] = {
        "lum::obrix::LxSignatrue::", "typeinfo for lum::obrix::LxSignatrue",
        "typeinfo name for lum::obrix::LxSignatrue", "vtable for lum::obrix::LxSignatrue",
        "lum::obrix::LxDlopen("};
    if (plugin.count(name) != 0) return true;
    for (const char* prefix : prefixes)
        if (name.rfind(prefix, 0) == 0) return true;
    return false;
}

TEST(PluginSymbols, OnlyThePluginAbiAndTheSignatureInspectorAreExported) {
    const std::string command =
        std::string("nm -D --defined-only -C '") + LXFB_FEEDBACK_LIBRARY + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> nm(popen(command.c_str(), "r"), &pclose);
    ASSERT_TRUE(nm);
    std::set<std::string> exported;
    char line[4096];
    while (std::fgets(line, sizeof line, nm.get()) != nullptr) {
        std::string text(line);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        // "<address> <kind> <name>"
        const auto space = text.find(' ', text.find(' ') + 1);
        if (space != std::string::npos) exported.insert(text.substr(space + 1));
    }
    ASSERT_FALSE(exported.empty());
    for (const std::string& name : exported)
        EXPECT_TRUE(isAllowedExport(name)) << "exported by accident: " << name;
    for (const char* name : {"LxPluginGetId", "LxPluginGetHandlers", "LxPluginInitialize",
                             "LxPluginFinalize", "LxPluginFree", "LxPluginSetNotificationCallback"})
        EXPECT_EQ(exported.count(name), 1u) << name;
    bool inspector = false, loader = false;
    for (const std::string& name : exported) {
        inspector |= name.rfind("lum::obrix::LxSignatrue::", 0) == 0;
        loader |= name.rfind("lum::obrix::LxDlopen(", 0) == 0;
    }
    EXPECT_TRUE(inspector) << "lum::obrix::LxSignatrue";
    EXPECT_TRUE(loader) << "lum::obrix::LxDlopen";
}

}  // namespace
