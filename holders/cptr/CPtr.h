// lx::CPtr<T, Free, UpRef>: the one owner of an object of a C library that
// hands out T* and takes it back through a free function.
//
// Ownership rules, as for CFRef:
//  - A CPtr owns one object (or none) and frees it when it is destroyed or
//    reset. It never frees NULL.
//  - What a "new", "create", "dup" or "read" function returns is the
//    caller's: adopt it, CPtr(p) or CPtr::adopt(p).
//  - What a "get0" function returns belongs to someone else; where the
//    library counts references (UpRef given), retain(p) takes one more.
//  - For functions that store a new object through a T**, pass
//    initializeInto(), which frees the current object and hands out the slot.
//  - release() gives the object up, to a function that takes it over
//    ("set0", "add0", "push").
//  - CPtr is move-only: a copy would mean a second owner of one object.
//
// Free and UpRef may return anything (BIO_free answers int); it is dropped.
#ifndef LX_CPTR_H
#define LX_CPTR_H

#include <cstddef>
#include <type_traits>
#include <utility>

namespace lx {

template <typename T, auto Free, auto UpRef = nullptr>
class CPtr {
public:
    CPtr() noexcept = default;
    // Lets a function that answers a holder answer nullptr.
    CPtr(std::nullptr_t) noexcept {}
    // Adopts `adopted`.
    explicit CPtr(T* adopted) noexcept : ptr_(adopted) {}
    ~CPtr() { reset(); }

    CPtr(CPtr&& other) noexcept : ptr_(other.release()) {}
    CPtr& operator=(CPtr&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    CPtr(const CPtr&) = delete;
    CPtr& operator=(const CPtr&) = delete;

    static CPtr adopt(T* adopted) noexcept { return CPtr(adopted); }
    static CPtr retain(T* borrowed) noexcept {
        static_assert(!std::is_null_pointer_v<decltype(UpRef)>,
                      "this kind of object has no reference count");
        if (borrowed != nullptr) UpRef(borrowed);
        return CPtr(borrowed);
    }

    T* get() const noexcept { return ptr_; }
    T* operator->() const noexcept { return ptr_; }
    explicit operator bool() const noexcept { return ptr_ != nullptr; }

    // Frees the current object and returns the slot for a function that
    // stores a new one through a T**.
    T** initializeInto() noexcept {
        reset();
        return &ptr_;
    }

    [[nodiscard]] T* release() noexcept { return std::exchange(ptr_, nullptr); }

    // Frees the current object and adopts `adopted`.
    void reset(T* adopted = nullptr) noexcept {
        T* old = std::exchange(ptr_, adopted);
        if (old != nullptr) Free(old);
    }

    void swap(CPtr& other) noexcept { std::swap(ptr_, other.ptr_); }

    friend bool operator==(const CPtr& held, std::nullptr_t) noexcept { return !held; }
    friend bool operator!=(const CPtr& held, std::nullptr_t) noexcept { return bool(held); }

private:
    T* ptr_ = nullptr;
};

}  // namespace lx

#endif  // LX_CPTR_H
