// KvGetLastError: what the last call that failed on a thread left for that thread, family by family;
// the calls that take a camera are walked in test_api_checks.cpp.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "KaveloSDK.h"
#include "camera/KvGenericCamera.h"
#include "harness/LogCapture.h"
#include "harness/TestbedTest.h"

namespace {

namespace fs = std::filesystem;

// The two halves of the record KvGetLastError gives back: its returned code and the reason it
// writes.
struct Kept {
    int code;
    std::string reason;
};

Kept RecordNow()
{
    // The "unset" start makes a call that never writes the reason show up as a mismatch.
    Kept record{0, "unset"};
    record.code = KvGetLastError(record.reason);
    return record;
}

std::string ShownRecord(const Kept& r)
{
    // The record as one text, "code: reason"; a success reads "0: " because its reason is empty.
    return std::to_string(r.code) + ": " + r.reason;
}

// Leaves a failure in this thread's record that no call below gives.
void LeaveAnotherFailure()
{
    // Each walked call is run right after this helper, so a call that does not start its record
    // afresh shows this failure, whose path no walked call uses.
    std::unique_ptr<KvHeaderV2> header;
    ASSERT_EQ(KvGetBootdataHeaderV2FromFile("/nonexistent/other-call.bin", header), -1);
    // An ASSERT here ends only this helper, but it still marks the running test as failed.
    ASSERT_EQ(ShownRecord(RecordNow()), "-1: Open Bootdata File Fail! binfile path=/nonexistent/other-call.bin");
}

// The reason the log gave for a failure: the last error's message (else the last warning's)
// without its "[function][line] " origin.
std::string ReasonTheLogGave(const kvtest::LogCapture& log)
{
    // Strips one leading "[name][digits]" origin and the spaces after it; for example "[Read][42]
    // bad header" becomes "bad header". format_first_only keeps any later brackets in the text.
    static const std::regex origin(R"(^\[[^\]\[]+\]\[[0-9]+\] *)");
    std::string warning, error;
    for (const auto& record : log.records()) {
        // A later record of the same level replaces an earlier one, so the last error and the last
        // warning are the ones kept.
        const std::string text = std::regex_replace(record.message, origin, "", std::regex_constants::format_first_only);
        if (record.level == KV_LOG_LEVEL_ERROR)
            error = text;
        else if (record.level == KV_LOG_LEVEL_WARN)
            warning = text;
    }
    // An error wins over any warning; with neither, the result is empty.
    return error.empty() ? warning : error;
}

// Either leaves the result unchecked, but the record must still match whatever result the call
// gave.
enum class CallOutcome { Fails, Succeeds, Either };

// A call of a function that takes no camera, with its result as the record shows it (an empty
// pointer -1, no result 0).
struct CallWithoutCamera {
    const char* family;
    const char* name;
    CallOutcome outcome;
    std::function<int()> run;
};

// Maps a call that hands back a pointer onto the -1 or 0 results the record is compared with.
int PointerResult(const std::shared_ptr<void>& p)
{
    return p ? 0 : -1;
}

std::vector<CallWithoutCamera> CallsWithoutCamera()
{
    using F = std::vector<uint8_t>;
    // Each lambda builds its own output arguments, and every path lies under /nonexistent, so each
    // call can be run twice with the same outcome.
    return {
        {"device", "KvDiscoverCameraDevices", CallOutcome::Succeeds,
         [] { std::vector<std::string> d; return KvDiscoverCameraDevices(d); }},
        {"device", "KvDiscoverCameraDevicesWithLocation", CallOutcome::Succeeds,
         [] { std::vector<std::pair<std::string, std::string>> d; return KvDiscoverCameraDevicesWithLocation(d); }},
        {"device", "KvDiscoverFX3Devices", CallOutcome::Either,
         [] { std::vector<std::pair<std::string, std::string>> d; return KvDiscoverFX3Devices(d); }},
        {"device", "KvInitialCameraDevice", CallOutcome::Fails, [] { return PointerResult(KvInitialCameraDevice(99)); }},
        {"device", "KvInitialCameraDevicesWithLocation", CallOutcome::Succeeds,
         [] {
             std::vector<std::pair<std::string, std::string>> d;
             std::vector<std::shared_ptr<KvCamera>> c;
             return KvInitialCameraDevicesWithLocation(d, c);
         }},
        {"device", "KvGetSDKVersion", CallOutcome::Succeeds, [] { return KvGetSDKVersion().empty() ? -1 : 0; }},
        {"device", "HelloKaveloSDK", CallOutcome::Succeeds, [] { HelloKaveloSDK(); return 0; }},
        {"stream", "KvImageFormatFourcc", CallOutcome::Succeeds, [] { return KvImageFormatFourcc(KV_IMAGE_FORMAT_NV12) ? 0 : -1; }},
        {"stream", "KvImageFormatName", CallOutcome::Succeeds, [] { return KvImageFormatName(KV_IMAGE_FORMAT_MJPG).empty() ? -1 : 0; }},
        {"stream", "KvReturnImage", CallOutcome::Fails, [] { return KvReturnImage(nullptr); }},
        {"file", "KvOpenOutputFile", CallOutcome::Fails, [] { return KvOpenOutputFile("/nonexistent/folder/out.raw"); }},
        {"firmware", "KvGetBootdataHeaderV3FromFile", CallOutcome::Fails,
         [] { std::unique_ptr<KvHeaderV3> h; return KvGetBootdataHeaderV3FromFile("/nonexistent/v3.bin", h); }},
        {"firmware", "KvGetBootdataHeaderV2FromFile", CallOutcome::Fails,
         [] { std::unique_ptr<KvHeaderV2> h; return KvGetBootdataHeaderV2FromFile("/nonexistent/v2.bin", h); }},
        {"firmware", "KvCheckFirmwareImage", CallOutcome::Fails,
         [] { KvFirmwareImageInfo i; return KvCheckFirmwareImage("/nonexistent/image.bin", i); }},
        {"firmware", "KvCheckFirmwareImageData", CallOutcome::Fails,
         [] { KvFirmwareImageInfo i; return KvCheckFirmwareImageData(F{}, i); }},
        {"firmware", "KvCheckFirmwareImageForI2CBoard", CallOutcome::Fails,
         [] { KvFirmwareImageInfo i; return KvCheckFirmwareImageForI2CBoard(250, "/nonexistent/subdev", 0x48, "/nonexistent/image.bin", i); }},
        {"firmware", "KvCheckFirmwareImageDataForI2CBoard", CallOutcome::Fails,
         [] { KvFirmwareImageInfo i; return KvCheckFirmwareImageDataForI2CBoard(250, "/nonexistent/subdev", 0x48, F{}, i); }},
        {"firmware", "KvUpgradeFX3FW", CallOutcome::Fails,
         [] { return KvUpgradeFX3FW(FW_TARGET_RAM, "/nonexistent/fx3.img", nullptr); }},
        {"firmware", "KvUpgradeFX3FWByIndex", CallOutcome::Fails,
         [] { return KvUpgradeFX3FWByIndex(0, FW_TARGET_RAM, "/nonexistent/fx3.img", nullptr); }},
        {"firmware", "KvUpgradeFX20FW", CallOutcome::Fails, [] { return KvUpgradeFX20FW("/nonexistent/fx20.img", nullptr); }},
        {"firmware", "KvUpgradeUSBFirmware", CallOutcome::Fails,
         [] { return KvUpgradeUSBFirmware(FW_TARGET_RAM, "/nonexistent/usb.img", nullptr); }},
        {"firmware", "KvUpgradeFX3FWAtLocation", CallOutcome::Fails,
         [] { return KvUpgradeFX3FWAtLocation("9-9", FW_TARGET_RAM, "/nonexistent/fx3.img", nullptr); }},
        {"firmware", "KvUpgradeFX20FWAtLocation", CallOutcome::Fails,
         [] { return KvUpgradeFX20FWAtLocation("9-9", "/nonexistent/fx20.img", nullptr); }},
        {"firmware", "KvUpgradeFX3FWAtLocationFromData", CallOutcome::Fails,
         [] { return KvUpgradeFX3FWAtLocationFromData("9-9", FW_TARGET_RAM, F{1, 2}, nullptr); }},
        {"firmware", "KvUpgradeFX20FWAtLocationFromData", CallOutcome::Fails,
         [] { return KvUpgradeFX20FWAtLocationFromData("9-9", F{1, 2}, nullptr); }},
        {"firmware", "KvUpgradeSensorFWByI2C", CallOutcome::Fails,
         [] { return KvUpgradeSensorFWByI2C(250, "/nonexistent/subdev", "/nonexistent/mcu.bin", nullptr, "", 0x48); }},
        {"firmware", "KvUpgradeSensorFWByI2CFromData", CallOutcome::Fails,
         [] { return KvUpgradeSensorFWByI2CFromData(250, "/nonexistent/subdev", F{1, 2}, nullptr, "", 0x48); }},
        {"firmware", "KvVerifySensorFWByI2CFromData", CallOutcome::Fails,
         [] { bool same = false; return KvVerifySensorFWByI2CFromData(250, "/nonexistent/subdev", 0x48, F{1, 2}, same); }},
        {"firmware", "KvGetQAPUFirmwareVersionByI2C", CallOutcome::Fails,
         [] { std::string v; return KvGetQAPUFirmwareVersionByI2C(250, "/nonexistent/subdev", 0x48, v); }},
        {"firmware", "KvGetMCUStateByI2C", CallOutcome::Fails,
         [] { KvMcuState s; KV_MCU_TYPE t; return KvGetMCUStateByI2C(250, "/nonexistent/subdev", 0x48, s, t); }},
        {"firmware", "KvEnumerateCypressDevices", CallOutcome::Either,
         [] { std::vector<cameraInfo> d; return KvEnumerateCypressDevices(d); }},
        {"firmware", "KvClassifyCypressDevice", CallOutcome::Succeeds,
         [] { KvCypressDeviceType t; KvClassifyCypressDevice(0x00f3, "FX3", "Cypress", t); return 0; }},
        {"firmware", "KvGetCypressDeviceTypeName", CallOutcome::Succeeds,
         [] { return KvGetCypressDeviceTypeName(KvCypressDeviceType::FX3BootLoader).empty() ? -1 : 0; }},
        {"firmware", "KvSelectCypressDeviceName", CallOutcome::Succeeds,
         [] { KvSelectCypressDeviceName("FX3", "Cypress", KvCypressDeviceType::FX3BootLoader); return 0; }},
        {"firmware", "KvLargestFirmwareImage", CallOutcome::Succeeds, [] { return KvLargestFirmwareImage() > 0 ? 0 : -1; }},
        {"firmware", "KvLockBridgesForWrite", CallOutcome::Fails,
         [] { std::string h; return PointerResult(KvLockBridgesForWrite(static_cast<KvBridgeKind>(9), h)); }},
        {"firmware", "KvLockBridgeForWrite", CallOutcome::Fails,
         [] { KvWriteLockRefusal r; return PointerResult(KvLockBridgeForWrite(static_cast<KvBridgeKind>(9), "9-9", r)); }},
        {"firmware", "KvLockI2CBoardForWrite", CallOutcome::Either,
         [] { std::string h; return PointerResult(KvLockI2CBoardForWrite(250, "/nonexistent/subdev", h)); }},
        {"sensor", "KvDecodeSensorConfig", CallOutcome::Fails,
         [] { return KvDecodeSensorConfig("/nonexistent/dump.bin", "/nonexistent/dump.json"); }},
        {"route", "KvLoadRouteYaml", CallOutcome::Fails, [] { return PointerResult(KvLoadRouteYaml("/nonexistent/route.yaml")); }},
        {"route", "KvActivateYamlRoutes", CallOutcome::Fails, [] { return KvActivateYamlRoutes(nullptr); }},
        {"route", "KvResetActiveRoutes", CallOutcome::Either, [] { return KvResetActiveRoutes(); }},
        {"hotplug", "KvListDevices", CallOutcome::Succeeds, [] { std::vector<KvDeviceRecord> d; return KvListDevices(d); }},
        {"hotplug", "KvAddDeviceEventListener", CallOutcome::Fails, [] { return KvAddDeviceEventListener(nullptr, nullptr); }},
        {"hotplug", "KvRemoveDeviceEventListener", CallOutcome::Fails, [] { return KvRemoveDeviceEventListener(987654); }},
        {"log", "KvSetLogFile", CallOutcome::Fails, [] { return KvSetLogFile("/proc/version/log"); }},
        {"log", "KvSetConsoleLog", CallOutcome::Fails, [] { return KvSetConsoleLog(static_cast<KV_CONSOLE_LOG>(9)); }},
        {"log", "KvGetConsoleLog", CallOutcome::Succeeds, [] { KvGetConsoleLog(); return 0; }},
        {"log", "KvSetLogLevel", CallOutcome::Succeeds, [] { KvSetLogLevel(KvGetLogLevel()); return 0; }},
        {"log", "KvGetLogLevel", CallOutcome::Succeeds, [] { KvGetLogLevel(); return 0; }},
        {"log", "KvClearLogCallback", CallOutcome::Succeeds, [] { KvClearLogCallback(); return 0; }},
        {"log", "KvSetLogCallback", CallOutcome::Succeeds, [] { KvSetLogCallback(nullptr, nullptr); return 0; }},
        {"log", "KvSetLogCallbackIfNone", CallOutcome::Either, [] { return KvSetLogCallbackIfNone(nullptr, nullptr) < 0 ? -1 : 0; }},
    };
}

// Gives the tests `bed`, which runs processes for the symbol listing below.
class LastErrorRecord : public kvtest::TestbedTest {};

// Each call starts the record afresh: a failure leaves its result and the reason its log gave, a
// success 0 and "". With the log off, the record is the same.
TEST_F(LastErrorRecord, EveryCallWithoutACameraLeavesItsOwnOutcome)
{
    for (const CallWithoutCamera& call : CallsWithoutCamera()) {
        SCOPED_TRACE(std::string(call.family) + ": " + call.name);
        // Kept from the logged run so the silent run can be compared with it.
        Kept logged{};
        int result = 0;
        {
            LeaveAnotherFailure();
            // The capture lasts only to the closing brace, so the second run below is watched by
            // its own capture at level off.
            kvtest::LogCapture log;
            result = call.run();
            logged = RecordNow();
            if (result < 0) {
                // A failure must leave its own result as the code and, as its reason, the message
                // its log gave with the origin stripped.
                EXPECT_EQ(ShownRecord(logged), std::to_string(result) + ": " + ReasonTheLogGave(log));
            } else {
                EXPECT_EQ(ShownRecord(logged), "0: ");
            }
        }
        // The outcome is checked after the record, so a wrong result still reports what the record
        // held.
        if (call.outcome == CallOutcome::Fails) {
            EXPECT_LT(result, 0);
        } else if (call.outcome == CallOutcome::Succeeds) {
            EXPECT_GE(result, 0);
        }

        LeaveAnotherFailure();
        kvtest::LogCapture silent(KV_LOG_LEVEL_OFF);
        // The second run must give the same result and the same record with nothing logged, so the
        // record does not depend on the log being on.
        EXPECT_EQ(call.run(), result);
        EXPECT_EQ(ShownRecord(RecordNow()), ShownRecord(logged)) << "with the log off";
        EXPECT_THAT(silent.messages(), ::testing::IsEmpty());
    }
}

// The functions the library exports, read from its dynamic symbols, with the kind of their first
// parameter.
std::set<std::string> ExportedFunctionsOfKind(kvtest::Testbed& bed, bool takingCamera)
{
    // The library is located through this environment variable; without it the test fails instead
    // of reading some other library.
    const char* buildDir = std::getenv("KAVELO_BUILD_DIR");
    if (buildDir == nullptr) {
        ADD_FAILURE() << "KAVELO_BUILD_DIR is not set";
        return {};
    }
    // The path is passed as $0 so the shell does not split it; -D reads dynamic symbols, -C
    // demangles them and --defined-only drops imports.
    const auto nm = bed.runProcess({"/bin/sh", "-c", "nm -DC --defined-only \"$0\"",
                                    std::string(buildDir) + "/libKaveloSDK.so"});
    EXPECT_EQ(nm.exitCode, 0) << nm.err;
    // Group 1 is a name starting with Kv or Hello on a text symbol, an optional [abi:cxx11] tag is
    // skipped, and group 4 matches only when the first parameter is std::shared_ptr<KvCamera>. For
    // example, "0001a0 T KvGetSDKVersion[abi:cxx11]()" has no group 4, so it counts as taking no
    // camera.
    static const std::regex function(R"(^[0-9a-f]+ T ((Kv|Hello)\w+)(\[abi:cxx11\])?\((std::shared_ptr<KvCamera>[,)])?)");
    std::set<std::string> names;
    std::istringstream lines(nm.out);
    std::string line;
    while (std::getline(lines, line)) {
        std::smatch match;
        // Overloads give one name, as the set keeps each name once.
        if (std::regex_search(line, match, function) && match[4].matched == takingCamera)
            names.insert(match[1].str());
    }
    return names;
}

// A function left out of the walk above would be one whose record nothing shows.
TEST_F(LastErrorRecord, TheWalkNamesEveryExportedFunctionWithoutACamera)
{
    // Asking is no call; the pause is the seam a program may put its own in place of (this test
    // program does).
    std::set<std::string> walked{"KvGetLastError", "KvSleepMicroseconds"};
    // Only names are compared; outcomes are not part of this check.
    for (const CallWithoutCamera& call : CallsWithoutCamera())
        walked.insert(call.name);
    const std::set<std::string> exported = ExportedFunctionsOfKind(bed, false);
    // Without this, an empty listing would only show up as a long list of missing names below.
    EXPECT_THAT(exported, ::testing::Contains("KvDiscoverCameraDevices")) << "the symbol listing was not read";
    // Equality works both ways: a newly exported function without a camera fails until it is
    // walked, and a walked name no longer exported fails as well.
    EXPECT_THAT(walked, ::testing::ContainerEq(exported));
}

TEST_F(LastErrorRecord, EachThreadHasItsOwnRecord)
{
    // The main thread fails first, so the other thread would see this record if records were
    // shared.
    EXPECT_EQ(KvOpen(nullptr), -1);
    std::string seenElsewhere;
    std::thread other([&] {
        seenElsewhere = ShownRecord(RecordNow());
        EXPECT_EQ(KvClose(nullptr), -1);
        // The other thread's failure names its own call, and the main thread's record below is
        // left as KvOpen left it.
        EXPECT_EQ(ShownRecord(RecordNow()), "-1: KvClose: Invalid Camera Pointer");
    });
    other.join();
    EXPECT_EQ(seenElsewhere, "0: ");
    EXPECT_EQ(ShownRecord(RecordNow()), "-1: KvOpen: Invalid Camera Pointer");

    // Many threads failing at once each read their own failure.
    std::atomic<int> wrong{0};
    // Eight threads each alternate a failure on their own path with a success, fifty rounds each.
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([i, &wrong] {
            const std::string path = "/nonexistent/thread-" + std::to_string(i) + ".bin";
            for (int round = 0; round < 50; ++round) {
                std::unique_ptr<KvHeaderV3> header;
                KvGetBootdataHeaderV3FromFile(path, header);
                // The path carries the thread's index, so a record written by another thread reads
                // differently and is counted.
                if (ShownRecord(RecordNow()) != "-1: Open Bootdata File Fail! binfile path=" + path)
                    ++wrong;
                KvGetSDKVersion();
                if (ShownRecord(RecordNow()) != "0: ")
                    ++wrong;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(LastErrorRecord, AskingChangesNothingAndTheNextCallStartsAfresh)
{
    // A fresh thread has called nothing, so its record starts at "0: " whatever the main thread
    // did before.
    std::thread fresh([] {
        EXPECT_EQ(ShownRecord(RecordNow()), "0: ") << "a thread that called nothing yet";
        std::vector<KvFormat> formats;
        EXPECT_EQ(KvGetFormatList(nullptr, formats), -1);
        EXPECT_EQ(ShownRecord(RecordNow()), "-1: KvGetFormatList: Invalid Camera Pointer");
        // Reading the record twice gives the same text, so asking does not clear it.
        EXPECT_EQ(ShownRecord(RecordNow()), "-1: KvGetFormatList: Invalid Camera Pointer");
        // Any later call that succeeds, here one that only sets the level it already has, resets
        // the record to "0: ".
        KvSetLogLevel(KvGetLogLevel());
        EXPECT_EQ(ShownRecord(RecordNow()), "0: ");
    });
    fresh.join();
}

// A call that fails after a warning names the error; a call that only warned names the warning.
TEST_F(LastErrorRecord, AnErrorIsTheReasonBeforeAWarning)
{
    kvtest::LogCapture log;
    // The deprecated name warns, then its successor refuses the null camera.
    EXPECT_EQ(KvGotoFX3ProgramMode(nullptr), -1);
    // Exactly two records: the warning from the deprecated name, then the error.
    ASSERT_EQ(log.records().size(), 2u);
    EXPECT_EQ(log.records()[0].level, KV_LOG_LEVEL_WARN);
    // The reason is the error's text, which names the successor, not the deprecated name the test
    // called.
    EXPECT_EQ(ShownRecord(RecordNow()), "-1: KvGotoUSBProgramMode: Invalid Camera Pointer");
}

// The reason of a call that another failing call made inside it is the outer call's: the inner
// one's message when the outer one fails with it.
TEST_F(LastErrorRecord, ACallInsideAnotherLeavesTheOuterOutcome)
{
    // Built directly from its info, without discovery, as a USB camera of the generic product type
    // named "UVC Cam".
    auto generic = std::make_shared<KvGenericCamera>([] {
        cameraInfo info;
        info.interfaceType = INTERFACE_USB;
        info.productType = KVCAM_PRODUCT_TYPE_GENERIC_CAMERA;
        info.productName = "UVC Cam";
        return info;
    }());
    // The outer call fails because the inner call it makes is not supported on this camera.
    EXPECT_EQ(KvResetOSPProfileConfig(generic), -1);
    // The reason begins with the product name and ends with the inner call's name, yet it is the
    // record of the outer call, the last one this thread made.
    EXPECT_EQ(ShownRecord(RecordNow()), "-1: UVC Cam: Cannot Support this Function: KvSetISPImageProcessingDefault");
}

}  // namespace
