// The installer's event delegate that feeds the telemetry client: every stage change, failure
// and package version reported through EventReporter becomes one "install_info" event. It hands
// the client its storage folder, header values and channel before starting it. Any installer
// thread; the client copies every argument before it returns.
#pragma once
#include <cstdint>
#include <string>

#include "foundation/app/EventReporter.h"

class LumoReport : public EventReporterDelegate {
 public:
  ~LumoReport() override;
  void Init(const ConfigInfo& config) override;
  void Uninit() override;
  void Report(const EventParams& params) override;
  void Flush() override;
  bool WaitForDelivery(unsigned limitMs) override;

  // The channel of an installer tag: its JSON member "channel_name", else the whole text.
  static std::string _ReadTagChannel(const std::wstring& tag);
  // The map as formatted JSON text with string members in key order; "{}" when printing fails.
  static std::string _ParamsToJson(const EventParams& params);

 private:
  static void _OnDeviceIdChanged(int64_t deviceId);
  void _InitFields(const ConfigInfo& config);
  bool _SendEvent(const std::string& name, const std::string& json);

  std::string appId_;
  std::string channel_;
  std::string storageDir_;
  std::string appVersion_;
  std::string productName_;
};
