/*
 * Defines the constructor and destructor where rapidjson's Document is a complete type, which
 * deleting the unique_ptr member requires.
 */
#include "models/ProfileConfig.h"

#include <rapidjson/document.h>

ProfileConfig::ProfileConfig(KvKaveloCamera* camera) : m_camera(camera) {}

ProfileConfig::~ProfileConfig() = default;
