// Temporary product roots and environment changes for the utility tests.
#ifndef UTIL_TEST_SUPPORT_H
#define UTIL_TEST_SUPPORT_H

#include <optional>
#include <string>

#include "TempDir.h"

using lxtest::TempDir;

// Sets (or, with nullopt, unsets) an environment variable and puts the old
// value back when it goes.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value);
    ~ScopedEnv();
    void set(std::optional<std::string> value);

private:
    std::string name_;
    std::optional<std::string> old_;
};

// A temporary folder that LUMORANDIX_ROOT points at while the object lives.
class TempProductRoot {
public:
    TempProductRoot() : env_("LUMORANDIX_ROOT", dir_.path()) {}
    const std::string& path() const { return dir_.path(); }
    // Writes `contents` to the settings file `name`, making its folder.
    std::string writeSettings(const std::string& name, const std::string& contents) const;

private:
    TempDir dir_;
    ScopedEnv env_;
};

void WriteFile(const std::string& path, const std::string& contents);

#endif  // UTIL_TEST_SUPPORT_H
