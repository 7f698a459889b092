// Cluster navigation for the read path and the seeks: the Cluster's own
// children, the block at the cursor, the step to the next Cluster, and the
// cluster list.
#pragma once

#include <cstdint>

#include "mkv/model.h"

namespace zen::mkv {

// What block_at_cursor found.
enum BlockAt : int32_t { kBlockFound = 0, kNoBlock = 2, kClusterDone = -1 };

// Reads the Cluster's Timecode, Position and PrevSize up to its first block
// (which becomes the cursor's next child). 0, or -1 on a read failure.
int32_t parse_cluster(Source& r, ClusterCursor& c, uint64_t limit);
// The block at the cursor: kBlockFound, kNoBlock for a BlockGroup without
// a Block (or a child passed over in a Cluster of unknown size), and
// kClusterDone at any other element (the Cluster's end).
int32_t block_at_cursor(Source& r, ClusterCursor& c, BlockRef& ref, bool whole_group, uint64_t file_size);
// Moves the cursor to the Cluster that follows the current one; 0, 1 when
// there is none, -1 on a read failure, -3 when it cannot be parsed.
int32_t next_cluster(Source& r, ClusterCursor& c, uint64_t limit);
// A block's time (100 ns) from its relative timecode in the cursor's Cluster.
int64_t block_time_of(const File& f, const ClusterCursor& c, int16_t rel);
// The cursor back at the file's first Cluster (not parsed yet), nothing pending.
void reset_to_first_cluster(Stream& s);

// The whole cluster list: 0, -1 a block header could not be read, -2 out
// of memory, -3 a Cluster could not be parsed.
int32_t make_cluster_list(Stream& s);
// The list extended (from where it stopped) until its last Cluster starts
// after until_ns or the Clusters end; the same codes.
int32_t extend_cluster_list(Stream& s, int64_t until_ns);
const ClusterNode* find_cluster(const ClusterNode* head, int64_t time_ns);

}  // namespace zen::mkv
