// Names taken from fixed-size fields: a driver copies a longer name into the field byte by byte,
// so the kept bytes may end inside a UTF-8 sequence. The library drops that incomplete sequence
// and hands on only whole characters.
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "KaveloSDK.h"
#include "api/ApiWorld.h"
#include "camera/KvCamera.h"
#include "io/FixedText.h"

namespace {

using ::testing::ElementsAre;

// 33 bytes: a 32-byte field keeps 31 of them and its zero byte, cutting the second "é" of
// "intégrée" after its first byte.
const std::string kLongName = "Cam\xc3\xa9ra B\xc3\xbcro frontale int\xc3\xa9gr\xc3\xa9" "e";
const std::string kCutName = "Cam\xc3\xa9ra B\xc3\xbcro frontale int\xc3\xa9gr";

// A 32-byte field filled from `bytes`: at most `kept` bytes of them, zeros after.
std::vector<char> Field(const std::string& bytes, size_t kept = 32)
{
    std::vector<char> field(32, '\0');
    std::memcpy(field.data(), bytes.data(), std::min({bytes.size(), kept, field.size()}));
    return field;
}

TEST(FixedFieldText, KeepsWholeCharactersAndDropsOnlyACutSequenceAtTheEnd)
{
    const std::string euro = "\xe2\x82\xac";
    const std::string smile = "\xf0\x9f\x98\x80";
    const std::string pad28(28, 'x');
    const struct {
        const char* what;
        std::vector<char> field;
        std::string text;
    } cases[] = {
        {"ASCII up to the zero byte", Field("HD Webcam"), "HD Webcam"},
        {"an empty field", Field(""), ""},
        {"the second byte of a two-byte character cut off", Field(kLongName, 31), kCutName},
        {"a field full to its last byte, ending in a whole character", Field(kLongName, 32),
         kCutName + "\xc3\xa9"},
        {"one byte of a three-byte character", Field(pad28 + "ab" + euro, 31), pad28 + "ab"},
        {"two bytes of a three-byte character", Field(pad28 + "a" + euro, 31), pad28 + "a"},
        {"three bytes of a four-byte character", Field(pad28 + smile, 31), pad28},
        {"a whole four-byte character filling the field", Field(pad28 + smile, 32), pad28 + smile},
        {"a byte that is no UTF-8 at all stays", Field("abc\xff"), "abc\xff"},
        {"continuation bytes without a lead stay", Field("abc\x82\xac"), "abc\x82\xac"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FixedFieldText(c.field.data(), c.field.size()), c.text) << c.what;
}

class CutCardName : public apitest::ApiWorldTest {};

// The kernel's answer really is cut inside the character: the fixture is what the fault needs.
std::string CardFromTheNode(const char* node)
{
    const int fd = open(node, O_RDWR);
    EXPECT_GE(fd, 0);
    v4l2_capability capability{};
    EXPECT_EQ(ioctl(fd, VIDIOC_QUERYCAP, &capability), 0);
    close(fd);
    return std::string(reinterpret_cast<const char*>(capability.card));
}

TEST_F(CutCardName, ListsTheCameraUnderItsWholeCharactersBesideTheOthers)
{
    AddCamera("1-1", 0, "HD Webcam");
    AddCamera("1-2", 2, kLongName);
    AddCamera("1-3", 4, "Kamera S\xc3\xbc" "d");
    ASSERT_EQ(CardFromTheNode("/dev/video2"), kCutName + "\xc3");

    std::vector<std::string> names;
    ASSERT_EQ(KvDiscoverCameraDevices(names), 3);
    EXPECT_THAT(names, ElementsAre("HD Webcam (/dev/video0)", kCutName + " (/dev/video2)",
                                   "Kamera S\xc3\xbc" "d (/dev/video4)"));

    std::shared_ptr<KvCamera> camera = KvInitialCameraDevice(1);
    ASSERT_NE(camera, nullptr);
    std::string name;
    EXPECT_EQ(KvGetDeviceName(camera, name), 0);
    EXPECT_EQ(name, kCutName);
    ASSERT_EQ(KvOpen(camera), 0);
    std::vector<KvFormat> formats;
    EXPECT_EQ(KvGetFormatList(camera, formats), 0);
    EXPECT_EQ(formats.size(), 3u);
    EXPECT_EQ(KvClose(camera), 0);
}

}  // namespace
