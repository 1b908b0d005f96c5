// Writes the raw seed inputs of every fuzz target, made from the project's
// own fixtures, into <out>/<target>/. scripts/fuzz-seeds minimizes them into
// fuzz/corpus. Keys and certificates are made afresh on every run, so the
// code-signature seeds are written together with the anchors that trust
// them (<out>/codesign-anchors.pem).
#include <CoreFoundation/CoreFoundation.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "CFRef.h"
#include "ElfSigner.h"
#include "FixturePki.h"
#include "Gzip.h"
#include "MachOFixtures.h"
#include "ObrixCommonMsg.pb.h"
#include "ObrixFBEMsg.pb.h"
#include "lxfb_upload.pb.h"

namespace fs = std::filesystem;

namespace {

// Root of the output tree. main sets it once before it calls a seed function; put and
// codeSignatureSeeds build their paths from it.
fs::path g_out;

// Makes the target's folder on demand. A seed of the same name from an earlier run is replaced,
// while files with other names stay. If the file cannot be opened, the stream is already failed,
// the write does nothing and the check throws, which ends the run in main.
void put(const std::string& target, const std::string& name, const std::string& bytes) {
    fs::create_directories(g_out / target);
    std::ofstream file(g_out / target / name, std::ios::binary | std::ios::trunc);
    file << bytes;
    if (!file) throw std::runtime_error("cannot write seed " + target + "/" + name);
}

// Copies by iterator range, so zero bytes inside the fixture are kept.
std::string asString(const lxfix::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// ---- property lists ----

CFRef<CFStringRef> text(const char* utf8) {
    // The returned CFRef owns the new string. Bytes that are not valid UTF-8 would give a null
    // string, so callers pass UTF-8 literals.
    return CFRef<CFStringRef>(
        CFStringCreateWithCString(kCFAllocatorDefault, utf8, kCFStringEncodingUTF8));
}

// The dictionary retains both key and value, because newDict installs the CFType callbacks. That
// is why callers may pass the get() of a temporary CFRef that dies at the end of the statement.
// Adding a key a second time replaces its value.
void add(CFMutableDictionaryRef dict, const char* key, CFTypeRef value) {
    CFDictionarySetValue(dict, text(key).get(), value);
}

// Capacity 0 means no size limit. The CFType callbacks retain the entries and compare keys by
// content, so two strings made by separate text() calls count as the same key.
CFRef<CFMutableDictionaryRef> newDict() {
    return CFRef<CFMutableDictionaryRef>(CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
}

// CFNumberCreate reads through the pointer as many bytes as the type constant says, so
// kCFNumberLongLongType and the long long parameter have to change together.
CFRef<CFNumberRef> number(long long value) {
    return CFRef<CFNumberRef>(CFNumberCreate(kCFAllocatorDefault, kCFNumberLongLongType, &value));
}

// The plug-in's settings file: every key of its "General" entry.
CFRef<CFMutableDictionaryRef> feedbackSettings() {
    CFRef<CFMutableDictionaryRef> general = newDict();
    add(general.get(), "fbe_server_host", text("feedback.example").get());
    add(general.get(), "fbe_port", number(443).get());
    add(general.get(), "fbe_cert", text("/etc/lxfb/client.pem").get());
    add(general.get(), "use_sys_proxy", kCFBooleanFalse);
    add(general.get(), "use_proxy", kCFBooleanTrue);
    add(general.get(), "protocol", number(1).get());
    add(general.get(), "server_addr", text("proxy.example").get());
    add(general.get(), "port", number(3128).get());
    add(general.get(), "need_password", kCFBooleanTrue);
    add(general.get(), "user_name", text("c2VjcmV0").get());
    add(general.get(), "password", text("cGFzcw==").get());
    add(general.get(), "enable_feedback", kCFBooleanTrue);
    add(general.get(), "product_id", number(460).get());
    add(general.get(), "product_version", text("1.2.3").get());
    add(general.get(), "product_lang_code", number(2052).get());
    // A second top-level entry beside "General". The config_store target compares everything
    // except "General" before and after a save, and this gives that comparison something to look
    // at.
    CFRef<CFMutableDictionaryRef> debug = newDict();
    add(debug.get(), "level", number(7).get());
    CFRef<CFMutableDictionaryRef> top = newDict();
    add(top.get(), "General", general.get());
    add(top.get(), "Debug", debug.get());
    return top;
}

// The service's settings file, with its allow list.
CFRef<CFMutableDictionaryRef> serviceSettings() {
    CFRef<CFMutableArrayRef> signers(
        CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks));
    CFArrayAppendValue(signers.get(), text("RGV2ZWxvcGVyIElE").get());
    CFArrayAppendValue(signers.get(), text("").get());
    CFRef<CFMutableDictionaryRef> general = newDict();
    add(general.get(), "worker_thread", number(4).get());
    add(general.get(), "protect_obrix_self", kCFBooleanTrue);
    add(general.get(), "load_signature", signers.get());
    CFRef<CFMutableDictionaryRef> top = newDict();
    add(top.get(), "General", general.get());
    return top;
}

// One value of every kind, including the awkward ones.
CFRef<CFMutableDictionaryRef> everyType() {
    CFRef<CFMutableDictionaryRef> top = newDict();
    // Mixes a two-byte and a four-byte UTF-8 character, the latter a surrogate pair in UTF-16,
    // with & and <, which XML has to escape, and with CR, LF and tab.
    add(top.get(), "string", text("caf\xc3\xa9 \xf0\x9f\x98\x80 & <tag> \r\n\t").get());
    add(top.get(), "empty", text("").get());
    add(top.get(), "min", number(INT64_MIN).get());
    add(top.get(), "max", number(INT64_MAX).get());
    unsigned long long big = UINT64_MAX;
    add(top.get(), "unsigned",
        CFRef<CFNumberRef>(CFNumberCreate(nullptr, kCFNumberSInt64Type, &big)).get());
    // Far below the smallest float, so the value survives only if it is carried as a double and
    // its exponent is written out.
    double real = -1.25e-300;
    add(top.get(), "real",
        CFRef<CFNumberRef>(CFNumberCreate(nullptr, kCFNumberDoubleType, &real)).get());
    // The half second tells the formats apart: XML property lists write dates in whole seconds,
    // while the binary format stores a double.
    add(top.get(), "date", CFRef<CFDateRef>(CFDateCreate(nullptr, 600000000.5)).get());
    const UInt8 bytes[] = {0, 1, 2, 0xfe, 0xff, 'a', 'b', 'c'};
    add(top.get(), "data", CFRef<CFDataRef>(CFDataCreate(nullptr, bytes, sizeof bytes)).get());
    add(top.get(), "yes", kCFBooleanTrue);
    // Holds an empty dictionary, an empty array and the same string twice. The binary format can
    // let both array slots refer to one stored string, so a reader has to cope with shared
    // objects.
    CFRef<CFMutableArrayRef> nested(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
    CFArrayAppendValue(nested.get(), newDict().get());
    CFRef<CFMutableArrayRef> empty(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
    CFArrayAppendValue(nested.get(), empty.get());
    CFArrayAppendValue(nested.get(), text("same").get());
    CFArrayAppendValue(nested.get(), text("same").get());
    add(top.get(), "nested", nested.get());
    return top;
}

// Serializes in the given format and throws when CoreFoundation cannot represent the list in it.
// The bytes are copied out with their length before the CFData is released on return, so binary
// lists with zero bytes stay whole.
std::string written(CFPropertyListRef list, CFPropertyListFormat format) {
    CFRef<CFDataRef> data(CFPropertyListCreateData(kCFAllocatorDefault, list, format, 0, nullptr));
    if (!data) throw std::runtime_error("cannot write a seed property list");
    return std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(data.get())),
                       static_cast<size_t>(CFDataGetLength(data.get())));
}

void propertyListSeeds() {
    struct Named {
        const char* name;
        CFRef<CFMutableDictionaryRef> list;
    };
    // The array owns the three lists until the function ends, so each can be written twice, as XML
    // for one target and as binary for the other, under the same seed name.
    Named lists[] = {{"feedback-settings", feedbackSettings()},
                     {"service-settings", serviceSettings()},
                     {"every-type", everyType()}};
    for (const Named& entry : lists) {
        put("plist_xml", entry.name, written(entry.list.get(), kCFPropertyListXMLFormat_v1_0));
        put("plist_binary", entry.name,
            written(entry.list.get(), kCFPropertyListBinaryFormat_v1_0));
    }
    put("plist_xml", "entitlements",
        lxfix::EntitlementsPlist(
            {"com.apple.security.cs.allow-jit", "com.apple.security.app-sandbox"}));
    // The three named lists have a dictionary at the top; this one has an array, which is a valid
    // property list too.
    CFRef<CFMutableArrayRef> top(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
    CFArrayAppendValue(top.get(), text("an array at the top").get());
    put("plist_binary", "array", written(top.get(), kCFPropertyListBinaryFormat_v1_0));
}

// ---- settings store: flags, u16 length, settings file, backup ----

std::string storeInput(bool mainExists, const std::string& main, bool backupExists,
                       const std::string& backup) {
    // The flag bits state that a file exists, separately from its content: both files give 3, and
    // an existing but empty settings file still sets bit 0.
    std::string input(1, static_cast<char>((mainExists ? 1 : 0) | (backupExists ? 2 : 0)));
    // The length goes low byte first, so 300 bytes become 0x2c 0x01. Only 16 bits are written, so
    // main must stay below 65536 bytes, or the target would split settings file and backup in the
    // wrong place. The backup needs no length because it is the rest of the input.
    input.push_back(static_cast<char>(main.size() & 0xff));
    input.push_back(static_cast<char>(main.size() >> 8));
    return input + main + backup;
}

void configStoreSeeds() {
    const std::string xml = written(feedbackSettings().get(), kCFPropertyListXMLFormat_v1_0);
    const std::string binary = written(feedbackSettings().get(), kCFPropertyListBinaryFormat_v1_0);
    const std::string service = written(serviceSettings().get(), kCFPropertyListXMLFormat_v1_0);
    // Both files are usable but differ, so a store that took the backup instead of the settings
    // file would be noticed.
    put("config_store", "both-good", storeInput(true, xml, true, service));
    put("config_store", "binary-no-backup", storeInput(true, binary, false, ""));
    // The settings file exists with no bytes. The target's usableDictionary refuses that, so the
    // store has to fall back to the binary backup and restore it.
    put("config_store", "empty-file-good-backup", storeInput(true, "", true, binary));
    // Half of the XML lacks its closing tags and does not parse, so the intact backup is what the
    // store must load.
    put("config_store", "torn-file-good-backup",
        storeInput(true, xml.substr(0, xml.size() / 2), true, xml));
    put("config_store", "no-file-no-backup", storeInput(false, "", false, ""));
    // The settings file is well formed but has no dictionary at the top, so the backup is taken.
    // The backup's dictionary is empty, which leads to a get that finds no "General" entry.
    put("config_store", "array-at-top",
        storeInput(true, "<plist><array/></plist>", true, "<plist><dict/></plist>"));
}

// ---- code signatures ----

lxfix::SliceSpec slice(const lxfix::Chain* chain) {
    lxfix::SliceSpec options;
    options.codeSize = 600;  // one page keeps the seeds small
    // Only the address is stored, so the chain must outlive the spec until BuildThin or BuildFat
    // has used it. The ad-hoc, unsigned and torn slices pass null.
    options.chain = chain;
    return options;
}

// A small ELF64 shared object with a dynamic section naming its SONAME.
std::vector<uint8_t> tinyElf() {
    // Builds the file in four adjoining parts: header at 0, two dynamic entries at 64, the string
    // table at 96 and three section headers from 112, which makes 304 bytes. Fields that are not
    // set stay zero, and readers depend on some of those zeros.
    std::vector<uint8_t> elf(64, 0);
    // The literal is split after \x7f because a hex escape takes every hex digit that follows, and
    // the E of ELF is one. The seven bytes are the magic, then 64-bit class, little-endian data
    // and ident version 1.
    const char ident[] =
        "\x7f"
        "ELF\x02\x01\x01";
    std::memcpy(elf.data(), ident, 7);
    auto put16 = [&](size_t at, uint16_t v) {
        elf[at] = v & 0xff;
        elf[at + 1] = v >> 8;
    };
    auto put32 = [&](std::vector<uint8_t>& b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = (v >> (8 * i)) & 0xff;
    };
    auto put64 = [&](std::vector<uint8_t>& b, size_t at, uint64_t v) {
        for (int i = 0; i < 8; ++i) b[at + i] = (v >> (8 * i)) & 0xff;
    };
    put16(16, 3);   // ET_DYN
    put16(18, 62);  // EM_X86_64
    put32(elf, 20, 1);
    put16(52, 64);  // e_ehsize
    // The explicit length is needed because the table starts with a zero byte, at which a plain C
    // string would end. One zero, 14 characters of name and a closing zero make 16.
    const std::string strings("\0libfuzzseed.so\0", 16);
    const size_t dynamicAt = 64, stringsAt = dynamicAt + 32, sectionsAt = stringsAt + 16;
    // Grows the file to its full size before anything past the header is written. The lambdas hold
    // references to the vector and not to its storage, so they stay valid if this reallocates.
    elf.resize(sectionsAt + 3 * 64, 0);
    // The entry's value 1 is the name's offset in the string table, just after the leading zero.
    // The second 16-byte entry stays all zero, which is DT_NULL and ends the dynamic section.
    put64(elf, dynamicAt, 14);  // DT_SONAME
    put64(elf, dynamicAt + 8, 1);
    std::memcpy(elf.data() + stringsAt, strings.data(), strings.size());
    put64(elf, 40, sectionsAt);  // e_shoff
    put16(58, 64);               // e_shentsize
    put16(60, 3);                // e_shnum
    // Section 0 at 112 stays zero, as ELF reserves it. The dynamic section's header is at 176 and
    // the string table's at 240, so the string table has index 2, the value written to sh_link
    // below.
    const size_t dynamic = sectionsAt + 64, table = sectionsAt + 128;
    put32(elf, dynamic + 4, 6);  // SHT_DYNAMIC
    put64(elf, dynamic + 24, dynamicAt);
    put64(elf, dynamic + 32, 32);
    put32(elf, dynamic + 40, 2);  // sh_link: the string table
    put32(elf, table + 4, 3);     // SHT_STRTAB
    put64(elf, table + 24, stringsAt);
    put64(elf, table + 32, strings.size());
    return elf;
}

void codeSignatureSeeds() {
    const lxfix::FixturePki& pki = lxfix::FixturePki::Shared();
    const lxfix::Chain devId = pki.chain(lxfix::ChainKind::DeveloperId);
    const lxfix::Chain apple = pki.chain(lxfix::ChainKind::Apple);
    const lxfix::Chain store = pki.chain(lxfix::ChainKind::MacAppStore);
    const lxfix::Chain untrusted = pki.chain(lxfix::ChainKind::UntrustedRoot);

    lxfix::SliceSpec signedSpec = slice(&devId);
    signedSpec.entitlementsXml =
        lxfix::EntitlementsPlist({"com.apple.security.cs.disable-library-validation"});
    // One hour back, so the signing time is already in the past when the seed is checked.
    signedSpec.timestampTime = std::time(nullptr) - 3600;
    put("code_signature", "developer-id-entitlements-timestamp",
        asString(lxfix::BuildThin(signedSpec)));

    lxfix::SliceSpec appleSpec = slice(&apple);
    appleSpec.version = 0x20500;
    appleSpec.alternateSha1 = true;
    put("code_signature", "apple-alternate-sha1", asString(lxfix::BuildThin(appleSpec)));
    put("code_signature", "mac-app-store", asString(lxfix::BuildThin(slice(&store))));
    put("code_signature", "untrusted-root", asString(lxfix::BuildThin(slice(&untrusted))));

    lxfix::SliceSpec adhoc = slice(nullptr);
    adhoc.arch = lxfix::Arch::Arm64;
    put("code_signature", "ad-hoc-arm64", asString(lxfix::BuildThin(adhoc)));
    lxfix::SliceSpec unsignedSpec = slice(nullptr);
    unsignedSpec.sign = false;
    put("code_signature", "unsigned", asString(lxfix::BuildThin(unsignedSpec)));
    lxfix::SliceSpec changed = slice(&devId);
    changed.damage = lxfix::Damage::CodePage;
    put("code_signature", "changed-page", asString(lxfix::BuildThin(changed)));
    lxfix::SliceSpec torn = slice(nullptr);
    torn.damage = lxfix::Damage::TruncatedSuperBlob;
    put("code_signature", "torn-superblob", asString(lxfix::BuildThin(torn)));

    // Reuses the specs of the thin seeds above, so the fat files carry the same kinds of slice.
    put("code_signature", "fat-unsigned-adhoc", asString(lxfix::BuildFat({unsignedSpec, adhoc})));
    put("code_signature", "fat64-adhoc", asString(lxfix::BuildFat({adhoc}, true)));

    std::vector<uint8_t> elf = tinyElf();
    // Has to be written before the signing below, which changes elf in place.
    put("code_signature", "elf-unsigned", std::string(elf.begin(), elf.end()));
    lum::obrix::LxElfSigningIdentity identity;
    identity.keyPem = lxfix::PrivateKeyPem(devId.leaf().key.get());
    identity.certPem = lxfix::CertificatePem(devId.leaf().cert.get());
    // Starts at 1 because the leaf at index 0 already went into certPem. A chain of three
    // certificates puts two into chainPem.
    for (size_t i = 1; i < devId.certs.size(); ++i)
        identity.chainPem += lxfix::CertificatePem(devId.certs[i]->cert.get());
    std::string error;
    if (!lum::obrix::LxAppendElfSignature(elf, identity, error))
        throw std::runtime_error("ELF seed: " + error);
    put("code_signature", "elf-signed", std::string(elf.begin(), elf.end()));

    // An ofstream does not create folders; the put calls above have already made g_out. The
    // anchors come from the same pki as the seeds, so the two belong to one run and must be kept
    // together.
    std::ofstream anchors(g_out / "codesign-anchors.pem", std::ios::trunc);
    anchors << pki.anchorsPem();
}

// ---- command handlers: entry index, mode, u16 length, input ----

enum Entry {
    // These values are positions in the plug-in's command table, not command ids. The
    // command_handlers target uses the byte as an index, so reordering the table without this enum
    // makes the seeds run other commands.
    kDebug = 0,
    kSetServer,
    kGetServer,
    kSetProxy,
    kGetProxy,
    kSend,
    kEnable,
    kDisable,
    kKeychain,
    kClearCache,
    kGuid,
    // The target takes the byte modulo the table size plus one and gives the last value to the
    // default handler. 11 picks that handler only while the table has eleven entries.
    kDefault
};

// Encodes one command; joined results form a sequence, of which the target runs at most eight. A
// get with no input is 02 00 00 00. The length is 16 bits, low byte first, so input must stay
// below 65536 bytes.
std::string command(Entry entry, uint8_t mode, const std::string& input) {
    std::string out;
    out.push_back(static_cast<char>(entry));
    out.push_back(static_cast<char>(mode));
    out.push_back(static_cast<char>(input.size() & 0xff));
    out.push_back(static_cast<char>(input.size() >> 8));
    return out + input;
}

void commandSeeds() {
    lum::obrix::FbServerInfo server;
    server.set_fbe_server_host("feedback.example");
    server.set_fbe_port(8443);
    server.set_fbe_cert("/nonexistent/client.pem");
    // Set on purpose: the target compares the language code after a set-server only when the
    // message carries one.
    server.set_product_lang_code(1033);
    lum::obrix::ProxyData proxy;
    proxy.set_use_sys_proxy(false);
    proxy.set_use_proxy(true);
    proxy.set_protocol(1);
    proxy.set_server_addr("proxy.example");
    proxy.set_port(3128);
    proxy.set_need_password(true);
    proxy.set_user_name("user");
    proxy.set_password("secret");
    lum::obrix::FbFeedBack record;
    record.set_module_name("fuzz");
    record.set_module_id("42");
    record.set_module_version("1.0");
    // The length is given because the blob starts with a zero byte.
    record.set_blob_data(std::string("\x00\x01\x02", 3));
    lum::obrix::FbFeedBack fileRecord;
    fileRecord.set_file_path("/nonexistent/attachment");
    lum::obrix::DebugOption debug;
    debug.set_plugins(0x200);
    debug.set_debug_level(3);

    put("command_handlers", "server-set-get",
        command(kSetServer, 0, server.SerializeAsString()) + command(kGetServer, 0, ""));
    put("command_handlers", "proxy-set-get",
        command(kSetProxy, 0, proxy.SerializeAsString()) + command(kGetProxy, 0, "") +
            command(kSetProxy, 0, proxy.SerializeAsString()));
    // Sends a valid record, then one that does not parse while feedback is disabled. Mode 1 calls
    // enable with a null input, and the last record names an attachment that does not exist.
    put("command_handlers", "send-disable-enable",
        command(kSend, 0, record.SerializeAsString()) + command(kDisable, 0, "") +
            command(kSend, 0, "not a record") + command(kEnable, 1, "") +
            command(kSend, 0, fileRecord.SerializeAsString()));
    // The lone 0xff starts a varint that never ends, so the second keychain command gets a message
    // that cannot parse.
    put("command_handlers", "guid-keychain-cache",
        command(kGuid, 0, "") + command(kKeychain, 0, proxy.SerializeAsString()) +
            command(kKeychain, 0, "\xff") + command(kClearCache, 0, "") +
            command(kDebug, 0, debug.SerializeAsString()));
    // Covers each mode bit: 8 and 16 drop one output pointer, 24 both, 1 pairs a null input with a
    // positive length, 2 hides the input behind length 0, and 4 makes the length negative, so 10
    // bytes become -11. 31 sets all five. These eight commands are the most the target runs from
    // one input.
    put("command_handlers", "null-pointers",
        command(kGetServer, 8, "") + command(kGetProxy, 16, "") + command(kGuid, 24, "") +
            command(kSetServer, 1, server.SerializeAsString()) + command(kSetProxy, 2, "x") +
            command(kSend, 4, record.SerializeAsString()) +
            command(kDebug, 4, debug.SerializeAsString()) + command(kDefault, 31, "x"));
}

// ---- spool recovery (the layout is spool_recovery.cpp's) ----

class SpoolInput {
public:
    // Number choices: 0 small (1 + n), 1 the end of the range (max - n).
    SpoolInput& intactCursor(uint8_t numberChoice, uint8_t n, uint8_t offsetChoice) {
        // Like the other builder methods, appends its bytes and returns the object for chaining.
        // Nothing checks the order or the counts, so callers must follow the layout: cursor,
        // segment count, segments with their steps, acknowledge, counter.
        return bytes({1, numberChoice, n, offsetChoice});
    }
    SpoolInput& noCursor() { return bytes({0, 0}); }
    SpoolInput& damagedCursor(const std::string& junk) {
        // The junk's length is one byte, so at most 255 bytes can be announced correctly.
        bytes({2, 0, static_cast<uint8_t>(junk.size())});
        text_ += junk;
        return *this;
    }
    SpoolInput& segments(uint8_t count) { return bytes({count}); }
    // steps must equal the number of frame, tear and flip calls that follow for this segment, or
    // the later bytes are read as something else.
    SpoolInput& segment(uint8_t numberChoice, uint8_t n, uint8_t steps) {
        return bytes({numberChoice, n, 1, steps});
    }
    SpoolInput& frame(const std::string& payload) {
        // The payload length is one byte, so a payload may have at most 255 bytes. An empty one is
        // allowed and adds just two zero bytes.
        bytes({0, static_cast<uint8_t>(payload.size())});
        text_ += payload;
        return *this;
    }
    SpoolInput& tear(uint16_t at) {
        // The position goes low byte first: tear(35) adds 5, 35, 0.
        return bytes({5, static_cast<uint8_t>(at), static_cast<uint8_t>(at >> 8)});
    }
    SpoolInput& flip(uint16_t at) {
        return bytes({6, static_cast<uint8_t>(at), static_cast<uint8_t>(at >> 8), 0x40});
    }
    SpoolInput& acknowledge(uint8_t count) { return bytes({count}); }
    // The sequence counter: mode (0 absent, 1 intact), reservation step - 1,
    // value choice (1 the end of the range, 4 small), numbers taken, clean stop.
    SpoolInput& counter(uint8_t mode, uint8_t step, uint8_t choice, uint8_t taken, bool cleanStop) {
        // For example, counter(1, 3, 4, 6, true) adds 1, 3, 4, 0, 6, 1, where the 3 stands for a
        // reservation step of 4.
        return bytes({mode, step, choice, 0, taken, static_cast<uint8_t>(cleanStop ? 1 : 0)});
    }
    // Returns a reference into the builder. The seeds call it on a temporary, so the text has to
    // be used within the same statement, as the put calls do.
    const std::string& text() const { return text_; }

private:
    SpoolInput& bytes(std::initializer_list<uint8_t> values) {
        for (uint8_t v : values) text_.push_back(static_cast<char>(v));
        return *this;
    }
    std::string text_;
};

void spoolSeeds() {
    put("spool_recovery", "cursor-two-segments",
        SpoolInput()
            .intactCursor(0, 0, 0)
            .segments(2)
            .segment(0, 0, 3)
            .frame("abcde")
            .frame("xyz")
            .frame("")
            .segment(0, 1, 2)
            .frame("1234")
            .frame("5678")
            .acknowledge(2)
            .counter(1, 3, 4, 6, true)
            .text());
    // Damage counts as a step: each segment announces 3 for two frames plus one tear or flip.
    put("spool_recovery", "torn-and-damaged",
        SpoolInput()
            .noCursor()
            .segments(2)
            .segment(0, 0, 3)
            .frame("payload1")
            .frame("payload2")
            .tear(35)
            .segment(0, 2, 3)
            .frame("abcd")
            .frame("efgh")
            .flip(20)
            .acknowledge(1)
            .counter(1, 7, 4, 5, false)
            .text());
    // The numbers are max - 0 and then max - 1, so the segments come in descending order, with the
    // highest number first.
    put("spool_recovery", "numbering-at-the-end",
        SpoolInput()
            .intactCursor(1, 0, 1)
            .segments(2)
            .segment(1, 0, 1)
            .frame("last")
            .segment(1, 1, 1)
            .frame("before last")
            .acknowledge(1)
            .text());
    put("spool_recovery", "damaged-cursor",
        SpoolInput()
            .damagedCursor(std::string(20, 'C'))
            .segments(1)
            .segment(0, 0, 1)
            .frame("rec")
            .text());
    // No segments at all. The counter starts at the end of its range and three numbers are then
    // taken from it.
    put("spool_recovery", "counter-at-the-end",
        SpoolInput().noCursor().segments(0).acknowledge(0).counter(1, 0, 1, 3, false).text());
}

// ---- server batches: flag byte (bit 0: gzip), body ----

void batchSeeds() {
    lxfb::upload::Batch batch;
    batch.set_guid("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
    batch.set_batch_id(7);
    // The repeated 2 makes the third record a duplicate of the second, with identical content.
    for (uint64_t sequence : {1u, 2u, 2u}) {
        lxfb::upload::Record* record = batch.add_records();
        record->set_sequence(sequence);
        record->set_schema_id("s");
        record->set_prod_id("460");
        record->set_module_id("mod");
        record->set_blob(std::string("\x00\xff", 2));
        record->set_accepted_unix_ms(1700000000000);
    }
    lxfb::upload::Record* withFile = batch.add_records();
    // The largest sequence number a uint64 can hold, on a record that carries a file instead of a
    // blob.
    withFile->set_sequence(UINT64_MAX);
    withFile->set_file_name("report.txt");
    withFile->set_file_content("content");
    // Built by count and character, because a string made from the literal "\0" would be empty and
    // the flag byte would be lost.
    const std::string plain(1, '\0'), compressed(1, '\1');
    put("batch_store", "records-and-duplicate", plain + batch.SerializeAsString());
    put("batch_store", "records-and-duplicate-gzip",
        compressed + lxtest::Gzip(batch.SerializeAsString()));
    // Two gzip members back to back, as a client may send them.
    put("batch_store", "two-gzip-members",
        compressed + lxtest::Gzip(batch.SerializeAsString()) + lxtest::Gzip(""));
    // A small body that unpacks past the batch limit.
    put("batch_store", "gzip-bomb", compressed + lxtest::Gzip(std::string(2u << 20, 'x')));
    lxfb::upload::Batch empty;
    empty.set_guid("g");
    empty.set_batch_id(0);
    put("batch_store", "no-records", plain + empty.SerializeAsString());
    empty.set_guid("");
    put("batch_store", "empty-guid", plain + empty.SerializePartialAsString());
}

// ---- server answers ----

// Mode 2: status (u16), one header line, body (see upload_answer.cpp).
std::string structuredAnswer(uint16_t status, const std::string& header, const std::string& body) {
    // The status goes low byte first, so 503 becomes 0xf7 0x01. The newline ends the header, so
    // header must not contain one; an empty header leaves just the newline. The body is the rest.
    std::string out("\x02");
    out.push_back(static_cast<char>(status & 0xff));
    out.push_back(static_cast<char>(status >> 8));
    return out + header + "\n" + body;
}

void answerSeeds() {
    // The figures fit the batch of batchSeeds: batch 7 with four records, one of them a duplicate,
    // leaves three stored.
    lxfb::upload::BatchAck ack;
    ack.set_batch_id(7);
    ack.set_stored(3);
    ack.set_duplicates(1);
    const std::string body = ack.SerializeAsString();
    put("upload_answer", "200-ack",
        structuredAnswer(200, "Content-Type: application/x-protobuf", body));
    put("upload_answer", "503-retry-after", structuredAnswer(503, "Retry-After: 5", ""));
    put("upload_answer", "429-retry-date",
        structuredAnswer(429, "Retry-After: Wed, 21 Oct 2099 07:28:00 GMT", "no"));
    put("upload_answer", "413", structuredAnswer(413, "", "too large"));
    put("upload_answer", "301", "\x01HTTP/1.0 301 Moved\r\nLocation: /elsewhere\r\n\r\n");
    // Mode 0: the bytes as sent.
    const std::string raw(1, '\0');
    // No Content-Length is sent, so the body ends only when the connection closes.
    put("upload_answer", "400-close",
        raw + "HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\nbad\n");
    // The chunk announces 4 bytes, so body must have at least that many. The chunked framing is
    // complete, but it carries just the first four bytes of the acknowledgement.
    put("upload_answer", "200-chunked",
        raw +
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
            "4\r\n" +
            body.substr(0, 4) + "\r\n0\r\n\r\n");
    // The 100 is an interim answer; the client has to read on to the 204, which has no body.
    put("upload_answer", "100-then-204",
        raw + "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 204 No Content\r\n\r\n");
    // Only the mode byte, so the server's answer is empty.
    put("upload_answer", "nothing", raw);
}

}  // namespace

int main(int argc, char** argv) {
    // Exit status 2 means wrong usage, 1 a failed seed and 0 success.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT-FOLDER\n", argv[0]);
        return 2;
    }
    g_out = argv[1];
    try {
        propertyListSeeds();
        configStoreSeeds();
        codeSignatureSeeds();
        commandSeeds();
        spoolSeeds();
        batchSeeds();
        answerSeeds();
    } catch (const std::exception& e) {
        // The first exception stops the remaining seed functions, and the seeds written before it
        // stay on disk, so a failed run leaves an incomplete set.
        std::fprintf(stderr, "seed generator: %s\n", e.what());
        return 1;
    }
    return 0;
}
