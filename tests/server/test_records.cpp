/*
 * Builds a filled-in upload record from nothing but a sequence number, so equal numbers give equal
 * records and a test can rebuild the one it expects.
 */
#include "test_records.h"

#include <string>

namespace lxfb_test {

lxfb::upload::Record FullRecord(uint64_t sequence) {
    lxfb::upload::Record record;
    const std::string n = std::to_string(sequence);
    record.set_sequence(sequence);
    record.set_schema_id("schema-" + n);
    record.set_prod_id("prod");
    record.set_prod_ver("1.2.3");
    record.set_prod_lang_code("1033");
    record.set_prod_platform("mac");
    record.set_os_name("Mac OS X");
    record.set_os_ver("10.15.7");
    record.set_module_id(sequence % 2 == 0 ? "even" : "odd");
    record.set_module_ver("4.5");
    // The explicit length of 8 keeps the leading NUL byte, where a plain C string would end.
    record.set_blob(std::string("\x00\x01 blob ", 8) + n);
    record.set_file_name("report-" + n + ".txt");
    record.set_file_content("file content " + n + "\n");
    record.set_accepted_unix_ms(1700000000000ULL + sequence);
    return record;
}

}  // namespace lxfb_test
