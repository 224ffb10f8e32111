/*
 * Picks one fixed format out of caps that the camera and downstream both allow. LikeV4l2src moves
 * each structure's size and rate as near the preference as its ranges allow. It then puts the
 * structures of exactly the preferred size before the rest, splits lists into single candidates,
 * and fixates the first one that `accept` takes. FirstFormat keeps only the first structure and
 * steers it toward the camera's first listed format. WithDriverFields checks the driver's
 * interlace-mode and colorimetry against a structure, filling in what is missing; `accept` may
 * call it on each candidate.
 */
#include "SrcFixate.h"

#include <gst/video/video.h>

#include <algorithm>
#include <optional>
#include <string>

#include "FourccCaps.h"
#include "FrameFields.h"
#include "SrcCaps.h"

namespace kavelo {

namespace {

// v4l2src's preference where downstream gives none: today's good resolution at a high rate.
struct Preference {
    // These defaults stand when there is no preference structure, or when it lacks a field.
    int width = 3840;
    int height = 2160;
    int rateNumerator = 120;
    int rateDenominator = 1;
};

Preference PreferenceOf(const GstStructure* structure)
{
    Preference preference;
    if (structure == nullptr)
        return preference;
    // A missing or unfixed width or height leaves its default in place.
    gst_structure_get_int(structure, "width", &preference.width);
    gst_structure_get_int(structure, "height", &preference.height);
    int numerator = 0, denominator = 0;
    // The rate is taken only as a whole fraction, so a partial read never mixes with the default.
    if (gst_structure_get_fraction(structure, "framerate", &numerator, &denominator)) {
        preference.rateNumerator = numerator;
        preference.rateDenominator = denominator;
    }
    return preference;
}

// Whether fixed `value` of `field` is `wanted`; an unfixed one is fixed to it where it may be, a
// missing one set.
bool Agrees(GstStructure* structure, const char* field, const std::string& wanted)
{
    // A missing field is added with the wanted value and counts as agreeing.
    if (!gst_structure_has_field(structure, field)) {
        gst_structure_set(structure, field, G_TYPE_STRING, wanted.c_str(), nullptr);
        return true;
    }
    // A list or range that holds `wanted` is fixed to it. A different fixed value stays, so the
    // comparison below fails.
    gst_structure_fixate_field_string(structure, field, wanted.c_str());
    const char* present = gst_structure_get_string(structure, field);
    return present != nullptr && wanted == present;
}

bool SameColorimetry(const char* present, const std::string& wanted)
{
    GstVideoColorimetry a, b;
    // The strings are parsed before comparing, since two different strings can describe equal
    // colorimetries.
    return present != nullptr && gst_video_colorimetry_from_string(&a, present) &&
           gst_video_colorimetry_from_string(&b, wanted.c_str()) && gst_video_colorimetry_is_equal(&a, &b);
}

}  // namespace

GstCaps* SrcFixate::LikeV4l2src(GstCaps* caps, const GstStructure* preference, const Accept& accept)
{
    const Preference preferred = PreferenceOf(preference);
    GstCaps* sized = gst_caps_new_empty();
    GstCaps* others = gst_caps_new_empty();
    for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
        // Each structure is copied out alone, so its fixation and sorting do not touch the others.
        GstCaps* one = gst_caps_copy_nth(caps, i);
        GstStructure* structure = gst_caps_get_structure(one, 0);
        if (gst_structure_has_field(structure, "width"))
            gst_structure_fixate_field_nearest_int(structure, "width", preferred.width);
        if (gst_structure_has_field(structure, "height"))
            gst_structure_fixate_field_nearest_int(structure, "height", preferred.height);
        if (gst_structure_has_field(structure, "framerate"))
            gst_structure_fixate_field_nearest_fraction(structure, "framerate", preferred.rateNumerator,
                                                        preferred.rateDenominator);
        int width = 0, height = 0;
        // Only a size fixed exactly to the preference counts. For example, with a 1920x1080
        // preference, a width range of 640 to 3840 becomes 1920 and lands in `sized`.
        const bool ofPreferredSize = gst_structure_get_int(structure, "width", &width) &&
                                     gst_structure_get_int(structure, "height", &height) &&
                                     width == preferred.width && height == preferred.height;
        gst_caps_append(ofPreferredSize ? sized : others, one);
    }
    // The input caps are consumed here, as the transfer-full contract says.
    gst_caps_unref(caps);
    // The preferred-size structures come first, and each group keeps the caps' own order.
    gst_caps_append(sized, others);
    // Normalizing consumes `sized` and turns each list value into its own structure, so each one
    // is offered to `accept` separately.
    GstCaps* candidates = gst_caps_normalize(sized);
    GstCaps* chosen = nullptr;
    for (guint i = 0; i < gst_caps_get_size(candidates) && chosen == nullptr; ++i) {
        GstCaps* one = gst_caps_copy_nth(candidates, i);
        if (accept(gst_caps_get_structure(one, 0)))
            chosen = gst_caps_fixate(one);
        else
            gst_caps_unref(one);
    }
    gst_caps_unref(candidates);
    return chosen;
}

GstCaps* SrcFixate::FirstFormat(GstCaps* caps, const std::vector<KvFormat>& formats)
{
    // Empty caps have no structure to fixate, so they are returned as they are.
    if (gst_caps_is_empty(caps))
        return caps;
    // Only the first structure is kept, and it is made writable before its fields are fixed.
    caps = gst_caps_make_writable(gst_caps_truncate(caps));
    GstStructure* structure = gst_caps_get_structure(caps, 0);
    if (!formats.empty()) {
        gst_structure_fixate_field_nearest_int(structure, "width", formats.front().width);
        gst_structure_fixate_field_nearest_int(structure, "height", formats.front().height);
        // The rate is steered only when some listed format matches the structure, using that
        // entry's integer rate over 1.
        if (const std::optional<KvFormat> entry = SrcCaps::FirstEntryOf(structure, formats))
            gst_structure_fixate_field_nearest_fraction(structure, "framerate", entry->framerate, 1);
    }
    // Any field still unfixed gets GStreamer's default fixation.
    return gst_caps_fixate(caps);
}

bool SrcFixate::WithDriverFields(GstStructure* structure, const KvFormatDetails& details, uint32_t fourcc)
{
    // A field value with no interlace mode leaves interlace-mode untouched.
    if (const std::optional<std::string> mode = FrameFields::InterlaceMode(details.field))
        if (!Agrees(structure, "interlace-mode", *mode))
            return false;
    int height = 0;
    gst_structure_get_int(structure, "height", &height);
    // A missing height reads as 0, and a negative height is clamped to 0 before the unsigned cast.
    const std::optional<std::string> colorimetry =
        FrameFields::Colorimetry(details, FourccCaps::IsRgb(fourcc), uint32_t(std::max(height, 0)));
    // When the driver gives no colorimetry, nothing can conflict, so the structure is accepted.
    if (!colorimetry)
        return true;
    if (!gst_structure_has_field(structure, "colorimetry")) {
        gst_structure_set(structure, "colorimetry", G_TYPE_STRING, colorimetry->c_str(), nullptr);
        return true;
    }
    gst_structure_fixate_field_string(structure, "colorimetry", colorimetry->c_str());
    return SameColorimetry(gst_structure_get_string(structure, "colorimetry"), *colorimetry);
}

}  // namespace kavelo
