#ifndef LXFB_SERVER_RECORD_COLUMNS_H
#define LXFB_SERVER_RECORD_COLUMNS_H

#include <array>
#include <string>

#include "lxfb_upload.pb.h"

namespace lxfb_server {

// The nine handle properties of a record, in column order; the column names
// are the protocol's field names.
struct PropertyColumn {
    const char* name;
    bool (lxfb::upload::Record::*has)() const;
    const std::string& (lxfb::upload::Record::*get)() const;
};

using lxfb::upload::Record;
inline const std::array<PropertyColumn, 9> kPropertyColumns = {{
    {"schema_id", &Record::has_schema_id, &Record::schema_id},
    {"prod_id", &Record::has_prod_id, &Record::prod_id},
    {"prod_ver", &Record::has_prod_ver, &Record::prod_ver},
    {"prod_lang_code", &Record::has_prod_lang_code, &Record::prod_lang_code},
    {"prod_platform", &Record::has_prod_platform, &Record::prod_platform},
    {"os_name", &Record::has_os_name, &Record::os_name},
    {"os_ver", &Record::has_os_ver, &Record::os_ver},
    {"module_id", &Record::has_module_id, &Record::module_id},
    {"module_ver", &Record::has_module_ver, &Record::module_ver},
}};

// " schema_id TYPE, prod_id TYPE, ... module_ver TYPE," for CREATE TABLE.
inline std::string PropertyColumnsSql(const char* type) {
    std::string sql;
    for (const PropertyColumn& column : kPropertyColumns) {
        sql += std::string(" ") + column.name + " " + type + ",";
    }
    return sql;
}

}  // namespace lxfb_server

#endif
