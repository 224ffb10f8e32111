/*
 * Paces the fake cameras so their frames advance in step, and records when each frame is first
 * read. Join registers a Place in Streaming and, when the place is shared, also in Table. MayMake
 * lets a camera make slot N once its own doneSlot, or that of every shared place, has reached N -
 * 1. NewFrame wraps the frame bytes in memory whose first read-only map raises its place's
 * doneSlot. Leave removes the place. Both lists are guarded by TableLock, and doneSlot is atomic
 * because map calls update it outside the lock.
 */
#include "InStepFrames.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace {

using Place = kvfake::InStepFrames::Place;

std::mutex& TableLock()
{
    static std::mutex lock;
    return lock;
}

// The places of the cameras on a grid that stream in step, under TableLock.
std::vector<std::shared_ptr<Place>>& Table()
{
    static std::vector<std::shared_ptr<Place>> places;
    return places;
}

// Every camera that made a frame in step and has not stopped, under TableLock.
std::vector<std::shared_ptr<Place>>& Streaming()
{
    static std::vector<std::shared_ptr<Place>> places;
    return places;
}

// Memory that notes the first read of its frame. A share of it (a part of the same bytes) notes
// it too; the bytes belong to the memory that has no parent.
struct NotingMemory {
    // Noting casts a GstMemory* back to this struct, which relies on this member coming first.
    GstMemory memory;
    guint8* data = nullptr;
    std::shared_ptr<Place> place;
    // The slot that reading this frame marks as done.
    gint64 doneSlot = 0;
    // Shared with every share, so the first read through any of them counts and later reads do
    // nothing.
    std::shared_ptr<std::atomic<bool>> read;

    void noteRead()
    {
        // exchange returns the previous value, so only the first reader goes on.
        if (read->exchange(true))
            return;
        gint64 done = place->doneSlot.load();
        // Raises doneSlot without ever lowering it. On failure, compare_exchange_weak reloads
        // done. For example, if done is 5 and doneSlot is 7, the store makes it 7; if another
        // thread already stored 8, the loop stops.
        while (done < doneSlot && !place->doneSlot.compare_exchange_weak(done, doneSlot)) {
        }
    }
};

NotingMemory* Noting(GstMemory* memory)
{
    return reinterpret_cast<NotingMemory*>(memory);
}

}  // namespace

struct KvFakeNotingAllocator {
    GstAllocator parent;
};

struct KvFakeNotingAllocatorClass {
    GstAllocatorClass parent_class;
};

G_DEFINE_TYPE(KvFakeNotingAllocator, kv_fake_noting_allocator, GST_TYPE_ALLOCATOR)

namespace {

constexpr const char* kMemoryType = "KvFakeNotingMemory";

gpointer NotingMap(GstMemory* memory, gsize, GstMapFlags flags)
{
    NotingMemory* noting = Noting(memory);
    // The camera fills its frame writing only; a reader maps it for reading.
    if ((flags & GST_MAP_READ) && !(flags & GST_MAP_WRITE))
        noting->noteRead();
    return noting->data;
}

void NotingUnmap(GstMemory*) {}

GstMemory* NotingShare(GstMemory* memory, gssize offset, gssize size)
{
    NotingMemory* noting = Noting(memory);
    // A share of a share still points at the root memory, which alone owns the bytes.
    GstMemory* parent = memory->parent ? memory->parent : memory;
    // -1 means the rest of the memory after offset, so 100 bytes at offset 30 give 70, and an
    // offset past the end gives 0.
    if (size == -1)
        size = gssize(memory->size) > offset ? gssize(memory->size) - offset : 0;
    auto* share = new NotingMemory;
    gst_memory_init(&share->memory,
                    static_cast<GstMemoryFlags>(GST_MINI_OBJECT_FLAGS(parent) | GST_MINI_OBJECT_FLAG_LOCK_READONLY),
                    memory->allocator, parent, memory->maxsize, memory->align, memory->offset + gsize(offset),
                    gsize(size));
    // The share keeps the root's base pointer and reaches its part through the memory offset set
    // above.
    share->data = noting->data;
    share->place = noting->place;
    share->doneSlot = noting->doneSlot;
    share->read = noting->read;
    return &share->memory;
}

GstMemory* NoAlloc(GstAllocator*, gsize, GstAllocationParams*)
{
    return nullptr;  // made by NewFrame only
}

void NotingFree(GstAllocator*, GstMemory* memory)
{
    NotingMemory* noting = Noting(memory);
    // Only the root frees the bytes, because each share holds a reference to its parent.
    if (!memory->parent)
        g_free(noting->data);
    delete noting;
}

GstAllocator* NotingAllocator()
{
    static GstAllocator* const allocator = [] {
        GstAllocator* made = GST_ALLOCATOR(g_object_new(kv_fake_noting_allocator_get_type(), nullptr));
        // ref_sink claims the floating reference for the static. MAY_BE_LEAKED keeps the leak
        // tracer from reporting this allocator, which lives for the whole process.
        gst_object_ref_sink(made);
        GST_OBJECT_FLAG_SET(made, GST_OBJECT_FLAG_MAY_BE_LEAKED);
        return made;
    }();
    return allocator;
}

}  // namespace

void kv_fake_noting_allocator_class_init(KvFakeNotingAllocatorClass* klass)
{
    klass->parent_class.alloc = NoAlloc;
    klass->parent_class.free = NotingFree;
}

void kv_fake_noting_allocator_init(KvFakeNotingAllocator* self)
{
    GstAllocator* allocator = GST_ALLOCATOR(self);
    allocator->mem_type = kMemoryType;
    allocator->mem_map = NotingMap;
    allocator->mem_unmap = NotingUnmap;
    allocator->mem_share = NotingShare;
    // Marks the allocator as one whose memory is made elsewhere, which here is only NewFrame.
    GST_OBJECT_FLAG_SET(allocator, GST_ALLOCATOR_FLAG_CUSTOM_ALLOC);
}

namespace kvfake {

std::shared_ptr<InStepFrames::Place> InStepFrames::Join(const std::string& device, gint64 firstSlot, bool shared)
{
    auto place = std::make_shared<Place>();
    place->device = device;
    place->firstSlot = firstSlot;
    place->shared = shared;
    // Starting one below firstSlot lets an unshared place make its first slot at once.
    place->doneSlot = firstSlot - 1;
    const std::lock_guard<std::mutex> lock(TableLock());
    // Only shared places hold back other cameras.
    if (shared)
        Table().push_back(place);
    Streaming().push_back(place);
    return place;
}

void InStepFrames::Leave(const std::shared_ptr<Place>& place)
{
    const std::lock_guard<std::mutex> lock(TableLock());
    for (auto* places : {&Table(), &Streaming()})
        places->erase(std::remove(places->begin(), places->end(), place), places->end());
}

bool InStepFrames::MayMake(const Place& place, gint64 slot)
{
    // An unshared camera waits only for its own previous frame, so slot 10 needs doneSlot ≥ 9.
    if (!place.shared)
        return place.doneSlot.load() >= slot - 1;
    const std::lock_guard<std::mutex> lock(TableLock());
    return std::all_of(Table().begin(), Table().end(), [slot](const std::shared_ptr<Place>& other) {
        // Table includes this place itself. Places that start at or after slot do not hold it
        // back.
        return other->firstSlot >= slot || other->doneSlot.load() >= slot - 1;
    });
}

bool InStepFrames::Streams(const std::string& device)
{
    const std::lock_guard<std::mutex> lock(TableLock());
    return std::any_of(Streaming().begin(), Streaming().end(),
                       [&device](const std::shared_ptr<Place>& place) { return place->device == device; });
}

GstBuffer* InStepFrames::NewFrame(gsize size, std::shared_ptr<Place> place, gint64 doneSlot)
{
    // g_try_malloc(0) returns null, so a zero-size frame still gets one byte instead of counting
    // as a failure.
    guint8* data = static_cast<guint8*>(g_try_malloc(std::max<gsize>(size, 1)));
    if (!data)
        return nullptr;
    auto* memory = new NotingMemory;
    gst_memory_init(&memory->memory, static_cast<GstMemoryFlags>(0), NotingAllocator(), nullptr, size, 0, 0, size);
    memory->data = data;
    memory->place = std::move(place);
    memory->doneSlot = doneSlot;
    memory->read = std::make_shared<std::atomic<bool>>(false);
    GstBuffer* buffer = gst_buffer_new();
    // The buffer takes ownership of the memory, and freeing it reaches NotingFree.
    gst_buffer_append_memory(buffer, &memory->memory);
    return buffer;
}

}  // namespace kvfake
