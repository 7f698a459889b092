// The onMetaData script object (AMF0): the values of a fixed key table.
#pragma once

#include <cstdint>

#include "common/cursor.h"
#include "flv/model.h"

namespace zen::flv {

// Parses a script-data tag body into meta. 0 when the body is onMetaData
// (its members read until one fails or the body ends) or does not begin with
// a string; -3 when it begins with another string or no ECMA array follows.
// Nothing is kept on -3.
int32_t parse_metadata(Bytes body, zen_flv_meta& meta);

// Reads the script tag at pos (when it is one) and parses it; next receives
// the end of the tag. The codes of sflvd_metadata_init.
int32_t read_metadata(HostFile& f, int64_t pos, zen_flv_meta& meta, int64_t& next);

void free_metadata(zen_flv_meta& meta);

}  // namespace zen::flv
