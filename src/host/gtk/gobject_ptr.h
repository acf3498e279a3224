#pragma once
// Owning pointers for GLib and GObject handles.

#include <glib-object.h>

#include <memory>

namespace pw {

struct GObjectUnref {
    void operator()(gpointer object) const {
        if (object) g_object_unref(object);
    }
};

template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes a reference the caller already owns (a "transfer full" return value).
template <class T>
GObjectPtr<T> adopt_gobject(T* object) {
    return GObjectPtr<T>(object);
}

// Adds a reference of its own to a borrowed object.
template <class T>
GObjectPtr<T> ref_gobject(T* object) {
    if (object) g_object_ref(object);
    return GObjectPtr<T>(object);
}

struct GFreeDeleter {
    void operator()(gpointer p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

struct GErrorDeleter {
    void operator()(GError* e) const {
        if (e) g_error_free(e);
    }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

struct GBytesDeleter {
    void operator()(GBytes* b) const {
        if (b) g_bytes_unref(b);
    }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesDeleter>;

}  // namespace pw
