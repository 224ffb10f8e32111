/*
 * A passthrough base transform whose only logic is caps negotiation: for every incoming caps
 * structure it proposes the same structure in system memory and in "memory:NVMM", and it also maps
 * "image/jpeg" to "video/x-raw" with format "MJPG" and back. The transform ignores direction, so
 * upstream and downstream get the same mapping. Passthrough is switched on once in init, and the
 * class turns off passthrough_on_same_caps so it stays on even when the two sides' caps differ.
 * Buffers therefore cross unchanged while the caps on each side may differ in memory feature or in
 * jpeg/MJPG naming.
 */
#include "KvFakeConvert.h"

#include <gst/base/gstbasetransform.h>

namespace {

struct KvFakeConvert {
    GstBaseTransform parent;
};

struct KvFakeConvertClass {
    GstBaseTransformClass parent_class;
};

GType kv_fake_convert_get_type();

G_DEFINE_TYPE(KvFakeConvert, kv_fake_convert, GST_TYPE_BASE_TRANSFORM)

const char kNvmm[] = "memory:NVMM";

GstStaticPadTemplate kSinkTemplate =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS("video/x-raw(ANY); image/jpeg(ANY)"));
GstStaticPadTemplate kSrcTemplate =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS("video/x-raw(ANY); image/jpeg(ANY)"));

// Appends `structure` (taken) twice: in system memory and in NVMM memory.
void AppendInBothMemories(GstCaps* caps, GstStructure* structure)
{
    // The copy, with no features, becomes the system-memory entry and the passed structure itself
    // goes to the NVMM entry, so the caller gives up `structure`.
    gst_caps_append_structure_full(caps, gst_structure_copy(structure), nullptr);
    gst_caps_append_structure_full(caps, structure, gst_caps_features_new(kNvmm, nullptr));
}

// For example, input "image/jpeg, width=640" yields four structures: image/jpeg in both memories
// and video/x-raw,format=MJPG,width=640 in both memories.
GstCaps* kv_fake_convert_transform_caps(GstBaseTransform*, GstPadDirection, GstCaps* caps, GstCaps* filter)
{
    GstCaps* result = gst_caps_new_empty();
    const guint count = gst_caps_get_size(caps);
    for (guint i = 0; i < count; ++i) {
        const GstStructure* structure = gst_caps_get_structure(caps, i);
        AppendInBothMemories(result, gst_structure_copy(structure));
        if (gst_structure_has_name(structure, "image/jpeg")) {
            GstStructure* raw = gst_structure_copy(structure);
            gst_structure_set_name(raw, "video/x-raw");
            gst_structure_set(raw, "format", G_TYPE_STRING, "MJPG", nullptr);
            AppendInBothMemories(result, raw);
        } else if (g_strcmp0(gst_structure_get_string(structure, "format"), "MJPG") == 0) {
            GstStructure* jpeg = gst_structure_copy(structure);
            gst_structure_set_name(jpeg, "image/jpeg");
            gst_structure_remove_field(jpeg, "format");
            AppendInBothMemories(result, jpeg);
        }
    }
    // Simplifying merges the duplicates that appear when the input already lists a structure in
    // both memories.
    result = gst_caps_simplify(result);
    if (filter) {
        // GST_CAPS_INTERSECT_FIRST keeps the filter's order, so the peer's preference decides
        // which variant comes first.
        GstCaps* filtered = gst_caps_intersect_full(filter, result, GST_CAPS_INTERSECT_FIRST);
        gst_caps_unref(result);
        result = filtered;
    }
    return result;
}

void kv_fake_convert_init(KvFakeConvert* self)
{
    gst_base_transform_set_passthrough(GST_BASE_TRANSFORM(self), TRUE);
}

void kv_fake_convert_class_init(KvFakeConvertClass* klass)
{
    GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
    gst_element_class_add_static_pad_template(element_class, &kSinkTemplate);
    gst_element_class_add_static_pad_template(element_class, &kSrcTemplate);
    gst_element_class_set_static_metadata(element_class, "Fake NVMM converter", "Filter/Converter/Video",
                                          "Passes frames between memory kinds for tests", "Kavelo SDK tests");
    GstBaseTransformClass* transform_class = GST_BASE_TRANSFORM_CLASS(klass);
    transform_class->transform_caps = kv_fake_convert_transform_caps;
    transform_class->passthrough_on_same_caps = FALSE;
}

}  // namespace

gboolean kv_fake_convert_register(GstPlugin* plugin)
{
    // Registered under the name "nvvidconv" at rank GST_RANK_PRIMARY + 100.
    return gst_element_register(plugin, "nvvidconv", GST_RANK_PRIMARY + 100, kv_fake_convert_get_type());
}
