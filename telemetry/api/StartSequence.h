// The client's one-shot start thread: device information, then registration, activation, the
// log settings, the event-test mirror and the sender, each started once per start. Any thread
// may ask for it; the flags of Statics.h make it run once until a shutdown.
#pragma once

namespace telemetry {

// Starts the start thread when the client is initialised and the thread has not run yet.
void spawn_start_thread();

}  // namespace telemetry
