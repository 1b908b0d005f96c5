// CFRef<T>: the one owner of a CoreFoundation reference.
//
// Ownership rules:
//  - A CFRef owns exactly one reference (or none) and releases it when it is
//    destroyed or reset. It never releases NULL.
//  - Results of "Create" and "Copy" functions are already +1: adopt them,
//        CFRef<CFStringRef> name(CFStringCreateWithCString(...));
//        auto name = CFRef<CFStringRef>::adopt(CFStringCreateWithCString(...));
//  - Results of "Get" functions belong to someone else: retain them,
//        auto value = CFRef<CFTypeRef>::retain(CFDictionaryGetValue(dict, key));
//  - For out-parameters of create-style functions, pass initializeInto(),
//    which releases the current reference and hands out the slot:
//        CFRef<CFErrorRef> error;
//        CFPropertyListCreateWithData(..., error.initializeInto());
//  - release() gives the reference up to the caller, who then owns it.
//  - CFRef is move-only: a copy would mean a second owner of one reference.
#ifndef LX_CFREF_H
#define LX_CFREF_H

#include <CoreFoundation/CFBase.h>

#include <utility>

template <class T>
class CFRef {
public:
    CFRef() noexcept = default;
    // Adopts a +1 reference.
    explicit CFRef(T adopted) noexcept : ref_(adopted) {}
    ~CFRef() { reset(); }

    CFRef(CFRef&& other) noexcept : ref_(other.release()) {}
    CFRef& operator=(CFRef&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    CFRef(const CFRef&) = delete;
    CFRef& operator=(const CFRef&) = delete;

    static CFRef adopt(T adopted) noexcept { return CFRef(adopted); }
    static CFRef retain(T borrowed) {
        if (borrowed) CFRetain(borrowed);
        return CFRef(borrowed);
    }

    T get() const noexcept { return ref_; }
    explicit operator bool() const noexcept { return ref_ != nullptr; }

    // Releases the current reference and returns the slot for a function
    // that stores a +1 reference through a T*.
    T* initializeInto() noexcept {
        reset();
        return &ref_;
    }

    [[nodiscard]] T release() noexcept {
        T out = ref_;
        ref_ = nullptr;
        return out;
    }

    // Releases the current reference and adopts `adopted`.
    void reset(T adopted = nullptr) noexcept {
        T old = ref_;
        ref_ = adopted;
        if (old) CFRelease(old);
    }

    void swap(CFRef& other) noexcept { std::swap(ref_, other.ref_); }

private:
    T ref_ = nullptr;
};

#endif  // LX_CFREF_H
