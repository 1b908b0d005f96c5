#include <mutex>
#include <vector>

#include "SecObjects.h"

namespace lxsec {
namespace {

// The types this copy of the library registered, unregistered when it is
// unloaded (or at exit), so that loading it again starts from free slots.
class Registrations {
public:
    ~Registrations() {
        for (CFTypeID id : ids_) LxCFRuntimeUnregisterType(id);
    }
    void add(CFTypeID id) {
        std::lock_guard<std::mutex> lock(mutex_);
        ids_.push_back(id);
    }

private:
    std::mutex mutex_;
    std::vector<CFTypeID> ids_;  // guarded by mutex_
};

Registrations& registrations() {
    static Registrations all;
    return all;
}

}  // namespace

CFTypeID registerTypeWhileLoaded(const LxCFRuntimeType* type) {
    Registrations& all = registrations();
    const CFTypeID id = LxCFRuntimeRegisterType(type);
    if (id != 0) all.add(id);
    return id;
}

}  // namespace lxsec
