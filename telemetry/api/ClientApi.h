// The telemetry client's entry points: plain functions with unmangled names that the installer's
// telemetry delegate calls. Texts are NUL-terminated UTF-8 and copied before anything else; no
// entry point returns anything or waits for the network. Any thread.
#pragma once
#include <cstdint>

extern "C" {
void telemetry_init(const char* app_id, const char* channel);
void telemetry_set_header(const char* key, const char* value);
void telemetry_set_storage_dir(const char* folder);
void telemetry_track_event(const char* name, const char* params);
void telemetry_set_custom_header(const char* key, const char* value);
void telemetry_flush();
void telemetry_shutdown(void (*done)());
void telemetry_add_did_listener(void (*listener)(int64_t device_id));
}
