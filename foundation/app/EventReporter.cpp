/*
 * Calls on the front go straight to the delegate held at that moment, with no lock or queue in
 * between. A swap does not carry Init over, so a delegate that needs its configuration must get an
 * Init call after SetDelegate.
 */
#include "foundation/app/EventReporter.h"

void EventReporterDelegate::Init(const ConfigInfo&) {}
void EventReporterDelegate::Uninit() {}
void EventReporterDelegate::Report(const EventParams&) {}
void EventReporterDelegate::Flush() {}
bool EventReporterDelegate::WaitForDelivery(unsigned) { return true; }

EventReporter& EventReporter::Instance() {
  static EventReporter instance;
  return instance;
}

EventReporter::EventReporter() : delegate_(std::make_unique<EventReporterDelegate>()) {}

// The delegate's destructor runs without Uninit first; each delegate handles that itself.
EventReporter::~EventReporter() = default;

void EventReporter::Init(const ConfigInfo& config) { delegate_->Init(config); }

void EventReporter::Uninit() { delegate_->Uninit(); }

void EventReporter::SetDelegate(std::unique_ptr<EventReporterDelegate> delegate) {
  if (!delegate) return;  // the front always holds a delegate
  delegate_->Uninit();
  // The old delegate is kept until the new one is in place, so a call its destructor makes through
  // the front finds a valid delegate.
  std::unique_ptr<EventReporterDelegate> old = std::move(delegate_);
  delegate_ = std::move(delegate);
  old.reset();
}

void EventReporter::Report(const EventParams& params) { delegate_->Report(params); }

void EventReporter::Flush() { delegate_->Flush(); }

bool EventReporter::WaitForDelivery(unsigned limitMs) { return delegate_->WaitForDelivery(limitMs); }
