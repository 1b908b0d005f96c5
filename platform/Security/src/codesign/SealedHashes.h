// Checks of what a CodeDirectory seals: the code pages and the special
// slots whose content travels inside the signature.
#ifndef LX_SECURITY_SEALED_HASHES_H
#define LX_SECURITY_SEALED_HASHES_H

#include "CodeDirectory.h"
#include "SuperBlob.h"

#include <functional>

namespace lxsec {

// Hashes every page of `code` below the code limit once (one digest context
// reused for all pages) and compares with the code slots. `code` must reach
// the code limit.
OSStatus verifyCodePages(const CodeDirectory& cd, ByteView code);

// Reads `length` bytes at `offset` of the code into `out`.
using CodeReader = std::function<bool(uint64_t offset, size_t length, uint8_t* out)>;

// As above, reading the `codeSize` bytes of code in pieces through `read`
// (which must be safe to call from two threads) into reused buffers instead
// of from memory. Large code is hashed on two threads unless
// `singleThreaded`.
OSStatus verifyCodePages(const CodeDirectory& cd, uint64_t codeSize, const CodeReader& read,
                         bool singleThreaded = false);

// The special slots:
// - requirements, entitlements and DER entitlements: a blob present in the
//   signature must be sealed by its slot, and a non-zero slot needs its blob;
// - the Info.plist slot must be empty (a single file has no Info.plist to
//   compare: errSecCSInfoPlistFailed);
// - the resource-directory slot is reported through `sealsResources`.
OSStatus verifySpecialSlots(const CodeDirectory& cd, const SuperBlob& blobs, bool& sealsResources);

}  // namespace lxsec

#endif  // LX_SECURITY_SEALED_HASHES_H
