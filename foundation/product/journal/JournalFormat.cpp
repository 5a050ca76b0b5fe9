/*
 * Turns a JournalRecord into lines of text and back, and builds the paths of the journal's files.
 * FormatJournal takes the product and folder from the scope, writes one "key value" line per fact
 * and closes with a digest of all the text before it. ParseJournal checks that digest first, then
 * the header, then the lines in order, matching product and folder against the reader's own scope.
 * Both directions use the same name tables, so a step reads back as the one written.
 */
#include "foundation/product/journal/JournalFormat.h"

#include <cstdlib>
#include <sstream>

#include "foundation/files/PathUtils.h"
#include "foundation/logging/Logger.h"
#include "foundation/text/Md5.h"
#include "foundation/text/StringUtils.h"

namespace ProjUtils {
namespace {

constexpr char kHeaderName[] = "orvik-install-journal";
// Form 2: saved copies name entries by role. A journal of any other form is left alone.
constexpr char kHeader[] = "orvik-install-journal 2";

constexpr char kSavedEntryName[] = "saved";
struct StepName {
  JournalStep step;
  const char* name;
};
// These names are the on-disk form. A JournalStep without a row would be written as "step" with an
// empty name, which ParseJournal answers with kNewer; renaming a row does the same to journals
// already on disk.
const StepName kStepNames[] = {
    {JournalStep::kVersionIniAside, "version-file-aside"},
    {JournalStep::kStaging, "staging"},
    {JournalStep::kOldVersionAside, "old-version-aside"},
    {JournalStep::kNewVersion, "new-version"},
};
struct EndStepName {
  JournalEndStep step;
  const char* name;
};
// FormatJournal writes no line for an end step without a row here, so a new JournalEndStep needs
// one to survive an interrupted run.
const EndStepName kEndStepNames[] = {
    {JournalEndStep::kDeleteOldVersion, "delete-old-version"},
    {JournalEndStep::kDeleteUpdateFiles, "delete-update-files"},
    {JournalEndStep::kClearUserCaches, "clear-user-caches"},
    {JournalEndStep::kClearUserData, "clear-user-data"},
};

JournalText Damaged(const char* what) {
  LogError(L"install journal refused, damaged %s", Utils::Utf8ToWide(what).c_str());
  return JournalText::kDamaged;
}

// Gives the same result as Damaged; only the log tells the two cases apart.
JournalText Foreign(const char* what, const std::string& value) {
  LogError(L"install journal refused, it is of another %s '%s'", Utils::Utf8ToWide(what).c_str(),
           Utils::Utf8ToWide(value).c_str());
  return JournalText::kDamaged;
}

// Written by a later version of the product: left for a program that knows it.
JournalText Newer(const char* what, const std::string& value) {
  LogError(L"install journal not ours, unknown %s '%s'", Utils::Utf8ToWide(what).c_str(),
           Utils::Utf8ToWide(value).c_str());
  return JournalText::kNewer;
}


}  // namespace

const char* JournalEntryName(const JournalEntry& entry) {
  if (entry.kind == JournalEntry::Kind::kSaved) return kSavedEntryName;
  for (const StepName& known : kStepNames)
    if (known.step == entry.step) return known.name;
  return "";
}

std::wstring JournalPath(const std::wstring& installDir) { return Utils::PathJoin(installDir, kJournalFileName); }

std::wstring JournalSavedDir(const std::wstring& installDir) {
  return Utils::PathJoin(installDir, kJournalSavedDirName);
}

std::wstring JournalEndingPath(const std::wstring& installDir) {
  return Utils::PathJoin(installDir, std::wstring(kJournalFileName) + L".ending");
}

std::wstring JournalSavedPath(const std::wstring& installDir, int id) {
  return Utils::PathJoin(JournalSavedDir(installDir), std::to_wstring(id) + L".bin");
}

std::string JournalDigest(const std::string& bytes) {
  CMd5 md5;
  md5.Update(bytes.data(), bytes.size());
  return md5.ToString();
}

std::string FormatJournal(const JournalRecord& record, const JournalScope& scope) {
  std::ostringstream out;
  out << kHeader << "\n";
  out << "product " << Utils::WideToUtf8(scope.productKey) << "\n";
  out << "dir " << Utils::WideToUtf8(scope.installDir) << "\n";
  out << "mode " << static_cast<int>(record.mode) << "\n";
  out << "state " << (record.done ? "done" : "running") << "\n";
  // Must come before the steps: ParseJournal checks saved numbers against the value read so far,
  // which is 1 in a fresh record, so a saved step ahead of this line would be refused.
  out << "next " << record.nextSavedId << "\n";
  for (const JournalEntry& entry : record.steps) {
    out << "step " << JournalEntryName(entry);
    // The description goes last because it may hold spaces: the reader takes the number and digest
    // as single words and the rest of the line as the description.
    if (entry.kind == JournalEntry::Kind::kSaved)
      out << " " << entry.savedId << " " << entry.savedDigest << " " << entry.what;
    out << "\n";
  }
  for (JournalEndStep step : record.endSteps) {
    for (const EndStepName& known : kEndStepNames)
      if (known.step == step) out << "end " << known.name << "\n";
  }
  std::string text = out.str();
  return text + "md5 " + JournalDigest(text) + "\n";
}

// Fills <record> while reading and appends to its lists, so it needs a fresh record, and the
// contents count only when the result is kRead.
JournalText ParseJournal(const std::string& text, const JournalScope& scope, JournalRecord* record) {
  // The last "md5 " must begin a line and everything from it on must match exactly, final newline
  // included, so a text cut short or with bytes added at the end is refused before its lines are
  // read.
  const size_t mark = text.rfind("md5 ");
  if (mark == std::string::npos || (mark > 0 && text[mark - 1] != '\n') ||
      text.substr(mark) != "md5 " + JournalDigest(text.substr(0, mark)) + "\n") {
    LogError(L"install journal refused, its digest does not match");
    return JournalText::kDamaged;
  }
  std::istringstream in(text.substr(0, mark));
  std::string line;
  if (!std::getline(in, line)) return Damaged("header");
  if (line != kHeader) {
    // With the name intact, "orvik-install-journal 3" gives kNewer, and so does form 1; any other
    // first line is damage.
    if (line.rfind(std::string(kHeaderName) + " ", 0) == 0) return Newer("journal form", line);
    return Damaged("header");
  }
  bool haveProduct = false, haveDir = false, haveMode = false;
  while (std::getline(in, line)) {
    const size_t space = line.find(' ');
    const std::string key = line.substr(0, space);
    // Without a space the whole line is the key; npos + 1 would wrap to 0 and repeat it as the
    // value.
    const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
    if (key == "product") {
      if (!Utils::EqualsNoCase(Utils::Utf8ToWide(value), scope.productKey)) return Foreign("product", value);
      haveProduct = true;
    } else if (key == "dir") {
      if (!IsSameFolder(Utils::Utf8ToWide(value), scope.installDir)) return Foreign("install folder", value);
      haveDir = true;
    } else if (key == "mode") {
      if (value != "1" && value != "2") return Damaged("mode");
      record->mode = value == "2" ? kInstallModeMachine : kInstallModeUser;
      haveMode = true;
    } else if (key == "state") {
      if (value != "running" && value != "done") return Damaged("state");
      record->done = value == "done";
    } else if (key == "next") {
      record->nextSavedId = std::atoi(value.c_str());
      // Also catches text that is no number, for which atoi gives 0.
      if (record->nextSavedId < 1) return Damaged("next");
    } else if (key == "step") {
      JournalEntry entry;
      std::istringstream fields(value);
      std::string name;
      fields >> name;
      if (name == kSavedEntryName) {
        entry.kind = JournalEntry::Kind::kSaved;
        fields >> entry.savedId >> entry.savedDigest;
        std::getline(fields, entry.what);
        // After "next 3" the numbers 1 and 2 pass and 3 is refused. Missing fields fail here too,
        // since they leave the number 0 or the digest empty.
        if (entry.savedId < 1 || entry.savedId >= record->nextSavedId || entry.savedDigest.size() != 32)
          return Damaged("saved step");
      } else {
        bool known = false;
        for (const StepName& step : kStepNames) {
          if (name != step.name) continue;
          entry.step = step.step;
          known = true;
        }
        if (!known) return Newer("step", name);
      }
      record->steps.push_back(entry);
    } else if (key == "end") {
      bool known = false;
      for (const EndStepName& step : kEndStepNames) {
        if (value != step.name) continue;
        record->endSteps.push_back(step.step);
        known = true;
      }
      if (!known) return Newer("end step", value);
    } else {
      return Newer("line", key);
    }
  }
  // A missing state line is no damage: done keeps its default, false, and the run counts as
  // interrupted.
  if (!haveProduct || !haveDir || !haveMode) return Damaged("identity");
  return JournalText::kRead;
}

}  // namespace ProjUtils
