#pragma once
// Owners of GLib, GObject, GTK and WebKit handles, so that every reference taken is dropped once,
// on every path. A C API that takes a reference over is given release().
#include <glib-object.h>

#include <memory>
#include <utility>

#include "util/error.hpp"

namespace korvane::platform {

// Holds one reference of a reference-counted handle; copies take a reference of their own.
template <typename T, auto Ref, auto Unref>
class RefPtr {
 public:
  RefPtr() = default;
  // Takes over a reference the caller owns (a "transfer full" return value).
  static RefPtr adopt(T* p) { return RefPtr(p); }
  // Takes a reference of its own on a handle someone else owns.
  static RefPtr ref(T* p) { return RefPtr(p ? static_cast<T*>(Ref(p)) : nullptr); }

  RefPtr(const RefPtr& other) : p_(other.p_ ? static_cast<T*>(Ref(other.p_)) : nullptr) {}
  RefPtr(RefPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  RefPtr& operator=(RefPtr other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~RefPtr() { reset(); }

  [[nodiscard]] T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // Hands the reference to the caller.
  [[nodiscard]] T* release() { return std::exchange(p_, nullptr); }
  void reset() {
    if (T* p = std::exchange(p_, nullptr)) Unref(p);
  }

 private:
  explicit RefPtr(T* p) : p_(p) {}
  T* p_ = nullptr;
};

template <typename T>
using GObjectPtr = RefPtr<T, g_object_ref, g_object_unref>;
using GBytesPtr = RefPtr<GBytes, g_bytes_ref, g_bytes_unref>;
using GUriPtr = RefPtr<GUri, g_uri_ref, g_uri_unref>;
using GMainLoopPtr = RefPtr<GMainLoop, g_main_loop_ref, g_main_loop_unref>;
using GHashTablePtr = RefPtr<GHashTable, g_hash_table_ref, g_hash_table_unref>;
// Only for a value that is not floating (a D-Bus reply, for instance).
using GVariantPtr = RefPtr<GVariant, g_variant_ref, g_variant_unref>;

// Takes over a GObject reference (a constructor's return value).
template <typename T>
GObjectPtr<T> adopt_object(T* p) {
  return GObjectPtr<T>::adopt(p);
}

namespace detail {
struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};
struct GErrorDeleter {
  void operator()(GError* e) const { g_error_free(e); }
};
struct GObjectListDeleter {
  void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};
}  // namespace detail

// A string the caller must g_free.
using GCharPtr = std::unique_ptr<char, detail::GFreeDeleter>;
using GErrorPtr = std::unique_ptr<GError, detail::GErrorDeleter>;
// A list that owns one reference of each object in it.
using GObjectListPtr = std::unique_ptr<GList, detail::GObjectListDeleter>;

// The message of a GError the caller gave up, as an error of ours; frees it. A failure that set
// no error reads "unknown error".
inline util::Error from_gerror(GError* error) {
  GErrorPtr owned(error);
  return util::Error(owned && owned->message ? owned->message : "unknown error");
}

}  // namespace korvane::platform
