#pragma once
// Owning handles for GLib values: each releases with the function its type is freed by. Only for what the
// caller owns (a "transfer full" return, or a reference taken on purpose); never for borrowed values or
// floating references that a container sinks.
#include <glib-object.h>

#include <memory>
#include <string>
#include <utility>

namespace velmir {

template <auto Release>
struct GlibRelease {
  template <class T>
  void operator()(T* p) const {
    Release(p);
  }
};

template <class T, auto Release>
using GlibPtr = std::unique_ptr<T, GlibRelease<Release>>;

template <class T>
using GObjectPtr = GlibPtr<T, g_object_unref>;
using GCharPtr = GlibPtr<char, g_free>;
using GErrorPtr = GlibPtr<GError, g_error_free>;
using GBytesPtr = GlibPtr<GBytes, g_bytes_unref>;
using GVariantPtr = GlibPtr<GVariant, g_variant_unref>;
using GListPtr = GlibPtr<GList, g_list_free>;

// The message of the error a GLib call set, which is freed and cleared; "unknown error" when none was set.
inline std::string take_error_message(GError*& error) {
  GErrorPtr owned(std::exchange(error, nullptr));
  return owned && owned->message ? owned->message : "unknown error";
}

}  // namespace velmir
