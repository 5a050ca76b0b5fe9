#include "foundation/ui/TextLayout.h"

#include <algorithm>

namespace ui {

namespace {

// A last line of fewer characters than this takes the previous line's tail along.
constexpr int kShortestLastLine = 4;
// What the line before keeps at least when it gives its tail to the last line.
constexpr int kShortestKeptLine = 2;
// How far a break may move back to a phrase's edge: never more characters than this.
constexpr int kPhraseLookBack = 4;
constexpr int kLongestMovedTail = 8;

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t' || c == 0x3000; }
bool IsLowSurrogate(wchar_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

bool IsHiragana(wchar_t c) { return c >= 0x3041 && c <= 0x309F; }
bool IsKatakana(wchar_t c) {
  return (c >= 0x30A0 && c <= 0x30FF) || (c >= 0x31F0 && c <= 0x31FF) || (c >= 0xFF66 && c <= 0xFF9F);
}
bool IsHan(wchar_t c) {
  return (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
         c == 0x3005 || c == 0x3007 || IsLowSurrogate(c) || (c >= 0xD800 && c <= 0xDBFF);
}
// Chinese and Japanese text: lines may break between any two of these characters.
bool IsCjk(wchar_t c) {
  return IsHan(c) || IsHiragana(c) || IsKatakana(c) || (c >= 0x3000 && c <= 0x303F) ||
         (c >= 0xFF00 && c <= 0xFFEF);
}

// Closing brackets, stops and commas, small kana, prolonged-sound and iteration marks.
bool MayNotStartLine(wchar_t c) {
  static const std::wstring kMarks =
      L")]}\x00BB\x2019\x201D\x3001\x3002\x3009\x300B\x300D\x300F\x3011\x3015\x3017\x3019\x301B\x301E\x301F"
      L"\xFF09\xFF3D\xFF5D\xFF60\xFF63\xFF0C\xFF0E\xFF01\xFF1F\xFF1A\xFF1B\xFF61\xFF64\x30FB\xFF65"
      L"\x3041\x3043\x3045\x3047\x3049\x3063\x3083\x3085\x3087\x308E\x3095\x3096"
      L"\x30A1\x30A3\x30A5\x30A7\x30A9\x30C3\x30E3\x30E5\x30E7\x30EE\x30F5\x30F6"
      L"\xFF67\xFF68\xFF69\xFF6A\xFF6B\xFF6C\xFF6D\xFF6E\xFF6F"
      L"\x30FC\xFF70\x309D\x309E\x30FD\x30FE\x3005\x303B\x2026\x2025\x30A0\x301C\xFF5E!?,.:;%";
  return (c >= 0x31F0 && c <= 0x31FF) || kMarks.find(c) != std::wstring::npos;
}

// Opening brackets and quotes.
bool MayNotEndLine(wchar_t c) {
  static const std::wstring kMarks =
      L"([{\x00AB\x2018\x201C\x3008\x300A\x300C\x300E\x3010\x3014\x3016\x3018\x301A\x301D"
      L"\xFF08\xFF3B\xFF5B\xFF5F\xFF62";
  return kMarks.find(c) != std::wstring::npos;
}

enum class Script { kBlank, kHan, kHiragana, kKatakana, kMark, kOther };

Script ScriptOf(wchar_t c) {
  if (IsBlank(c)) return Script::kBlank;
  if (IsHiragana(c)) return Script::kHiragana;
  if (IsKatakana(c)) return Script::kKatakana;
  if (IsHan(c)) return Script::kHan;
  if (IsCjk(c)) return Script::kMark;
  return Script::kOther;
}

// One paragraph (no line breaks inside) and the places where its lines may break.
class Paragraph {
 public:
  Paragraph(const std::wstring& text, int width, const MeasureRun& measure)
      : text_(text), width_(width), measure_(measure) {}

  std::vector<std::wstring> Lines() {
    std::vector<size_t> starts;
    size_t start = SkipBlanks(0);
    if (start >= text_.size()) return {L""};
    while (start < text_.size()) {
      starts.push_back(start);
      start = SkipBlanks(LineEnd(start));
    }
    KeepLastLineLong(starts);
    std::vector<std::wstring> lines;
    for (size_t i = 0; i < starts.size(); ++i) {
      const size_t end = i + 1 < starts.size() ? starts[i + 1] : text_.size();
      lines.push_back(text_.substr(starts[i], TrimmedEnd(starts[i], end) - starts[i]));
    }
    return lines;
  }

 private:
  size_t SkipBlanks(size_t at) const {
    while (at < text_.size() && IsBlank(text_[at])) ++at;
    return at;
  }
  size_t TrimmedEnd(size_t start, size_t end) const {
    while (end > start && IsBlank(text_[end - 1])) --end;
    return end;
  }
  bool Fits(size_t start, size_t end) const {
    const size_t trimmed = TrimmedEnd(start, end);
    return measure_(text_.data() + start, static_cast<int>(trimmed - start)) <= width_;
  }
  // A line may end before <at> (the paragraph's end included).
  bool MayBreakBefore(size_t at) const {
    if (at >= text_.size()) return true;
    if (at == 0 || IsLowSurrogate(text_[at]) || IsBlank(text_[at])) return false;
    if (IsBlank(text_[at - 1])) return true;
    return MayBreakBetween(text_[at - 1], text_[at]);
  }
  // Where a phrase of Japanese text likely ends: after a mark, between kana of two kinds, before
  // a kanji word, or where a kanji word is followed by more than its inflection.
  bool IsPhraseEdge(size_t at) const {
    const Script before = ScriptOf(text_[at - 1]);
    const Script after = ScriptOf(text_[at]);
    if (before == after || after == Script::kMark) return false;
    if (before == Script::kMark || before == Script::kBlank) return true;
    if (before == Script::kHan && after == Script::kHiragana) {
      size_t run = at;
      while (run < text_.size() && IsHiragana(text_[run])) ++run;
      return run - at >= 3;
    }
    return true;
  }
  bool BetweenCjk(size_t at) const {
    return at > 0 && at < text_.size() && IsCjk(text_[at - 1]) && IsCjk(text_[at]);
  }
  int Characters(size_t start, size_t end) const {
    int count = 0;
    for (size_t i = start; i < end; ++i) count += IsLowSurrogate(text_[i]) ? 0 : 1;
    return count;
  }

  // The end of the longest line from <start> that fits; a first word wider than the line is cut
  // at the last character that fits (at least one).
  size_t LineEnd(size_t start) const {
    size_t best = 0;
    for (size_t at = start + 1; at <= text_.size(); ++at) {
      if (!MayBreakBefore(at)) continue;
      if (!Fits(start, at)) break;
      best = at;
    }
    if (best == text_.size()) return best;
    if (best == 0) {
      size_t cut = start + 1;
      while (cut < text_.size() && IsLowSurrogate(text_[cut])) ++cut;
      for (size_t at = cut + 1; at <= text_.size() && Fits(start, at); ++at) {
        if (at == text_.size() || !IsLowSurrogate(text_[at])) cut = at;
      }
      return cut;
    }
    // Inside Japanese text a break a few characters back at a phrase's edge reads better than
    // one that splits a word.
    if (BetweenCjk(best) && !IsPhraseEdge(best)) {
      for (size_t at = best - 1; at > start && Characters(at, best) <= kPhraseLookBack; --at) {
        if (MayBreakBefore(at) && BetweenCjk(at) && IsPhraseEdge(at) && Characters(start, at) > kPhraseLookBack)
          return at;
      }
    }
    return best;
  }

  // A last line of a few Chinese or Japanese characters starts earlier instead (at a phrase's
  // edge where there is one, or at the blank before its words), when that line still fits and
  // the line before keeps some.
  void KeepLastLineLong(std::vector<size_t>& starts) const {
    if (starts.size() < 2) return;
    const size_t last = starts.back();
    const size_t end = TrimmedEnd(last, text_.size());
    if (Characters(last, end) >= kShortestLastLine || !BetweenCjk(last)) return;
    const size_t previous = starts[starts.size() - 2];
    size_t chosen = 0;
    for (size_t at = last - 1; at > previous && Characters(at, end) <= kLongestMovedTail; --at) {
      if (!MayBreakBefore(at)) continue;
      // A shorter tail is whole after a blank: the text's last words in Chinese or Japanese.
      if (Characters(at, end) < kShortestLastLine && !IsBlank(text_[at - 1])) continue;
      if (!Fits(at, text_.size()) || Characters(previous, at) < kShortestKeptLine) break;
      if (!chosen) chosen = at;
      if (IsPhraseEdge(at)) {
        chosen = at;
        break;
      }
    }
    if (chosen) starts.back() = chosen;
  }

  const std::wstring& text_;
  int width_;
  const MeasureRun& measure_;
};

}  // namespace

bool MayBreakBetween(wchar_t before, wchar_t after) {
  if (MayNotStartLine(after) || MayNotEndLine(before)) return false;
  return IsCjk(before) || IsCjk(after);
}

std::vector<std::wstring> BreakLines(const std::wstring& text, int width, const MeasureRun& measure) {
  std::vector<std::wstring> lines;
  size_t start = 0;
  while (true) {
    size_t end = text.find(L'\n', start);
    const bool lastParagraph = end == std::wstring::npos;
    if (lastParagraph) end = text.size();
    size_t contentEnd = end;
    if (contentEnd > start && text[contentEnd - 1] == L'\r') --contentEnd;
    const std::wstring paragraph = text.substr(start, contentEnd - start);
    for (std::wstring& line : Paragraph(paragraph, width, measure).Lines()) lines.push_back(std::move(line));
    if (lastParagraph) break;
    start = end + 1;
  }
  return lines;
}

std::vector<std::wstring> BreakLines(HDC dc, const std::wstring& text, int width) {
  return BreakLines(text, width, [dc](const wchar_t* run, int length) {
    SIZE size = {};
    if (length > 0) GetTextExtentPoint32W(dc, run, length, &size);
    return static_cast<int>(size.cx);
  });
}

}  // namespace ui
