// The ASF header: the object walk that fills the file object once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "asf/model.h"

namespace zen::asf {

// Reads the Header Object and the objects after it on a handle of its own.
// SWMFD_OK, or SWMFD_ERR_PARSE (SWMFD_ERR_NOMEM when memory ran out).
int32_t parse_header(File& f);

// The objects' parsers, each over exactly its payload (after the 24-byte
// object header). false fails the header.
bool parse_file_properties(File& f, ByteCursor c);
bool parse_stream_properties(File& f, ByteCursor c);
bool parse_extended_stream_properties(File& f, ByteCursor c);
bool parse_content_description(File& f, ByteCursor c);
bool parse_language_list(File& f, ByteCursor c);
bool parse_header_extension(File& f, ByteCursor c);
// Extended Content Description (metadata_form false) and Metadata / Metadata
// Library records (true): the attributes the tag record takes.
bool parse_attributes(File& f, ByteCursor c, bool metadata_form);
bool parse_protection(File& f, const Guid& id, ByteCursor c);

// The three-letter language code for a UTF-16 language ID ("en-us" gives
// "eng"); nullptr when the table has no row for it.
const char* language_code(Bytes utf16_id);

// Simple index entries from a Simple Index Object's payload after its
// 24-byte header (file ID, interval, maximum packet count, entry count,
// entries), into the file's video stream. side: the object came from the
// side index file. Returns whether the index is usable.
bool read_simple_index(File& f, ByteCursor c, uint64_t object_size, bool side);

// The side index file's name: the whole path with ".index" appended; empty
// when there is no path.
std::string side_index_name(const char* path);

}  // namespace zen::asf
