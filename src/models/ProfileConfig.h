// Holder of a maker camera's JSON camera profile.
#pragma once

#include <memory>

#include <rapidjson/fwd.h>

class KvKaveloCamera;

class ProfileConfig {
public:
    // Bound to its camera; holds no profile document yet. Touches no device.
    explicit ProfileConfig(KvKaveloCamera* camera);
    // Frees the held profile document, if any.
    ~ProfileConfig();
    ProfileConfig(const ProfileConfig&) = delete;
    ProfileConfig& operator=(const ProfileConfig&) = delete;

    bool HasDocument() const { return m_document != nullptr; }

private:
    KvKaveloCamera* m_camera;
    std::unique_ptr<rapidjson::Document> m_document;
};
