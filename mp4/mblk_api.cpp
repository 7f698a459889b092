// The MP4 family's exported block list.
#include "common/block_list.h"

ZEN_MBLK_DEFINE(smp4f_mblk, zen::mblk::kMp4)
