// One owned reference to a GLib object (or any reference-counted C handle with a ref/unref pair),
// so no code path forgets an unref or does one twice. Copies take a reference of their own.
#pragma once

#include <glib-object.h>

#include <utility>

namespace tavrin::framework {

template <class T, class Traits> class Handle {
  public:
    Handle() = default;
    // Takes over a reference the caller owns (a "transfer full" result).
    static Handle adopt(T* p) {
        Handle h;
        h.p_ = p;
        return h;
    }
    // Takes a reference of its own to an object the caller does not own.
    static Handle retain(T* p) {
        if (p) Traits::ref(p);
        return adopt(p);
    }
    Handle(const Handle& o) : p_(o.p_) {
        if (p_) Traits::ref(p_);
    }
    Handle(Handle&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    Handle& operator=(Handle o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    ~Handle() { reset(); }

    T* get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // Gives the reference up to the caller.
    T* release() { return std::exchange(p_, nullptr); }
    void reset() {
        if (T* p = std::exchange(p_, nullptr)) Traits::unref(p);
    }

  private:
    T* p_ = nullptr;
};

struct GObjectTraits {
    static void ref(gpointer p) { g_object_ref(p); }
    static void unref(gpointer p) { g_object_unref(p); }
};

template <class T> using GRef = Handle<T, GObjectTraits>;

template <class T> GRef<T> adopt_object(T* p) {
    return GRef<T>::adopt(p);
}
template <class T> GRef<T> retain_object(T* p) {
    return GRef<T>::retain(p);
}

} // namespace tavrin::framework
