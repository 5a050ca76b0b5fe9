// Test support: an event delegate that keeps every reported event, in order.
#pragma once
#include <vector>

#include "foundation/app/EventReporter.h"

class RecordingDelegate : public EventReporterDelegate {
 public:
  explicit RecordingDelegate(std::vector<EventParams>& events) : events_(events) {}
  void Report(const EventParams& params) override { events_.push_back(params); }

 private:
  std::vector<EventParams>& events_;
};
