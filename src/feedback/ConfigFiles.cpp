#include "ConfigFiles.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "FileHandles.h"

namespace lum {
namespace obrix {

namespace {

// Size of an open stream by seeking to its end; -1 when unknown. The stream
// is back at its start afterwards.
long streamSize(std::FILE* file)
{
    if (std::fseek(file, 0, SEEK_END) != 0)
        return -1;
    const long size = std::ftell(file);
    if (size < 0 || std::fseek(file, 0, SEEK_SET) != 0)
        return -1;
    return size;
}

}  // namespace

CFRef<CFMutableDictionaryRef> loadSettingsDictionary(const std::string& path)
{
    UniqueFile file(std::fopen(path.c_str(), "r"));
    if (!file)
        return {};
    const long size = streamSize(file.get());
    if (size <= 0 || size > kMaxSettingsFileSize)
        return {};
    std::vector<UInt8> bytes(static_cast<size_t>(size));
    if (std::fread(bytes.data(), 1, bytes.size(), file.get()) != bytes.size() ||
        std::ferror(file.get()))
        return {};

    // The data object only borrows the bytes; they outlive it.
    CFRef<CFDataRef> data(
        CFDataCreateWithBytesNoCopy(kCFAllocatorDefault, bytes.data(), size, kCFAllocatorNull));
    if (!data)
        return {};
    CFRef<CFPropertyListRef> plist(CFPropertyListCreateWithData(
        kCFAllocatorDefault, data.get(), kCFPropertyListMutableContainers, nullptr, nullptr));
    data.reset();
    if (!plist || CFGetTypeID(plist.get()) != CFDictionaryGetTypeID() ||
        !CFPropertyListIsValid(plist.get(), kCFPropertyListBinaryFormat_v1_0))
        return {};
    return CFRef<CFMutableDictionaryRef>(
        static_cast<CFMutableDictionaryRef>(const_cast<void*>(plist.release())));
}

int copySettingsFile(const std::string& from, const std::string& to, const CopyErrorCodes& codes)
{
    UniqueFile source(std::fopen(from.c_str(), "r"));
    if (!source)
        return codes.openSource;
    const long size = streamSize(source.get());
    if (size < 0 || size > kMaxSettingsFileSize)
        return codes.noMemory;
    std::unique_ptr<UInt8[]> bytes(new (std::nothrow) UInt8[size > 0 ? size : 1]);
    if (!bytes)
        return codes.noMemory;
    if (std::fread(bytes.get(), 1, static_cast<size_t>(size), source.get()) !=
        static_cast<size_t>(size))
        return codes.shortRead;
    source.reset();

    UniqueFile target(std::fopen(to.c_str(), "w+"));
    if (!target)
        return codes.openTarget;
    if (std::fwrite(bytes.get(), 1, static_cast<size_t>(size), target.get()) !=
        static_cast<size_t>(size))
        return codes.shortWrite;
    // Buffered bytes that never reach the file are a short write too.
    const bool flushed = std::fflush(target.get()) == 0;
    const bool closed = std::fclose(target.release()) == 0;
    return flushed && closed ? 0 : codes.shortWrite;
}

bool writeFromStart(int fd, const UInt8* bytes, size_t size)
{
    if (::lseek(fd, 0, SEEK_SET) != 0)
        return false;
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace obrix
}  // namespace lum
