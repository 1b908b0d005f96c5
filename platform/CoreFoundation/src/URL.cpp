// CFURL: enough of URLs to carry file-system paths safely.
#include <CoreFoundation/CFURL.h>

#include <cstring>
#include <functional>
#include <new>

#include "CFRef.h"
#include "Object.h"
#include "String.h"
#include "TextEncoding.h"

namespace lxcf {
namespace {

// A scheme as RFC 3986 defines it, followed by ':'.
bool hasScheme(const std::string& text, std::string& scheme) {
    // The first colon has to end the scheme, so "a/b:c" has none: the loop meets the slash before
    // it. The scheme is returned in lower case, which lets the caller match "FILE:" as well.
    size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    auto isAlpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!isAlpha(text[0])) return false;
    for (size_t i = 1; i < colon; ++i) {
        char c = text[i];
        if (!isAlpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.')
            return false;
    }
    scheme = text.substr(0, colon);
    for (char& c : scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return true;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// False for a broken escape or an escaped NUL.
bool percentDecode(const std::string& in, std::string& out) {
    out.clear();
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '%') {
            out += in[i];
            continue;
        }
        // Both digits must lie inside the text. In "%41" the index i + 2 is 2 and the size 3, so
        // it passes; "%4" fails.
        if (i + 2 >= in.size()) return false;
        int hi = hexValue(in[i + 1]), lo = hexValue(in[i + 2]);
        // An escaped NUL is refused because it would cut the path short once it is used as a C
        // string.
        if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return false;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return true;
}

// The output is pure ASCII, so the URL text is well-formed UTF-8 even when the path bytes are not.
// A space becomes %20, and '%' itself is escaped too, so percentDecode can restore the exact
// bytes.
std::string percentEncodePath(const std::string& path) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     std::strchr("/-._~!$&'()*+,;=:@", c) != nullptr;
        // strchr also finds the NUL that ends its list, so a zero byte would count as plain
        // without the second test.
        if (plain && c != 0) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// An immutable URL in one of two forms. A path form carries its exact bytes in path_ and never
// decodes them; a string form has a scheme and works out its path from text_ on each request.
// Instances come from the two factories, which return null when the object cannot be allocated.
class URL final : public Object {
public:
    // A path kept byte for byte (scheme-less text or a file-system path).
    static URL* forPath(std::string text, std::string path, CFURLRef base) {
        return new (std::nothrow) URL(std::move(text), true, std::move(path), base);
    }
    static URL* forString(std::string text, CFURLRef base) {
        return new (std::nothrow) URL(std::move(text), false, std::string(), base);
    }

    const std::string& text() const { return text_; }
    CFStringRef string() const { return string_.get(); }
    CFURLRef base() const { return base_.get(); }

    // The local path, resolved against the base when asked.
    bool fileSystemPath(bool resolveAgainstBase, std::string& out) const {
        if (isPath_) {
            out = path_;
        } else {
            std::string scheme;
            // Only the file scheme names a local path.
            if (!hasScheme(text_, scheme) || scheme != "file") return false;
            std::string rest = text_.substr(5);
            if (rest.compare(0, 2, "//") == 0) {
                size_t slash = rest.find('/', 2);
                std::string host =
                    rest.substr(2, slash == std::string::npos ? std::string::npos : slash - 2);
                // A path on another host is not a local one.
                if (!host.empty() && host != "localhost") return false;
                rest = slash == std::string::npos ? "/" : rest.substr(slash);
            }
            // The query and fragment are cut before decoding, so an escaped %3F or %23 remains
            // part of the file name.
            size_t query = rest.find_first_of("?#");
            if (query != std::string::npos) rest.resize(query);
            if (!percentDecode(rest, out)) return false;
        }
        // An absolute path ignores the base.
        if (resolveAgainstBase && base_ && (out.empty() || out[0] != '/')) {
            std::string basePath;
            // The cast needs no type check here, because createFromText has already checked the
            // base.
            const URL* baseURL = static_cast<const URL*>(objectOf(base_.get(), "CFURL"));
            // Passing true resolves a chain of relative bases; if one of them has no local path,
            // the whole request fails.
            if (!baseURL->fileSystemPath(true, basePath)) return false;
            // The last component of the base is replaced: base path "/a/b" and "c" give "/a/c". A
            // base path without a slash adds nothing.
            size_t slash = basePath.rfind('/');
            out =
                (slash == std::string::npos ? std::string() : basePath.substr(0, slash + 1)) + out;
        }
        return !out.empty();
    }

    bool equals(const Object& other) const override {
        const URL& that = static_cast<const URL&>(other);
        if (text_ != that.text_ || isPath_ != that.isPath_ || path_ != that.path_) return false;
        // Two missing bases are equal, one missing base is not, and CFEqual is reached only with
        // both present, since it ends the process for NULL.
        if (!base_ || !that.base_) return !base_ && !that.base_;
        return CFEqual(base_.get(), that.base_.get());
    }
    // Leaves out the base and the form: equal URLs have equal text, so their hashes still agree.
    CFHashCode hash() const override { return std::hash<std::string>()(text_); }
    std::string describe() const override { return text_; }

private:
    // string_ is made from the member text_, because the parameter has been moved from; text_ must
    // stay declared before it.
    URL(std::string text, bool isPath, std::string path, CFURLRef base)
        : Object(kURLTypeID, false),
          text_(std::move(text)),
          isPath_(isPath),
          path_(std::move(path)),
          base_(CFRef<CFURLRef>::retain(base)),
          string_(makeString(text_)) {}

    const std::string text_;  // the URL string
    const bool isPath_;       // path_ holds the exact path bytes
    const std::string path_;
    const CFRef<CFURLRef> base_;
    const CFRef<CFStringRef> string_;  // text_ as an object, for CFURLGetString
};

CFURLRef urlRef(URL* url) { return reinterpret_cast<CFURLRef>(toRef(url)); }

const URL* asURL(CFTypeRef cf, const char* function) {
    return checkedCast<const URL>(cf, kURLTypeID, function);
}

CFURLRef createFromText(std::string text, CFURLRef base) {
    if (text.find('\0') != std::string::npos) return nullptr;
    // Ends the process for a base that is not a URL, before an object can hold it.
    if (base) asURL(base, "CFURLCreateWithBytes");
    std::string scheme;
    if (hasScheme(text, scheme)) return urlRef(URL::forString(std::move(text), base));
    // The copy must be made before text is moved into the call below.
    std::string path = text;
    return urlRef(URL::forPath(std::move(text), std::move(path), base));
}

}  // namespace
}  // namespace lxcf

using namespace lxcf;

CFTypeID CFURLGetTypeID(void) { return kURLTypeID; }

CFURLRef CFURLCreateWithBytes(CFAllocatorRef, const UInt8* URLBytes, CFIndex length,
                              CFStringEncoding encoding, CFURLRef baseURL) {
    if (!URLBytes || length <= 0) return nullptr;
    std::string text;
    // The false flag keeps a leading UTF-8 byte-order mark as part of the text.
    if (!decodeToUtf8(URLBytes, static_cast<size_t>(length), encoding, false, text)) return nullptr;
    return createFromText(std::move(text), baseURL);
}

CFURLRef CFURLCreateWithString(CFAllocatorRef, CFStringRef URLString, CFURLRef baseURL) {
    const std::string& text = asString(URLString, "CFURLCreateWithString")->utf8();
    if (text.empty()) return nullptr;
    return createFromText(text, baseURL);
}

CFURLRef CFURLCreateFromFileSystemRepresentation(CFAllocatorRef, const UInt8* buffer,
                                                 CFIndex bufLen, Boolean isDirectory) {
    if (!buffer || bufLen <= 0) return nullptr;
    std::string path(reinterpret_cast<const char*>(buffer), static_cast<size_t>(bufLen));
    // The path is later returned as a C string, which an inner NUL would cut short.
    if (path.find('\0') != std::string::npos) return nullptr;
    std::string text = percentEncodePath(path);
    if (isDirectory && text.back() != '/') text += '/';
    if (path[0] == '/') text = "file://" + text;
    return urlRef(URL::forPath(std::move(text), std::move(path), nullptr));
}

CFURLRef CFURLCreateWithFileSystemPath(CFAllocatorRef allocator, CFStringRef filePath,
                                       CFURLPathStyle pathStyle, Boolean isDirectory) {
    const std::string& path = asString(filePath, "CFURLCreateWithFileSystemPath")->utf8();
    if (pathStyle != kCFURLPOSIXPathStyle) return nullptr;
    return CFURLCreateFromFileSystemRepresentation(allocator,
                                                   reinterpret_cast<const UInt8*>(path.data()),
                                                   static_cast<CFIndex>(path.size()), isDirectory);
}

Boolean CFURLGetFileSystemRepresentation(CFURLRef url, Boolean resolveAgainstBase, UInt8* buffer,
                                         CFIndex maxBufLen) {
    std::string path;
    // The buffer is tested first, so with no usable buffer the URL is not looked at.
    if (!buffer || maxBufLen <= 0 ||
        !asURL(url, "CFURLGetFileSystemRepresentation")->fileSystemPath(resolveAgainstBase, path)) {
        return false;
    }
    // Equality is refused too, because the final NUL needs one more byte; buffer is not written on
    // failure.
    if (path.size() >= static_cast<size_t>(maxBufLen)) return false;
    std::memcpy(buffer, path.data(), path.size());
    buffer[path.size()] = '\0';
    return true;
}

CFStringRef CFURLCopyFileSystemPath(CFURLRef anURL, CFURLPathStyle pathStyle) {
    std::string path;
    if (pathStyle != kCFURLPOSIXPathStyle ||
        !asURL(anURL, "CFURLCopyFileSystemPath")->fileSystemPath(false, path)) {
        return nullptr;
    }
    // Drops one trailing slash but keeps the root path "/" intact.
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    // Raw path bytes or escapes such as %FF need not form UTF-8, which makeString requires.
    if (!isValidUtf8(path.data(), path.size())) return nullptr;
    return makeString(std::move(path));
}

// The returned string belongs to the URL and is not retained for the caller.
CFStringRef CFURLGetString(CFURLRef anURL) { return asURL(anURL, "CFURLGetString")->string(); }

CFURLRef CFURLGetBaseURL(CFURLRef anURL) { return asURL(anURL, "CFURLGetBaseURL")->base(); }
