#include "SecObjects.h"

#include <climits>
#include <string>

namespace lxsec {

CFTypeID staticCodeTypeId() { return SecType<StaticCodeObject>::id("SecStaticCode"); }

CFErrorRef makeStatusError(OSStatus status) {
    return CFErrorCreate(nullptr, kCFErrorDomainOSStatus, status, nullptr);
}

StaticCodeObject* staticCodeOf(SecStaticCodeRef code) {
    return code == nullptr ? nullptr : payload<StaticCodeObject>(code, staticCodeTypeId());
}

namespace {

bool filePath(CFURLRef url, std::string& out) {
    char buffer[PATH_MAX];
    if (!CFURLGetFileSystemRepresentation(url, true, reinterpret_cast<UInt8*>(buffer),
                                          sizeof(buffer)))
        return false;
    out = buffer;
    return !out.empty();
}

}  // namespace
}  // namespace lxsec

using namespace lxsec;

extern "C" CFTypeID SecStaticCodeGetTypeID(void) { return staticCodeTypeId(); }

extern "C" OSStatus SecStaticCodeCreateWithPath(CFURLRef path, SecCSFlags flags,
                                                SecStaticCodeRef* staticCode) {
    std::string file;
    if (path == nullptr || staticCode == nullptr || flags != 0) return errSecParam;
    if (!filePath(path, file)) return errSecCSStaticCodeNotFound;
    StaticCodeObject object;
    OSStatus status = CodeImage::open(file, object.image);
    if (status != errSecSuccess) return status;
    CFTypeRef made = makeObject(staticCodeTypeId(), std::move(object));
    if (made == nullptr) return errSecAllocate;
    *staticCode = static_cast<SecStaticCodeRef>(const_cast<void*>(made));
    return errSecSuccess;
}

extern "C" OSStatus SecStaticCodeCheckValidityWithErrors(SecStaticCodeRef staticCode,
                                                         SecCSFlags flags,
                                                         SecRequirementRef requirement,
                                                         CFErrorRef* errors) {
    StaticCodeObject* object = staticCodeOf(staticCode);
    OSStatus status;
    if (object == nullptr) status = errSecCSInvalidObjectRef;
    else if (requirement != nullptr) status = errSecCSReqUnsupported;
    else status = object->image->validate(flags, rawPointers(loadTrustStore()));
    if (status != errSecSuccess && errors != nullptr) *errors = makeStatusError(status);
    return status;
}

extern "C" OSStatus SecStaticCodeCheckValidity(SecStaticCodeRef staticCode, SecCSFlags flags,
                                               SecRequirementRef requirement) {
    return SecStaticCodeCheckValidityWithErrors(staticCode, flags, requirement, nullptr);
}
