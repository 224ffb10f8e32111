// The fake camera's MJPG frames when it draws the demonstration picture: baseline JPEGs that a
// decoder opens, of the negotiated size, showing the eight colour bars over the upper two thirds.
#include <gst/app/gstappsink.h>
#include <turbojpeg.h>

#include <string>
#include <vector>

#include "CaptureFixture.h"

namespace kvtest {
namespace {

struct MjpgSize {
    int width;
    int height;
};

void PrintTo(const MjpgSize& s, std::ostream* os) { *os << s.width << "x" << s.height; }

struct Rgb {
    int r, g, b;
};

// The bars left to right as a viewer shows them: white, yellow, cyan, green, magenta, red, blue, black.
const Rgb kBarColours[8] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                            {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};
// What JPEG compression may move a colour in the middle of a bar.
constexpr int kTolerance = 8;

struct Decoded {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
};

Decoded Decode(const std::vector<uint8_t>& jpeg)
{
    Decoded picture;
    tjhandle tj = tjInitDecompress();
    if (!tj)
        return picture;
    int subsampling = 0;
    int colourspace = 0;
    if (tjDecompressHeader3(tj, jpeg.data(), jpeg.size(), &picture.width, &picture.height, &subsampling,
                            &colourspace) == 0) {
        picture.rgb.resize(static_cast<size_t>(picture.width) * picture.height * 3);
        if (tjDecompress2(tj, jpeg.data(), jpeg.size(), picture.rgb.data(), picture.width, 0, picture.height, TJPF_RGB,
                          0) != 0)
            picture.rgb.clear();
    }
    tjDestroy(tj);
    return picture;
}

class FakeMjpgPicture : public ::testing::TestWithParam<MjpgSize> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kFakeGstPlugins) << "KAVELO_BUILD_DIR must name the build folder";
        gst_init(nullptr, nullptr);
    }
    void TearDown() override
    {
        if (pipeline)
            gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    }

    // The next frame's bytes from the running pipeline's appsink.
    std::vector<uint8_t> Pull()
    {
        ElementRef sink(gst_bin_get_by_name(GST_BIN(pipeline.get()), "sink"));
        GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink.get()), 5 * GST_SECOND);
        std::vector<uint8_t> bytes;
        if (!sample)
            return bytes;
        GstMapInfo map;
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            bytes.assign(map.data, map.data + map.size);
            gst_buffer_unmap(buffer, &map);
        }
        gst_sample_unref(sample);
        return bytes;
    }

    ElementRef pipeline;
};

TEST_P(FakeMjpgPicture, EachFrameDecodesToTheBarsAtItsSize)
{
    const MjpgSize s = GetParam();
    const std::string description = "v4l2src picture=true ! image/jpeg,width=" + std::to_string(s.width) +
                                    ",height=" + std::to_string(s.height) +
                                    ",framerate=30/1 ! appsink name=sink sync=false";
    GError* error = nullptr;
    pipeline.reset(gst_parse_launch(description.c_str(), &error));
    ASSERT_EQ(error, nullptr) << error->message;
    ASSERT_NE(gst_element_set_state(pipeline.get(), GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);

    for (int frame = 0; frame < 2; ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        const std::vector<uint8_t> jpeg = Pull();
        ASSERT_GT(jpeg.size(), 4u);
        const Decoded picture = Decode(jpeg);
        ASSERT_FALSE(picture.rgb.empty()) << tjGetErrorStr();
        EXPECT_EQ(picture.width, s.width);
        EXPECT_EQ(picture.height, s.height);
        // The middle of each bar, halfway down the bars.
        const int y = s.height / 3;
        for (int bar = 0; bar < 8; ++bar) {
            const int x = (2 * bar + 1) * s.width / 16;
            const uint8_t* pixel = &picture.rgb[(static_cast<size_t>(y) * s.width + x) * 3];
            const Rgb& want = kBarColours[bar];
            EXPECT_NEAR(pixel[0], want.r, kTolerance) << "bar " << bar;
            EXPECT_NEAR(pixel[1], want.g, kTolerance) << "bar " << bar;
            EXPECT_NEAR(pixel[2], want.b, kTolerance) << "bar " << bar;
        }
        // Below the bars lies the dark grey band of the caption.
        const uint8_t* band = &picture.rgb[(static_cast<size_t>(s.height - 2) * s.width + 1) * 3];
        for (int channel = 0; channel < 3; ++channel)
            EXPECT_NEAR(band[channel], 28, kTolerance) << "channel " << channel;
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, FakeMjpgPicture,
                         ::testing::Values(MjpgSize{1280, 720}, MjpgSize{1920, 1080}, MjpgSize{128, 96},
                                           MjpgSize{97, 61}),
                         [](const ::testing::TestParamInfo<MjpgSize>& info) {
                             return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

}  // namespace
}  // namespace kvtest
