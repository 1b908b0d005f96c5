// Settings dictionaries to messages and back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PlistBuild.h"
#include "PlistConvert.h"

using namespace lum::obrix;

namespace {

// Checks the convert functions that carry settings between Core Foundation dictionaries and the
// messages FbGeneralCfg and General. On reading, a key has to match exactly and its value has to
// have the field's type and range; a value that does not fit is skipped while the call still
// returns true, and a null dictionary gives false. On writing, the dictionary ends up with just
// the fields present in the message. The tests therefore look at presence as well as values,
// because an unset field still reads as its default.
TEST(ConvertToFbGeneralCfg, TakesOnlyValuesOfTheFieldsType) {
    PlistBuild b;
    const struct {
        const char* what;
        CFTypeRef value;
        bool set;
        int port;
    } ports[] = {
        {"text 443", b.text("443"), false, 0},
        {"integer 443", b.number(443), true, 443},
        {"integer 2^32", b.number(int64_t(1) << 32), false, 0},
        {"integer -1", b.number(-1), true, -1},
        {"boolean", b.flag(true), false, 0},
    };
    for (const auto& c : ports) {
        FbGeneralCfg cfg;
        EXPECT_TRUE(convert(b.dict({{"fbe_port", c.value}}), cfg)) << c.what;
        // Presence is the telling check for 2^32: cut to 32 bits it would be 0, the same number an
        // unset port reads as, so only has_fbe_port() separates a skipped value from a truncated
        // one.
        EXPECT_EQ(cfg.has_fbe_port(), c.set) << c.what;
        EXPECT_EQ(cfg.fbe_port(), c.port) << c.what;
    }

    // Core Foundation has separate types for numbers and booleans, and neither stands in for the
    // other: the integer 1 leaves the flag unset, just as a boolean left the port unset above.
    FbGeneralCfg fromInteger;
    convert(b.dict({{"enable_feedback", b.number(1)}}), fromInteger);
    EXPECT_FALSE(fromInteger.has_enable_feedback());
    FbGeneralCfg fromBoolean;
    convert(b.dict({{"enable_feedback", b.flag(false)}, {"use_proxy", b.flag(true)}}), fromBoolean);
    EXPECT_TRUE(fromBoolean.has_enable_feedback());
    EXPECT_FALSE(fromBoolean.enable_feedback());
    EXPECT_TRUE(fromBoolean.use_proxy());

    FbGeneralCfg untouched;
    EXPECT_FALSE(convert(static_cast<CFDictionaryRef>(nullptr), untouched));
}

TEST(ConvertToFbGeneralCfg, MergesOverTheMessageAndMatchesKeysExactly) {
    PlistBuild b;
    FbGeneralCfg cfg;
    cfg.set_fbe_server_host("kept.example");
    cfg.set_port(8080);
    // The stored 3128 replaces 8080, while the host survives because the only similar key differs
    // in case and counts as unknown.
    convert(b.dict({{"port", b.number(3128)}, {"Fbe_Server_Host", b.text("wrong case")}}), cfg);
    EXPECT_EQ(cfg.fbe_server_host(), "kept.example");
    EXPECT_EQ(cfg.port(), 3128);
}

TEST(ConvertToFbGeneralCfg, TextComesOutAsUtf8AndEmptyTextIsPresent) {
    PlistBuild b;
    // The literal is split after \xBC because a hex escape takes in every hex digit that follows,
    // and the b and e of "ber" are such digits. The text holds UTF-8 sequences of two, three and
    // four bytes.
    const std::string nonAscii =
        "\xC3\xBC"
        "ber-\xE6\x9C\x8D\xE5\x8A\xA1-\xF0\x9F\x98\x80";
    FbGeneralCfg cfg;
    convert(b.dict({{"fbe_server_host", b.text("plain.example")},
                    {"product_version", b.text(nonAscii)},
                    {"fbe_cert", b.text("")}}),
            cfg);
    EXPECT_EQ(cfg.fbe_server_host(), "plain.example");
    EXPECT_EQ(cfg.product_version(), nonAscii);
    EXPECT_TRUE(cfg.has_fbe_cert());
    EXPECT_EQ(cfg.fbe_cert(), "");
}

TEST(ConvertFromFbGeneralCfg, WritesOneKeyPerPresentFieldAndNothingElse) {
    PlistBuild b;
    // Neither key is set in the message, so both have to go: the conversion replaces the old
    // content of the dictionary and does not merge into it.
    CFMutableDictionaryRef dict = b.dict({{"stale", b.text("x")}, {"fbe_port", b.number(1)}});
    FbGeneralCfg cfg;
    cfg.set_enable_feedback(false);
    ASSERT_TRUE(convert(cfg, dict));
    EXPECT_EQ(keysOf(dict), std::vector<std::string>{"enable_feedback"});
    // Comparing pointers is enough, as kCFBooleanFalse is a single shared object; a number 0 in
    // its place would fail here.
    EXPECT_EQ(CFDictionaryGetValue(dict, CFSTR("enable_feedback")), kCFBooleanFalse);

    EXPECT_FALSE(convert(cfg, static_cast<CFMutableDictionaryRef>(nullptr)));
}

TEST(ConvertFromFbGeneralCfg, RoundTripKeepsExactlyTheKnownKeysOfTheRightType) {
    PlistBuild b;
    CFDictionaryRef original = b.dict({
        {"fbe_server_host", b.text("fb.example")},
        {"fbe_port", b.number(443)},
        {"fbe_cert", b.text("/c.pem")},
        {"use_sys_proxy", b.flag(false)},
        {"use_proxy", b.flag(true)},
        {"protocol", b.number(2)},
        {"server_addr", b.text("proxy")},
        {"port", b.text("3128")},  // wrong type
        {"need_password", b.flag(true)},
        {"user_name", b.text("enc-u")},
        {"password", b.text("enc-p")},
        {"enable_feedback", b.flag(true)},
        {"product_id", b.number(461)},
        {"product_version", b.text("1.2")},
        {"product_lang_code", b.number(int64_t(1) << 40)},  // too large
        {"unknown", b.text("dropped")},
    });
    FbGeneralCfg cfg;
    ASSERT_TRUE(convert(original, cfg));
    CFMutableDictionaryRef back = b.dict({});
    ASSERT_TRUE(convert(cfg, back));
    // Of the 16 keys above 13 remain: port is text, product_lang_code at 2^40 exceeds 32 bits, and
    // unknown matches no field. The list is alphabetical and compared position by position, so a
    // new key belongs at its sorted place.
    const std::vector<std::string> expected = {
        "enable_feedback", "fbe_cert",      "fbe_port",        "fbe_server_host", "need_password",
        "password",        "product_id",    "product_version", "protocol",        "server_addr",
        "use_proxy",       "use_sys_proxy", "user_name"};
    EXPECT_EQ(keysOf(back), expected);
    for (const std::string& key : expected) {
        CFRef<CFStringRef> name(
            CFStringCreateWithCString(nullptr, key.c_str(), kCFStringEncodingUTF8));
        // CFEqual compares by type and value, so the objects in the two dictionaries need not be
        // the same ones.
        EXPECT_TRUE(CFEqual(CFDictionaryGetValue(original, name.get()),
                            CFDictionaryGetValue(back, name.get())))
            << key;
    }
}

TEST(ConvertToGeneral, ReadsTheServiceSettings) {
    PlistBuild b;
    General absent;
    ASSERT_TRUE(convert(b.dict({{"other", b.number(1)}}), absent));
    EXPECT_FALSE(absent.has_protect_obrix_self());
    // Without the key the flag reads as true and worker_thread as 1. These defaults come from the
    // message, so only has_protect_obrix_self() shows that nothing was stored.
    EXPECT_TRUE(absent.protect_obrix_self());
    EXPECT_EQ(absent.worker_thread(), 1);

    General full;
    ASSERT_TRUE(convert(b.dict({{"worker_thread", b.number(4)},
                                {"protect_obrix_self", b.flag(false)},
                                {"load_signature", b.array({b.text("b"), b.text("a")})}}),
                        full));
    EXPECT_EQ(full.worker_thread(), 4);
    EXPECT_FALSE(full.protect_obrix_self());
    ASSERT_EQ(full.load_signature_size(), 2);
    // The order b, a is kept as stored, not sorted.
    EXPECT_EQ(full.load_signature(0), "b");
    EXPECT_EQ(full.load_signature(1), "a");
}

TEST(ConvertToGeneral, LoadSignatureIsAllStringsOrEmpty) {
    PlistBuild b;
    const struct {
        const char* what;
        CFTypeRef value;
        int size;
    } cases[] = {
        {"empty array", b.array({}), 0},
        {"two strings and a number", b.array({b.text("a"), b.text("b"), b.number(3)}), 0},
        {"not an array: list kept", b.text("a"), 1},
    };
    for (const auto& c : cases) {
        General general;
        // The earlier element tells replacing from leaving alone. An array always replaces the
        // list, and one element that is no string empties it, so two strings and a number give 0
        // and not 2. A value that is no array leaves "previous" in place, hence the size 1.
        general.add_load_signature("previous");
        ASSERT_TRUE(convert(b.dict({{"load_signature", c.value}}), general)) << c.what;
        EXPECT_EQ(general.load_signature_size(), c.size) << c.what;
    }

    google::protobuf::RepeatedPtrField<std::string> list;
    // Called directly, an empty array counts as success, while a null array or a missing key
    // returns false.
    EXPECT_TRUE(convert(static_cast<CFArrayRef>(b.array({})), list));
    EXPECT_FALSE(convert(static_cast<CFArrayRef>(nullptr), list));
    EXPECT_FALSE(convert(b.dict({}), "load_signature", list));
}

TEST(ConvertText, NullTextLeavesTheOutputAlone) {
    std::string out = "kept";
    // A false result means nothing was written, so a caller can put a fallback into the output
    // before the call.
    EXPECT_FALSE(convert(static_cast<CFStringRef>(nullptr), out));
    EXPECT_EQ(out, "kept");
}

}  // namespace
