#include "errors.h"

namespace lxfb {

const char* resultText(int code) {
    switch (code) {
    case kOk:
        return "success";
    case kErrInvalidArgument:
        return "invalid argument";
    case kErrNotInitialized:
        return "engine not initialized";
    case kErrUnknownContext:
        return "unknown context";
    case kErrUnknownOption:
        return "unknown option";
    case kErrBadOptionValue:
        return "bad option value";
    case kErrUnknownHandle:
        return "unknown handle";
    case kErrUnknownProperty:
        return "unknown property";
    case kErrUnknownDataKind:
        return "unknown data kind";
    case kErrValueTooLarge:
        return "value too large";
    case kErrRecordTooLarge:
        return "record too large";
    case kErrFileUnreadable:
        return "attached file unreadable";
    case kErrNotStarted:
        return "service not started";
    case kErrAlreadyStarted:
        return "service already started";
    case kErrSpoolFull:
        return "spool full";
    case kErrDiskWrite:
        return "disk write failed";
    case kErrWorkDir:
        return "working directory unusable";
    case kErrWorkDirBusy:
        return "working directory in use";
    case kErrSpoolCorrupt:
        return "engine state file corrupt";
    case kErrBufferTooSmall:
        return "buffer too small";
    case kErrRandom:
        return "random generator failed";
    case kErrOutOfMemory:
        return "out of memory";
    case kErrTooManyHandles:
        return "too many handles";
    case kErrAlreadySent:
        return "record already sent";
    case kErrContextGone:
        return "context freed";
    case kErrInternal:
        return "internal error";
    case kErrTransportInit:
        return "transport initialisation failed";
    case kErrServerFailing:
        return "server failing";
    }
    return "unknown result";
}

}  // namespace lxfb
