#pragma once

// Owners for the GLib handles the GTK backend holds, so that every reference, error and signal
// connection is released on every path.

#include <glib-object.h>

#include <memory>
#include <utility>

namespace framework::gtk {

// One strong reference to a GObject.
template <typename T>
class GObjectRef {
  public:
    GObjectRef() = default;
    // Takes over a reference the caller already owns (a "transfer full" result). A floating
    // reference is sunk, so widgets and plain objects are owned alike.
    static GObjectRef adopt(T* object) {
        GObjectRef ref;
        if (object && g_object_is_floating(object)) g_object_ref_sink(object);
        ref.object_ = object;
        return ref;
    }
    // Adds a reference of its own to an object someone else owns.
    static GObjectRef share(T* object) {
        GObjectRef ref;
        ref.object_ = object ? static_cast<T*>(g_object_ref(object)) : nullptr;
        return ref;
    }

    GObjectRef(const GObjectRef&) = delete;
    GObjectRef& operator=(const GObjectRef&) = delete;
    GObjectRef(GObjectRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    GObjectRef& operator=(GObjectRef&& other) noexcept {
        if (this != &other) {
            reset();
            object_ = std::exchange(other.object_, nullptr);
        }
        return *this;
    }
    ~GObjectRef() { reset(); }

    void reset() {
        if (object_) g_object_unref(std::exchange(object_, nullptr));
    }
    T* get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

  private:
    T* object_ = nullptr;
};

// One reference to a GVariant. A floating variant is sunk when adopted, so a variant handed on
// to a callee that only borrows it is still freed.
struct GVariantUnref {
    void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;
inline GVariantPtr adopt_variant(GVariant* variant) {
    return GVariantPtr(variant ? g_variant_ref_sink(variant) : nullptr);
}

struct GBytesUnref {
    void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;

struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GFree {
    void operator()(void* memory) const { g_free(memory); }
};
using GCharPtr = std::unique_ptr<char, GFree>;

// A handler connected to an object's signal, disconnected when this goes away. It keeps the
// object alive, so the disconnect never touches freed memory.
class SignalConnection {
  public:
    SignalConnection() = default;
    template <typename Object>
    SignalConnection(Object* instance, const char* signal, GCallback callback, void* data,
                     GConnectFlags flags = GConnectFlags(0))
        : instance_(GObjectRef<GObject>::share(G_OBJECT(instance))),
          id_(g_signal_connect_data(instance, signal, callback, data, nullptr, flags)) {}

    SignalConnection(SignalConnection&& other) noexcept
        : instance_(std::move(other.instance_)), id_(std::exchange(other.id_, 0)) {}
    SignalConnection& operator=(SignalConnection&& other) noexcept {
        if (this != &other) {
            disconnect();
            instance_ = std::move(other.instance_);
            id_ = std::exchange(other.id_, 0);
        }
        return *this;
    }
    SignalConnection(const SignalConnection&) = delete;
    SignalConnection& operator=(const SignalConnection&) = delete;
    ~SignalConnection() { disconnect(); }

    void disconnect() {
        if (id_ != 0 && instance_ && g_signal_handler_is_connected(instance_.get(), id_)) {
            g_signal_handler_disconnect(instance_.get(), id_);
        }
        id_ = 0;
        instance_.reset();
    }

  private:
    GObjectRef<GObject> instance_;
    gulong id_ = 0;
};

// A source attached to the default main context that stays until removed (its callback keeps
// returning G_SOURCE_CONTINUE); removed when this goes away.
class SourceId {
  public:
    SourceId() = default;
    explicit SourceId(guint id) : id_(id) {}
    SourceId(SourceId&& other) noexcept : id_(std::exchange(other.id_, 0)) {}
    SourceId& operator=(SourceId&& other) noexcept {
        if (this != &other) {
            remove();
            id_ = std::exchange(other.id_, 0);
        }
        return *this;
    }
    SourceId(const SourceId&) = delete;
    SourceId& operator=(const SourceId&) = delete;
    ~SourceId() { remove(); }

    void remove() {
        if (id_ != 0) g_source_remove(std::exchange(id_, 0));
    }

  private:
    guint id_ = 0;
};

}  // namespace framework::gtk
