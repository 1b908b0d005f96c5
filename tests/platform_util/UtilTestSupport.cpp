#include "UtilTestSupport.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "LxUtil.h"

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    set(std::move(value));
}

ScopedEnv::~ScopedEnv() { set(old_); }

void ScopedEnv::set(std::optional<std::string> value) {
    if (value) {
        setenv(name_.c_str(), value->c_str(), 1);
    } else {
        unsetenv(name_.c_str());
    }
}

std::string TempProductRoot::writeSettings(const std::string& name,
                                           const std::string& contents) const {
    const std::string folder = path() + LX_CONF_DIR;
    std::filesystem::create_directories(folder);
    const std::string file = folder + "/" + name;
    WriteFile(file, contents);
    return file;
}

void WriteFile(const std::string& path, const std::string& contents) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
    if (!out) throw std::runtime_error("cannot write " + path);
}
