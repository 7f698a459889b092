// The common operations of the four file access layer copies as one table,
// for tests and fuzzers that run the same scenario on each copy.
#pragma once

#include "zendra/fal.h"

namespace zen::test {

struct FalOps {
  const char* name;
  int32_t (*create)(zen_fal*, const zen_host_io*, uint32_t);
  void (*del)(zen_fal*);
  uint32_t (*peek1)(zen_fal*, int32_t);
  uint32_t (*peek4)(zen_fal*, uint32_t);
  uint32_t (*read1)(zen_fal*);
  uint32_t (*read4)(zen_fal*);
  uint32_t (*read)(zen_fal*, void*, int32_t);
  int32_t (*skip)(zen_fal*, int32_t);
  int32_t (*getpos)(zen_fal*, int64_t*);
  int32_t (*setpos)(zen_fal*, const int64_t*);
  int32_t (*getsize)(zen_fal*, int64_t*);
};

#define ZEN_FAL_OPS(p)                                                                                \
  FalOps {                                                                                            \
    #p, p##_create, p##_delete, p##_peek1, p##_peek4, p##_read1, p##_read4, p##_read, p##_skip,       \
        p##_getpos, p##_setpos, p##_getsize                                                           \
  }

// In the order AMR, MPEG audio, AAC, FLAC.
inline const FalOps kFalOps[4] = {ZEN_FAL_OPS(samrf_fal), ZEN_FAL_OPS(smp123f_fal), ZEN_FAL_OPS(saacf_fal),
                                  ZEN_FAL_OPS(sflacf_fal)};

#undef ZEN_FAL_OPS

}  // namespace zen::test
