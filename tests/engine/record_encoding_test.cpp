// The engine writes a record's wire form itself, straight into the spool:
// it must be the bytes the generated serializer writes, for every mix of
// present, empty and absent fields, and large enough values to need
// multi-byte lengths.
#include <gtest/gtest.h>

#include <string>

#include "lxfb_upload.pb.h"
#include "record_draft.h"
#include "record_encoding.h"

namespace lxfb {
namespace {

void setAll(upload::Record* r, size_t property, const std::string& v) {
    switch (property) {
    case 0:
        r->set_schema_id(v);
        break;
    case 1:
        r->set_prod_id(v);
        break;
    case 2:
        r->set_prod_ver(v);
        break;
    case 3:
        r->set_prod_lang_code(v);
        break;
    case 4:
        r->set_prod_platform(v);
        break;
    case 5:
        r->set_os_name(v);
        break;
    case 6:
        r->set_os_ver(v);
        break;
    case 7:
        r->set_module_id(v);
        break;
    default:
        r->set_module_ver(v);
        break;
    }
}

TEST(RecordEncodingTest, WritesWhatTheGeneratedSerializerWrites) {
    struct Case {
        const char* what;
        unsigned properties;  // bit i: property i is set
        bool emptyValues;
        size_t blob;  // bytes; SIZE_MAX for none
        bool file;
        size_t content;
        uint64_t sequence;
    };
    const Case cases[] = {
        {"nothing but the sequence", 0, false, SIZE_MAX, false, 0, 1},
        {"all properties, blob and file", 0x1ff, false, 1024, true, 1024, 300},
        {"empty values are still present", 0x1ff, true, 0, true, 0, 127},
        {"some properties, long blob, big sequence", 0x0a5, false, 70000, false, 0,
         uint64_t{1} << 40},
        {"file only, content needing a three-byte length", 0x001, false, SIZE_MAX, true, 20000,
         ~uint64_t{0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordDraft draft;
        upload::Record expected;
        expected.set_sequence(c.sequence);
        for (size_t i = 0; i < draft.properties.size(); ++i) {
            if (!(c.properties & (1u << i))) continue;
            const std::string value = c.emptyValues ? "" : "value-" + std::to_string(i * 37);
            draft.properties[i].assign(value.data(), value.size());
            setAll(&expected, i, value);
        }
        if (c.blob != SIZE_MAX) {
            const std::string blob(c.blob, 'b');
            draft.blob.assign(blob.data(), blob.size());
            expected.set_blob(blob);
        }
        const std::string content(c.content, 'c');
        if (c.file) {
            const std::string path = "/var/log/some/app.log";
            draft.filePath.assign(path.data(), path.size());
            expected.set_file_name("app.log");
            expected.set_file_content(content);
        }
        expected.set_accepted_unix_ms(1767225600123u);
        const RecordEncoding encoding(draft, content, 1767225600123u);
        std::string written(encoding.size(c.sequence), '\0');
        encoding.write(c.sequence, &written[0]);
        EXPECT_EQ(expected.SerializeAsString(), written);
        EXPECT_TRUE(encoding.fits(written.size() + 10));
        EXPECT_FALSE(encoding.fits(written.size() - 1));
    }
}

TEST(RecordEncodingTest, ClearedDraftKeepsNothingButItsBuffers) {
    RecordDraft draft;
    const std::string value(100, 'v');
    draft.properties[3].assign(value.data(), value.size());
    draft.blob.assign(value.data(), value.size());
    draft.clear();
    // Clearing must make the fields absent, not just empty, since an empty field would still be
    // written.
    EXPECT_FALSE(draft.properties[3]);
    EXPECT_FALSE(draft.blob);
    upload::Record expected;
    expected.set_sequence(5);
    expected.set_accepted_unix_ms(9);
    // Encoding the cleared draft must give only the sequence and the time, which shows that no old
    // bytes remain in the output.
    const RecordEncoding encoding(draft, "", 9);
    std::string written(encoding.size(5), '\0');
    encoding.write(5, &written[0]);
    EXPECT_EQ(expected.SerializeAsString(), written);
}

// The stream goes last, as field 15 in its fixed width, and only when there is one.
TEST(RecordEncodingTest, StreamIsWrittenAsTheSerializerWritesIt) {
    RecordDraft draft;
    const std::string blob = "payload";
    draft.blob.assign(blob.data(), blob.size());
    for (const uint64_t stream : {uint64_t{1}, uint64_t{0x8000000000000001}, ~uint64_t{0}}) {
        upload::Record expected;
        expected.set_sequence(300);
        expected.set_blob(blob);
        expected.set_accepted_unix_ms(9);
        expected.set_stream_id(stream);
        RecordEncoding encoding(draft, "", 9, kAnyStream);
        encoding.setStream(stream);
        std::string written(encoding.size(300), '\0');
        encoding.write(300, &written[0]);
        EXPECT_EQ(expected.SerializeAsString(), written);
    }
}

}  // namespace
}  // namespace lxfb
