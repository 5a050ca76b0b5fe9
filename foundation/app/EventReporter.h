// Process-wide front for install events. It owns exactly one delegate (never null) and forwards
// to it; the base delegate does nothing, so the launcher and the uninstaller report for free.
// The delegate is replaced only on the main thread during start-up; Report may come from any
// thread, so a delegate must accept concurrent calls.
#pragma once
#include <map>
#include <memory>
#include <string>

struct ConfigInfo;

// UTF-8 key to UTF-8 value, built by the caller for one event.
using EventParams = std::map<std::string, std::string>;

class EventReporterDelegate {
 public:
  virtual ~EventReporterDelegate() = default;
  virtual void Init(const ConfigInfo& config);
  virtual void Uninit();
  virtual void Report(const EventParams& params);
  virtual void Flush();
  // Waits at most <limitMs> until what the delegate was given has been delivered; true when it
  // was (the base delegate delivers nothing and holds nothing).
  virtual bool WaitForDelivery(unsigned limitMs);

 protected:
  bool initialized_ = false;  // used by delegates that need to know whether Init ran
};

class EventReporter {
 public:
  static EventReporter& Instance();
  virtual ~EventReporter();

  void Init(const ConfigInfo& config);
  void Uninit();
  // Uninitialises the current delegate, takes the new one over, then destroys the old one.
  void SetDelegate(std::unique_ptr<EventReporterDelegate> delegate);
  void Report(const EventParams& params);
  virtual void Flush();
  bool WaitForDelivery(unsigned limitMs);

 private:
  EventReporter();
  std::unique_ptr<EventReporterDelegate> delegate_;
};
