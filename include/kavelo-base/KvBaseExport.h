// Marks the base's public functions: exported from libKaveloBase whatever the visibility a build
// gives the rest.
#pragma once

#define KAVELO_BASE_API __attribute__((visibility("default")))
