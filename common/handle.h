// Opaque handles: every object the host receives starts with (or, in a few
// stream objects, carries at a fixed place) a 32-bit family tag that each
// entry point checks before touching the object.
#pragma once

#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

namespace zen {

// Allocates a zero-initialised object with its tag written; nullptr when out
// of memory. T keeps its tag in a member named `tag`.
template <class T>
T* make_object(uint32_t tag) {
  T* obj = new (std::nothrow) T{};
  if (obj) obj->tag = tag;
  return obj;
}

// The object behind a handle, or nullptr when the handle is NULL or carries
// another family's tag.
template <class T>
T* from_handle(void* handle, uint32_t tag) {
  if (!handle) return nullptr;
  T* obj = static_cast<T*>(handle);
  return obj->tag == tag ? obj : nullptr;
}

// Clears the tag (so a stale handle fails the check) and frees the object.
template <class T>
void destroy_object(T* obj) {
  if (!obj) return;
  obj->tag = 0;
  delete obj;
}

// Runs an entry point's body; no exception crosses the C boundary. An
// allocation failure becomes the family's out-of-memory code, anything else
// `on_error`.
template <class F>
auto guard(int32_t oom_code, int32_t on_error, F&& body) noexcept -> int32_t {
  try {
    return std::forward<F>(body)();
  } catch (const std::bad_alloc&) {
    return oom_code;
  } catch (...) {
    return on_error;
  }
}

// Stores a code through an optional error pointer.
inline void set_err(int32_t* err, int32_t code) {
  if (err) *err = code;
}

// Stores through an optional out-pointer.
template <class T, class V>
inline void put(T* out, V value) {
  if (out) *out = static_cast<T>(value);
}

}  // namespace zen
