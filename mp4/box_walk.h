// The single walk over a file's boxes, driven by a sorted table of handlers.
#pragma once

#include <cstdint>
#include <span>

#include "mp4/file.h"

namespace zen::mp4 {

std::span<const smp4fd_handler> handler_table();
std::span<const uint32_t> container_list();

// Runs the walk over the whole file; 1 on success (see smp4fd_parse).
int32_t walk(std::span<const smp4fd_handler> table, std::span<const uint32_t> containers, const zen_host_io* io,
             void* handle, File& file);

// Track acceptance.
bool can_append(const File& f, uint32_t handler);
bool valid(const File& f, const Track& t);
bool commit(File& f);  // accepts or drops the record under construction

// The elementary stream descriptor of an 'esds' payload (after version and
// flags), filling the track's decoder configuration and configuration bytes.
bool parse_esds(Bytes payload, Track& t);

}  // namespace zen::mp4
