/*
 * Follows the reference count of a plain GObject while GRef handles adopt, copy, move, replace and
 * release it, to show that each reference taken is given back exactly once.
 */
#include "framework/gobject.hpp"

#include <gtest/gtest.h>

using namespace tavrin::framework;

namespace {

// GObject's own count, read through the public struct.
guint refs(gpointer object) {
    return G_OBJECT(object)->ref_count;
}

TEST(GRef, EveryPathUnrefsOnceAndOnlyOnce) {
    bool finalized = false;
    GObject* raw = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
    // A weak reference adds nothing to the count, so it can report the object's end without
    // changing the numbers checked below.
    g_object_weak_ref(
        raw, [](gpointer flag, GObject*) { *static_cast<bool*>(flag) = true; }, &finalized);
    {
        auto owner = adopt_object(raw); // takes the creation's reference
        EXPECT_EQ(refs(raw), 1u);
        {
            GRef<GObject> copy = owner;
            EXPECT_EQ(refs(raw), 2u);
            // Moving hands the reference over: the source is left empty and the count stays at 2.
            GRef<GObject> moved = std::move(copy);
            EXPECT_FALSE(copy);
            EXPECT_EQ(refs(raw), 2u);
            auto extra = retain_object(raw);
            EXPECT_EQ(refs(raw), 3u);
            extra = GRef<GObject>(); // assignment lets the old one go
            EXPECT_EQ(refs(raw), 2u);
        }
        EXPECT_EQ(refs(raw), 1u);
        EXPECT_FALSE(finalized);
    }
    EXPECT_TRUE(finalized);
}

TEST(GRef, ReleaseHandsTheReferenceOver) {
    GObject* raw = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
    auto owner = adopt_object(raw);
    // After release the handle no longer unrefs, so the test must do it itself.
    GObject* given = owner.release();
    EXPECT_FALSE(owner);
    EXPECT_EQ(refs(given), 1u);
    g_object_unref(given);
    GRef<GObject> empty;
    empty.reset(); // nothing to let go
    EXPECT_EQ(empty.get(), nullptr);
}

} // namespace
