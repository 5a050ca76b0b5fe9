// The telemetry client's entry points: plain functions with unmangled names that the installer's
// telemetry delegate calls. Texts are NUL-terminated UTF-8 and copied before anything else; only
// telemetry_wait_for_delivery waits for the network (bounded) and returns something. Any thread.
#pragma once
#include <cstdint>

extern "C" {
void telemetry_init(const char* app_id, const char* channel);
void telemetry_set_header(const char* key, const char* value);
void telemetry_set_storage_dir(const char* folder);
void telemetry_track_event(const char* name, const char* params);
void telemetry_set_custom_header(const char* key, const char* value);
void telemetry_flush();
// For the end of a run: stores what was tracked, asks for an upload and waits at most
// <limit_ms> until the service has accepted every stored row; 1 when it did, else 0. Returns by
// its bound whatever the stores' size: their work then goes on without the caller.
int telemetry_wait_for_delivery(uint32_t limit_ms);
void telemetry_shutdown(void (*done)());
void telemetry_add_did_listener(void (*listener)(int64_t device_id));
}
