// Test support for the event handlers: a channel of the test's own published as the collector's
// sending end, so that what the handlers hand back to the collector can be read at once. One
// test thread owns a tap.
#pragma once
#include <optional>
#include <utility>

#include <gtest/gtest.h>

#include "telemetry/events/EventCollector.h"

namespace telemetry_test {

class EventTap {
 public:
  EventTap() : channel_(telemetry::make_channel<telemetry::CollectorItem>()) {
    **telemetry::statics::EVENT_SENDER.write() = channel_.first;
  }
  ~EventTap() { (*telemetry::statics::EVENT_SENDER.write())->reset(); }
  // The next message the handlers sent, if any.
  std::optional<telemetry::CollectorMessage> Next() {
    std::optional<telemetry::CollectorItem> item = channel_.second.try_recv();
    if (!item || !*item) return std::nullopt;
    return std::move(**item);
  }
  // The next message, which must be an event of <category>; its JSON.
  nlohmann::json NextEvent(uint64_t category) {
    std::optional<telemetry::CollectorMessage> message = Next();
    if (!message) {
      ADD_FAILURE() << "no message";
      return nullptr;
    }
    auto* event = std::get_if<telemetry::EventMessage>(&*message);
    if (!event) {
      ADD_FAILURE() << "not an event: " << telemetry::display_text(*message);
      return nullptr;
    }
    EXPECT_EQ(event->category, category);
    return std::move(event->event);
  }

 private:
  std::pair<telemetry::Sender<telemetry::CollectorItem>, telemetry::Receiver<telemetry::CollectorItem>> channel_;
};

}  // namespace telemetry_test
