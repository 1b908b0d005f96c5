// How every message parses and serializes: presence, unknown fields and
// enumeration values, foreign wire types, required fields at depth, packed
// input, 64-bit and negative numbers.
#include <gtest/gtest.h>

#include <string>

#include "ObrixCommonMsg.pb.h"
#include "ObrixFBEMsg.pb.h"
#include "ObrixServiceInternalMsg.pb.h"
#include "ObrixX.pb.h"
#include "Wire.h"

using namespace lum::obrix;

namespace {

template <typename Message>
Message parsed(const Wire& wire, bool expectSuccess = true) {
    Message message;
    EXPECT_EQ(message.ParseFromArray(wire.data(), wire.size()), expectSuccess);
    return message;
}

TEST(SchemaPresence, ExplicitDefaultsArePresentAndWritten) {
    FbGeneralCfg cfg;
    cfg.set_enable_feedback(true);
    EXPECT_TRUE(cfg.has_enable_feedback());
    EXPECT_EQ(cfg.SerializeAsString(), Wire().number(12, 1).str());

    General general;
    EXPECT_EQ(general.SerializeAsString(), "");
    general.set_protect_obrix_self(false);
    EXPECT_EQ(general.SerializeAsString(), std::string("\x10\x00", 2));
}

TEST(SchemaPresence, EmptyAndAbsentTextEncodeDifferently) {
    StringType value;
    EXPECT_EQ(value.SerializeAsString(), "");
    value.set_value("");
    EXPECT_EQ(value.SerializeAsString(), std::string("\x0A\x00", 2));
}

TEST(SchemaPresence, RepeatedMessagesKeepOrderAndTheirOwnPresence) {
    const Wire wire = Wire()
                          .text(1, Wire().number(1, 7).str())
                          .text(1, Wire().number(2, 0).str())
                          .text(1, Wire().number(1, 9).number(2, 4).str());
    const UIntPairArray pairs = parsed<UIntPairArray>(wire);
    ASSERT_EQ(pairs.values_size(), 3);
    EXPECT_TRUE(pairs.values(0).has_first() && !pairs.values(0).has_second());
    EXPECT_TRUE(!pairs.values(1).has_first() && pairs.values(1).has_second());
    EXPECT_EQ(pairs.values(2).first(), 9u);
    EXPECT_EQ(pairs.SerializeAsString(), wire.str());
}

TEST(SchemaUnknownFields, UndefinedFieldIsKeptAndWrittenAfterKnownFields) {
    const std::string extra = Wire().text(7, "seven").str();
    const Wire wire = Wire().append(extra).text(1, "mod").text(6, "/tmp/f");
    const FbFeedBack record = parsed<FbFeedBack>(wire);
    EXPECT_EQ(record.module_name(), "mod");
    EXPECT_EQ(record.SerializeAsString(), Wire().text(1, "mod").text(6, "/tmp/f").str() + extra);
}

TEST(SchemaUnknownFields, MergeAppendsSwapExchangesClearDrops) {
    const std::string a = Wire().number(20, 1).str();
    const std::string b = Wire().number(21, 2).str();
    FbFeedBack first = parsed<FbFeedBack>(Wire().append(a));
    FbFeedBack second = parsed<FbFeedBack>(Wire().append(b));

    FbFeedBack merged = first;
    merged.MergeFrom(second);
    EXPECT_EQ(merged.SerializeAsString(), a + b);

    first.Swap(&second);
    EXPECT_EQ(first.SerializeAsString(), b);
    EXPECT_EQ(second.SerializeAsString(), a);

    merged.Clear();
    EXPECT_EQ(merged.SerializeAsString(), "");
}

TEST(SchemaUnknownFields, KnownNumberWithForeignWireTypeStaysUnknown) {
    const Wire wire = Wire().text(2, "443");  // fbe_port is a varint
    const FbGeneralCfg cfg = parsed<FbGeneralCfg>(wire);
    EXPECT_FALSE(cfg.has_fbe_port());
    EXPECT_EQ(cfg.SerializeAsString(), wire.str());
}

TEST(SchemaEnumerations, RefusedValuesGoToUnknownFieldsAndAreWrittenAgain) {
    const struct {
        const char* what;
        int value;
        bool stored;
    } cases[] = {
        {"FileEvent.event 65536", 65536, true},
        {"FileEvent.event 128", 128, true},
        {"FileEvent.event 3", 3, false},
        {"FileEvent.event 0", 0, false},
    };
    for (const auto& c : cases) {
        const Wire wire = Wire().number(1, 5).number(2, c.value);
        const FileEvent event = parsed<FileEvent>(wire);
        EXPECT_EQ(event.has_event(), c.stored) << c.what;
        EXPECT_EQ(event.event(), c.stored ? c.value : 1) << c.what;
        EXPECT_EQ(event.SerializeAsString(), wire.str()) << c.what;
    }
}

TEST(SchemaEnumerations, NegativeValuesAsTenByteVarints) {
    const struct {
        int value;
        bool stored;
    } cases[] = {{25, true}, {9, true}, {-1, true}, {5, false}, {10, false}};
    for (const auto& c : cases) {
        const Wire wire = Wire().number(3, c.value);
        const VirusProperty vp = parsed<VirusProperty>(wire);
        EXPECT_EQ(vp.has_first_action(), c.stored) << c.value;
        EXPECT_EQ(vp.first_action(), c.stored ? c.value : -1) << c.value;
        EXPECT_EQ(vp.SerializeAsString(), wire.str()) << c.value;
    }

    const Wire minusOne = Wire().number(16, -1);
    ASSERT_EQ(minusOne.size(), 12);  // two-byte tag, ten-byte value
    EXPECT_EQ(parsed<QueryInfo>(minusOne).grid_result(), GRID_RESULT_MINUS_1);
    EXPECT_TRUE(parsed<QueryInfo>(minusOne).has_grid_result());
}

TEST(SchemaEnumerations, ScheduleIntervalOutsideOneToFiveIsUnknown) {
    for (int value : {0, 6}) {
        const TaskScheduleData data = parsed<TaskScheduleData>(Wire().number(1, value));
        EXPECT_FALSE(data.has_schedule_interval()) << value;
        EXPECT_EQ(data.schedule_interval(), 1) << value;
        EXPECT_EQ(data.SerializeAsString(), Wire().number(1, value).str());
    }
    EXPECT_EQ(parsed<TaskScheduleData>(Wire().number(1, 5)).schedule_interval(), 5);
}

TEST(SchemaEnumerations, RepeatedEnumKeepsAcceptedElementsUnpackedOrPacked) {
    const Wire unpacked = Wire().number(26, 1024).number(26, 7).number(26, 6).number(26, 0);
    const Wire packed = Wire().append(packedVarints(26, {1024, 7, 6, 0}));
    for (const Wire* wire : {&unpacked, &packed}) {
        const QueryConfig config = parsed<QueryConfig>(*wire);
        ASSERT_EQ(config.query_type_exception_list_size(), 2);
        EXPECT_EQ(config.query_type_exception_list(0), QUERY_TYPE_1024);
        EXPECT_EQ(config.query_type_exception_list(1), QUERY_TYPE_6);
        // Accepted elements first, unpacked; refused ones after, with their tags.
        EXPECT_EQ(config.SerializeAsString(),
                  Wire().number(26, 1024).number(26, 6).number(26, 7).number(26, 0).str());
    }
}

TEST(SchemaRepeatedScalars, WrittenUnpackedAndReadPacked) {
    MachOInfo info;
    info.add_str_hash(1.5);
    info.add_str_hash(-2.0);
    info.add_opcode_hash(-3);
    const Wire expected = Wire().fixed64(28, 1.5).fixed64(28, -2.0).number(30, -3);
    EXPECT_EQ(info.SerializeAsString(), expected.str());

    const Wire packed =
        Wire().text(28, Wire().raw64(1.5).raw64(-2.0).str()).append(packedVarints(30, {-3}));
    const MachOInfo fromPacked = parsed<MachOInfo>(packed);
    ASSERT_EQ(fromPacked.str_hash_size(), 2);
    EXPECT_EQ(fromPacked.str_hash(1), -2.0);
    ASSERT_EQ(fromPacked.opcode_hash_size(), 1);
    EXPECT_EQ(fromPacked.opcode_hash(0), -3);
    EXPECT_EQ(fromPacked.SerializeAsString(), expected.str());
}

TEST(SchemaNumbers, SixtyFourBitAndNegativeValuesRoundTrip) {
    LoadCmdSegment segment;
    segment.set_vmaddr(0x100000000ull);
    segment.set_filesize(UINT64_MAX);
    segment.add_section()->set_addr(0x7fff00000000ull);
    const LoadCmdSegment back = parsed<LoadCmdSegment>(Wire().append(segment.SerializeAsString()));
    EXPECT_EQ(back.vmaddr(), 0x100000000ull);
    EXPECT_EQ(back.filesize(), UINT64_MAX);
    EXPECT_EQ(back.section(0).addr(), 0x7fff00000000ull);

    FbGeneralCfg cfg;
    cfg.set_fbe_port(-1);
    const std::string bytes = cfg.SerializeAsString();
    EXPECT_EQ(bytes.size(), 11u);
    EXPECT_EQ(parsed<FbGeneralCfg>(Wire().append(bytes)).fbe_port(), -1);

    FileEvent event;
    event.set_uid(-5);
    event.set_org_event(0xFFFFFFFFu);
    const FileEvent eventBack = parsed<FileEvent>(Wire().append(event.SerializeAsString()));
    EXPECT_EQ(eventBack.uid(), -5);
    EXPECT_EQ(eventBack.org_event(), 0xFFFFFFFFu);
}

TEST(SchemaText, BytesAndTextAreNotCheckedForUtf8) {
    const std::string blob("\x00\xFF\xFE\x80", 4);
    const FbFeedBack record = parsed<FbFeedBack>(Wire().text(1, "\xC3\x28").text(5, blob));
    EXPECT_EQ(record.module_name(), "\xC3\x28");
    EXPECT_EQ(record.blob_data(), blob);
}

TEST(SchemaRequired, MissingRequiredFieldFailsTheParseButKeepsWhatWasRead) {
    FbServerInfo server;
    EXPECT_FALSE(server.ParseFromArray(Wire().text(1, "host").number(2, 443).data(),
                                       Wire().text(1, "host").number(2, 443).size()));
    EXPECT_FALSE(server.IsInitialized());
    EXPECT_EQ(server.fbe_server_host(), "host");
    EXPECT_EQ(server.fbe_port(), 443);

    const DebugOption option = parsed<DebugOption>(Wire().number(2, 7), false);
    EXPECT_EQ(option.debug_level(), 7);
}

TEST(SchemaRequired, RequiredFieldsAtDepth) {
    const std::string noPath = Wire().text(2, "").str();  // Insensitive without path
    const std::string scriptWithoutStype = Wire().text(1, Wire().text(1, "sh").str()).str();
    const struct {
        const char* what;
        bool parses;
        bool (*parse)(const Wire&);
        Wire wire;
    } cases[] = {
        {"QueryConfig, insensitive_folder without path", false,
         [](const Wire& w) { return QueryConfig().ParseFromArray(w.data(), w.size()); },
         Wire().number(1, 9).text(21, noPath)},
        {"QueryConfig, Script without stype", false,
         [](const Wire& w) { return QueryConfig().ParseFromArray(w.data(), w.size()); },
         Wire().text(8, scriptWithoutStype)},
        {"QueryConfig, complete script", true,
         [](const Wire& w) { return QueryConfig().ParseFromArray(w.data(), w.size()); },
         Wire().text(8, Wire().text(1, Wire().text(1, "sh").number(6, 0).str()).str())},
        {"QueryResultInfoBatch, tmp_insensitive without path", false,
         [](const Wire& w) { return QueryResultInfoBatch().ParseFromArray(w.data(), w.size()); },
         Wire().text(1, Wire().number(1, 0).text(2, Wire().text(10, noPath).str()).str())},
        {"QueryResultInfoEx with index 0", true,
         [](const Wire& w) { return QueryResultInfoEx().ParseFromArray(w.data(), w.size()); },
         Wire().number(1, 0)},
        {"FileEventArray, events only", false,
         [](const Wire& w) { return FileEventArray().ParseFromArray(w.data(), w.size()); },
         Wire().text(2, Wire().number(7, 1).str())},
        {"FileEventArray, plugins and no events", true,
         [](const Wire& w) { return FileEventArray().ParseFromArray(w.data(), w.size()); },
         Wire().number(1, 3)},
        {"RegFileEvent, plugin only", true,
         [](const Wire& w) { return RegFileEvent().ParseFromArray(w.data(), w.size()); },
         Wire().number(1, 3)},
    };
    for (const auto& c : cases) EXPECT_EQ(c.parse(c.wire), c.parses) << c.what;

    QueryConfig config;
    EXPECT_FALSE(config.ParseFromArray(cases[0].wire.data(), cases[0].wire.size()));
    EXPECT_EQ(config.timeout(), 9u);
    EXPECT_EQ(config.insensitive_folder_size(), 1);
}

TEST(SchemaMalformed, TruncatedOrEndGroupInputFails) {
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"truncated varint", "\x08\x80"},
        {"length past the end",
         "\x0A\x05"
         "ab"},
        {"end-group tag", Wire().tag(3, Wire::kEndGroup).str()},
        {"truncated fixed64", "\x39\x01\x02"},
    };
    for (const auto& c : cases) {
        FbFeedBack record;
        EXPECT_FALSE(record.ParseFromArray(c.bytes.data(), static_cast<int>(c.bytes.size())))
            << c.what;
    }
}

}  // namespace
