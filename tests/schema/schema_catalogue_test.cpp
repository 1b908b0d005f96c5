// What the schemas declare: type names, labels, field numbers, defaults and
// the values each enumeration accepts.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "ObrixCommonMsg.pb.h"
#include "ObrixFBEMsg.pb.h"
#include "ObrixServiceInternalMsg.pb.h"
#include "ObrixX.pb.h"

using namespace lum::obrix;

namespace {

struct MessageCase {
    const google::protobuf::MessageLite* instance;
    const char* typeName;
    bool hasRequiredField;  // then zero bytes do not parse
};

#define MESSAGE(type, required) \
    { &type::default_instance(), "lum.obrix." #type, required }

const MessageCase kMessages[] = {
    MESSAGE(FbGeneralCfg, false),
    MESSAGE(FbServerInfo, true),
    MESSAGE(FbProxyInfo, false),
    MESSAGE(FbFeedBack, false),
    MESSAGE(General, false),
    MESSAGE(DbGeneral, false),
    MESSAGE(BoolType, false),
    MESSAGE(UIntType, false),
    MESSAGE(IntType, false),
    MESSAGE(StringType, false),
    MESSAGE(IntArray, false),
    MESSAGE(UIntArray, false),
    MESSAGE(UIntPair, false),
    MESSAGE(UIntPairArray, false),
    MESSAGE(NullObject, false),
    MESSAGE(ProxyData, false),
    MESSAGE(EventData, false),
    MESSAGE(TaskScheduleData, false),
    MESSAGE(DebugOption, true),
    MESSAGE(VirusScanResult, false),
    MESSAGE(FileEvent, false),
    MESSAGE(FileEventArray, true),
    MESSAGE(FileEventResult, true),
    MESSAGE(sperateConfig, false),
    MESSAGE(RegFileEvent, true),
    MESSAGE(URLEvent, false),
    MESSAGE(RegNetworkEvent, true),
    MESSAGE(NetworkEvent, false),
    MESSAGE(DNSEvent, false),
    MESSAGE(URLEventArray, true),
    MESSAGE(NetworkEventArray, true),
    MESSAGE(DNSEventArray, true),
    MESSAGE(AuditNetInfo, false),
    MESSAGE(AuditArgItem, false),
    MESSAGE(AuditpipeEvent, false),
    MESSAGE(AuditpipeEventArray, true),
    MESSAGE(ContentFilterStream, false),
    MESSAGE(ScriptSingleRule, false),
    MESSAGE(ScriptMultiRule, false),
    MESSAGE(Script, true),
    MESSAGE(ScriptFilter, true),
    MESSAGE(ScriptContent, true),
    MESSAGE(ScriptFilterLineSetting, false),
    MESSAGE(ScriptConfig, false),
    MESSAGE(SignWhiteList, false),
    MESSAGE(InsensitiveComb, false),
    MESSAGE(Insensitive, true),
    MESSAGE(ProcessCond, false),
    MESSAGE(RealtimeExceptionFileList, false),
    MESSAGE(WhiteList, false),
    MESSAGE(GerReqConfig, true),
    MESSAGE(AVConfig, false),
    MESSAGE(QueryConfig, false),
    MESSAGE(ExceptionForSensitiveFolder, false),
    MESSAGE(QueryGCL, false),
    MESSAGE(DylibInfo, false),
    MESSAGE(LoadCmdInfo, false),
    MESSAGE(LoadCmdSymtab, false),
    MESSAGE(LoadCmdDysymtab, false),
    MESSAGE(LoadCmdDyldInfo, false),
    MESSAGE(LoadCmdSection, false),
    MESSAGE(LoadCmdSegment, false),
    MESSAGE(LoadCmdLinkeditData, false),
    MESSAGE(LoadCmdTwolevelHints, false),
    MESSAGE(LoadCmdSymseg, false),
    MESSAGE(LoadCmdDataInCodeEntry, false),
    MESSAGE(LoadCmdTlvDescriptor, false),
    MESSAGE(AutoRunInfo, false),
    MESSAGE(MachOInfo, false),
    MESSAGE(PackedInfo, false),
    MESSAGE(FATInfo, false),
    MESSAGE(FileFilter, false),
    MESSAGE(MachineLearninghash, false),
    MESSAGE(FileInfo, false),
    MESSAGE(SignInfo, false),
    MESSAGE(BundleInfo, false),
    MESSAGE(QueryInfo, false),
    MESSAGE(VirusProperty, false),
    MESSAGE(QueryResultInfo, false),
    MESSAGE(RelatedFileList, false),
    MESSAGE(QueryInfoBatch, false),
    MESSAGE(QueryResultInfoEx, true),
    MESSAGE(QueryResultInfoBatch, false),
};
#undef MESSAGE

TEST(SchemaCatalogue, EveryMessageHasItsTypeNameAndParsesZeroBytesUnlessItHasRequiredFields) {
    for (const MessageCase& c : kMessages) {
        SCOPED_TRACE(c.typeName);
        EXPECT_EQ(c.instance->GetTypeName(), c.typeName);
        std::unique_ptr<google::protobuf::MessageLite> message(c.instance->New());
        EXPECT_EQ(message->ParsePartialFromArray("", 0), true);
        EXPECT_EQ(message->IsInitialized(), !c.hasRequiredField);
        EXPECT_EQ(message->ByteSizeLong(), 0u);
    }
}

TEST(SchemaCatalogue, FieldNumberConstantsFollowTheFieldNames) {
    const struct {
        const char* constant;
        int actual;
        int expected;
    } cases[] = {
        {"FbGeneralCfg::kFbeServerHostFieldNumber", FbGeneralCfg::kFbeServerHostFieldNumber, 1},
        {"FbGeneralCfg::kProductLangCodeFieldNumber", FbGeneralCfg::kProductLangCodeFieldNumber,
         15},
        {"FbServerInfo::kProductLangCodeFieldNumber", FbServerInfo::kProductLangCodeFieldNumber, 4},
        {"FbFeedBack::kFilePathFieldNumber", FbFeedBack::kFilePathFieldNumber, 6},
        {"General::kLoadSignatureFieldNumber", General::kLoadSignatureFieldNumber, 3},
        {"TaskScheduleData::kIntervalHoursFieldNumber", TaskScheduleData::kIntervalHoursFieldNumber,
         7},
        {"QueryConfig::kUrlRegexFieldNumber", QueryConfig::kUrlRegexFieldNumber, 5},
        {"QueryConfig::kScriptCfgFieldNumber", QueryConfig::kScriptCfgFieldNumber, 8},
        {"QueryConfig::kWhiteListFieldNumber", QueryConfig::kWhiteListFieldNumber, 13},
        {"QueryConfig::kEnableGetFieldNumber", QueryConfig::kEnableGetFieldNumber, 20},
        {"QueryConfig::kAvConfigFieldNumber", QueryConfig::kAvConfigFieldNumber, 28},
        {"ScriptConfig::kLineSettingFieldNumber", ScriptConfig::kLineSettingFieldNumber, 5},
        {"MachOInfo::kDyldOnlyFieldNumber", MachOInfo::kDyldOnlyFieldNumber, 21},
        {"MachOInfo::kTwoLevelHintsFieldNumber", MachOInfo::kTwoLevelHintsFieldNumber, 26},
        {"MachOInfo::kWnoxFieldNumber", MachOInfo::kWnoxFieldNumber, 32},
        {"LoadCmdSection::kReserved3FieldNumber", LoadCmdSection::kReserved3FieldNumber, 12},
        {"PackedInfo::kUnpackedSha256FieldNumber", PackedInfo::kUnpackedSha256FieldNumber, 3},
        {"BundleInfo::kIconFileFieldNumber", BundleInfo::kIconFileFieldNumber, 11},
        {"QueryInfo::kFileInfoFieldNumber", QueryInfo::kFileInfoFieldNumber, 2},
        {"QueryInfo::kFatInfoFieldNumber", QueryInfo::kFatInfoFieldNumber, 3},
        {"QueryInfo::kBundleInfoFieldNumber", QueryInfo::kBundleInfoFieldNumber, 5},
        {"QueryInfo::kMatchExtentionBlacklistFieldNumber",
         QueryInfo::kMatchExtentionBlacklistFieldNumber, 19},
        {"QueryResultInfo::kMlScoreFieldNumber", QueryResultInfo::kMlScoreFieldNumber, 13},
        {"SignInfo::kTeamIdentiferFieldNumber", SignInfo::kTeamIdentiferFieldNumber, 6},
        {"SignInfo::kPublickeysha256FieldNumber", SignInfo::kPublickeysha256FieldNumber, 10},
    };
    for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.constant;
}

TEST(SchemaCatalogue, AbsentFieldsReadTheirDefaults) {
    const FbGeneralCfg cfg;
    const General general;
    const QueryConfig query;
    const QueryInfo info;
    const QueryResultInfo result;
    const struct {
        const char* field;
        int64_t actual;
        int64_t expected;
    } cases[] = {
        {"FbGeneralCfg.use_sys_proxy", cfg.use_sys_proxy(), true},
        {"FbGeneralCfg.enable_feedback", cfg.enable_feedback(), true},
        {"FbGeneralCfg.product_id", cfg.product_id(), 460},
        {"FbGeneralCfg.use_proxy", cfg.use_proxy(), false},
        {"FbProxyInfo.use_sys_proxy", FbProxyInfo().use_sys_proxy(), true},
        {"ProxyData.use_sys_proxy", ProxyData().use_sys_proxy(), false},
        {"General.worker_thread", general.worker_thread(), 1},
        {"General.protect_obrix_self", general.protect_obrix_self(), true},
        {"TaskScheduleData.schedule_interval", TaskScheduleData().schedule_interval(), 1},
        {"FileEvent.event", FileEvent().event(), 1},
        {"FileEventResult.type", FileEventResult().type(), 1},
        {"NetworkEvent.event", NetworkEvent().event(), 1},
        {"sperateConfig.enable_time_machine_scan", sperateConfig().enable_time_machine_scan(),
         true},
        {"sperateConfig.enable_exclude", sperateConfig().enable_exclude(), true},
        {"RegFileEvent.type", RegFileEvent().type(), 255},
        {"RegNetworkEvent.type", RegNetworkEvent().type(), 255},
        {"ScriptSingleRule.rule", ScriptSingleRule().rule(), 1},
        {"ScriptSingleRule.range_type", ScriptSingleRule().range_type(), 1},
        {"ScriptFilter.offset", ScriptFilter().offset(), 2},
        {"ScriptContent.max_len", ScriptContent().max_len(), 1024},
        {"ScriptContent.max_percent", ScriptContent().max_percent(), 25},
        {"ScriptFilterLineSetting.line_max_length", ScriptFilterLineSetting().line_max_length(),
         1024},
        {"ScriptFilterLineSetting.first_offset_of_line",
         ScriptFilterLineSetting().first_offset_of_line(), 512},
        {"ScriptFilterLineSetting.last_offset_of_line",
         ScriptFilterLineSetting().last_offset_of_line(), 512},
        {"ScriptConfig.maxsize", ScriptConfig().maxsize(), 16777216},
        {"InsensitiveComb.query_type", InsensitiveComb().query_type(), 1024},
        {"QueryConfig.timeout", query.timeout(), 5},
        {"QueryConfig.max_size", query.max_size(), 200},
        {"QueryConfig.max_query", query.max_query(), 10},
        {"QueryConfig.max_string_count", query.max_string_count(), 10000},
        {"QueryConfig.max_unpack", query.max_unpack(), 1},
        {"QueryConfig.max_mach_o", query.max_mach_o(), 512},
        {"QueryConfig.max_url_len", query.max_url_len(), 2048},
        {"QueryConfig.enable_cache", query.enable_cache(), true},
        {"QueryConfig.config_time", query.config_time(), 1800},
        {"QueryGCL.result", QueryGCL().result(), 3},
        {"QueryGCL.action", QueryGCL().action(), 1},
        {"QueryInfo.type", info.type(), 1},
        {"QueryInfo.scan_type", info.scan_type(), 2},
        {"QueryInfo.async", info.async(), 0},
        {"QueryInfo.event", info.event(), 0},
        {"QueryInfo.grid_result", info.grid_result(), -1},
        {"VirusProperty.first_action", VirusProperty().first_action(), -1},
        {"VirusProperty.second_action", VirusProperty().second_action(), -1},
        {"QueryResultInfo.result", result.result(), 3},
        {"QueryResultInfo.action", result.action(), 1},
        {"QueryResultInfo.ml_score", result.ml_score(), -1},
        {"RelatedFileList.result", RelatedFileList().result(), 1},
        {"QueryResultInfoEx.index", QueryResultInfoEx().index(), -1},
    };
    for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.field;
    EXPECT_FALSE(cfg.has_use_sys_proxy() || cfg.has_enable_feedback() || cfg.has_product_id());
}

TEST(SchemaCatalogue, UrlRegexDefaultsToTheAddressPatternAndClearingRestoresIt) {
    const std::string pattern =
        "((http[s]{0,1}|ftp)://[a-zA-Z0-9\\.\\-]+\\.([a-zA-Z]{2,4})(:\\d+)?"
        "(/[a-zA-Z0-9\\.\\-~!@#$%^&*+?:_/=<>]*)?)|(www.[a-zA-Z0-9\\.\\-]+\\.([a-zA-Z]{2,4})"
        "(:\\d+)?(/[a-zA-Z0-9\\.\\-~!@#$%^&*+?:_/=<>]*)?)";
    ASSERT_EQ(pattern.size(), 184u);

    QueryConfig config;
    EXPECT_EQ(config.urlregex(), pattern);
    EXPECT_FALSE(config.has_urlregex());

    config.set_urlregex("");
    EXPECT_TRUE(config.has_urlregex());
    EXPECT_EQ(config.SerializeAsString(), std::string("\x2A\x00", 2));

    config.clear_urlregex();
    EXPECT_EQ(config.urlregex(), pattern);
}

bool contains(std::initializer_list<int> set, int value) {
    return std::find(set.begin(), set.end(), value) != set.end();
}

TEST(SchemaCatalogue, EachEnumerationAcceptsExactlyItsValues) {
    const struct {
        const char* name;
        bool (*isValid)(int);
        std::initializer_list<int> accepted;
    } cases[] = {
        {"ProxyType", ProxyType_IsValid, {0, 1, 2, 3}},
        {"ScheduleInterval", ScheduleInterval_IsValid, {1, 2, 3, 4, 5}},
        {"LxccProtectStatus", LxccProtectStatus_IsValid, {1, 2}},
        {"FileEventEvent",
         FileEventEvent_IsValid,
         {1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384, 32768, 65536}},
        {"FileEventType", FileEventType_IsValid, {0, 1, 2}},
        {"FileResultType", FileResultType_IsValid, {1, 2}},
        {"VirusScanResultType", VirusScanResultType_IsValid, {0, 1, 2, 3, 4}},
        {"FileChannel", FileChannel_IsValid, {0, 1, 2, 3, 10, 11, 999}},
        {"NetworkEventEvent", NetworkEventEvent_IsValid, {1, 2, 4, 8, 16}},
        {"AuditEventType", AuditEventType_IsValid, {0, 1, 2, 3, 4}},
        {"StreamType", StreamType_IsValid, {0, 1}},
        {"ConfigProtocolVersion", ConfigProtocolVersion_IsValid, {1, 2, 3, 4}},
        {"ConfigType", ConfigType_IsValid, {1}},
        {"GCLProtocolVersion", GCLProtocolVersion_IsValid, {1}},
        {"GCLType", GCLType_IsValid, {1}},
        {"GCLResult", GCLResult_IsValid, {1, 2, 3, 4}},
        {"QueryProtocolVersion", QueryProtocolVersion_IsValid, {1, 2, 3}},
        {"QueryType", QueryType_IsValid, {1, 2, 3, 4, 5, 6, 1024}},
        {"QueryResult", QueryResult_IsValid, {1, 2, 3, 4, 5}},
        {"GridResult", GridResult_IsValid, {-1, 0, 1}},
        {"QueryAction", QueryAction_IsValid, {1, 2, 3}},
        {"QueryInfoType", QueryInfoType_IsValid, {-1, 0, 1, 2, 4, 8, 16, 32, 64, 128, 256, 512}},
        {"ScriptRuleType", ScriptRuleType_IsValid, {1, 2}},
        {"ScriptRangeType", ScriptRangeType_IsValid, {1, 2}},
        {"ScriptType", ScriptType_IsValid, {0, 1, 2, 3, 4}},
        {"ScanType", ScanType_IsValid, {0, 1, 2, 4}},
        {"RealTimeEvent", RealTimeEvent_IsValid, {0, 1, 2, 4, 8, 16, 32}},
        {"QueryAsync", QueryAsync_IsValid, {0, 1, 2}},
        {"VirusPropertyAction", VirusPropertyAction_IsValid, {-1, 0, 1, 2, 3, 4, 9, 25}},
        {"SignWhiteInfo", SignWhiteInfo_IsValid, {0, 1, 2}},
        {"QueryResultMore", QueryResultMore_IsValid, {0, 1}},
    };
    std::vector<int> probes = {INT32_MIN, -2, 65535, 65537, 131072, INT32_MAX};
    for (int value = -1; value <= 1100; ++value) probes.push_back(value);
    for (const auto& c : cases)
        for (int value : probes)
            EXPECT_EQ(c.isValid(value), contains(c.accepted, value)) << c.name << " " << value;
}

}  // namespace
