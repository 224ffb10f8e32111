// Holder of a maker camera's JSON camera profile: loads a profile text after checking it against
// the built-in schema, and applies the held profile to the camera (capture format, image settings).
#pragma once

#include <memory>
#include <string>

#include <rapidjson/fwd.h>

#include "KvTypes.h"

class KvKaveloCamera;

class ProfileConfig {
public:
    // Bound to its camera; holds no profile document yet. Touches no device.
    explicit ProfileConfig(KvKaveloCamera* camera);
    // Frees the held profile document, if any.
    ~ProfileConfig();
    ProfileConfig(const ProfileConfig&) = delete;
    ProfileConfig& operator=(const ProfileConfig&) = delete;

    // 0 when the text conforms to the schema and is now the held profile; -1 (logged) otherwise,
    // with the held profile unchanged.
    int LoadProfileConfig(std::string profile);
    // Sets the first listed format matching the profile's width, height and pixel format; the
    // set-format result, or -1.
    int ActivateProfileStreaming();
    // Writes "UVCProfiles" or "ISPProfiles" as "ControlMode" selects; -1 only without a profile or
    // without one of those three members. Setter failures do not change the result.
    int ActivateProfileImageProcessing();

    // Profile member name -> property; ISP_IMAGE_PROP_MAX / UVC_IMAGE_PROP_MAX when not found.
    static KV_ISP_IMAGE_PROPERTIES ProfileNameToISPProperty(const std::string& name);
    static KV_UVC_IMAGE_PROPERTIES ProfileNameToUVCProperty(const std::string& name);

    bool HasDocument() const { return m_document != nullptr; }

private:
    void ApplyUVCProfiles(const rapidjson::Value& profiles);
    void ApplyISPProfiles(const rapidjson::Value& profiles);
    void ApplyMaxFPS(int value);

    KvKaveloCamera* m_camera;
    std::unique_ptr<rapidjson::Document> m_document;
};
