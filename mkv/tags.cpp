// Tags into the flat list of simple tags and from there into the tag
// record; Chapters, Attachments and Targets are passed over.
#include <algorithm>
#include <cstring>
#include <new>

#include "mkv/model.h"
#include "mkv/walk.h"

namespace zen::mkv {
namespace {

constexpr size_t kTagGrowth = 20;

// A string of at most cap - 1 bytes: a longer one keeps its first cap - 1
// (the rest goes with the element).
bool read_capped(HostReader& r, uint64_t size, char* dst, size_t cap) {
  const size_t n = static_cast<size_t>(std::min<uint64_t>(size, cap - 1));
  if (!r.read(dst, n)) return false;
  dst[n] = 0;
  return true;
}

struct TagSlot {
  const char* name;
  int slot;
};

// Names matched in the order of the simple tags; the first value for a slot wins.
constexpr TagSlot kTagSlots[] = {
    {"TITLE", ZEN_TAG_TITLE},         {"ARTIST", ZEN_TAG_ARTIST},      {"BAND", ZEN_TAG_ARTIST},
    {"ALBUM", ZEN_TAG_ALBUM},         {"GENRE", ZEN_TAG_GENRE},        {"COMMENT", ZEN_TAG_GENRE},
    {"DESCRIPTION", ZEN_TAG_GENRE},   {"COMPOSER", ZEN_TAG_COMPOSER},  {"WRITTEN_BY", ZEN_TAG_LYRICIST},
    {"SCREENPLAY_BY", ZEN_TAG_LYRICIST}, {"DATE_RELEASE", ZEN_TAG_DATE},
};

}  // namespace

int32_t pass_over_children(HostReader& r, const Header& h) {
  return walk_children(r, h.data, h.end(), kNested, [](const Header&) { return Step::kNext; });
}

int32_t parse_simple_tag(HostReader& r, const Header& hdr, TagEntry& e) {
  e.data = hdr.data;
  e.size = hdr.size;
  return walk_children(r, hdr.data, hdr.end(), kNested, [&](const Header& h) {
    bool ok = true;
    switch (h.id) {
      case kIdTagName: ok = read_capped(r, h.size, e.name, sizeof e.name); break;
      case kIdTagLanguage: ok = read_capped(r, h.size, e.language, sizeof e.language); break;
      case kIdTagString: ok = read_capped(r, h.size, e.value, sizeof e.value); break;
      default: break;  // TagDefault, TagBinary, nested SimpleTags
    }
    return ok ? Step::kNext : Step::kFail;
  });
}

int32_t parse_tag(File& f, HostReader& r, const Header& tag) {
  return walk_children(r, tag.data, tag.end(), kNested, [&](const Header& h) {
    if (h.id == kIdTargets) {
      f.tag_targets = {h.start, h.data, h.size};
      return pass_over_children(r, h) == 0 ? Step::kNext : Step::kFail;
    }
    if (h.id != kIdSimpleTag) return Step::kNext;
    try {
      if (f.tag_entries.size() == f.tag_entries.capacity()) f.tag_entries.reserve(f.tag_entries.size() + kTagGrowth);
      f.tag_entries.emplace_back();
    } catch (const std::bad_alloc&) {
      return Step::kFail;
    }
    return parse_simple_tag(r, h, f.tag_entries.back()) == 0 ? Step::kNext : Step::kFail;
  });
}

int32_t parse_tags(File& f, HostReader& r, const Header& tags) {
  // A Tags element that claims more than the file holds ends with the file
  // (a header cut by the file's end included).
  const uint64_t end = std::min(tags.end(), r.file_size());
  WalkRules rules = kNested;
  rules.read_fail_ends = end < tags.end();
  return walk_children(r, tags.data, end, rules, [&](const Header& h) {
    if (h.id != kIdTag) return Step::kNext;
    return parse_tag(f, r, h) == 0 ? Step::kNext : Step::kFail;
  });
}

void fill_tag_record(File& f) {
  if (!f.found_tags) return;
  f.tag_record.mark();
  for (const TagEntry& e : f.tag_entries) {
    const size_t n = strnlen(e.value, sizeof e.value);
    if (n == 0) continue;
    for (const TagSlot& ts : kTagSlots) {
      if (std::strcmp(e.name, ts.name) != 0 || f.tag_record.has_text(ts.slot)) continue;
      // A failed allocation stops the copying; what was copied stays.
      if (!f.tag_record.set_text(ts.slot, ZEN_TEXT_UTF8,
                                 std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(e.value), n), 0)) {
        return;
      }
    }
  }
}

}  // namespace zen::mkv
