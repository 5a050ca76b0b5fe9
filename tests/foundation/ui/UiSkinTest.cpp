// Skin layouts read from a folder and from a ZIP archive in memory, their failures, and the
// choice of scaled image variants and of font faces.
#include <gtest/gtest.h>

#include <objidl.h>
#include <propidl.h>

#include <gdiplus.h>

#include <memory>

#include "tests/support/UiTestSupport.h"
#include "foundation/ui/ImageLoader.h"
#include "foundation/ui/Label.h"
#include "foundation/ui/Option.h"
#include "foundation/ui/PaintManager.h"
#include "foundation/ui/Progress.h"
#include "foundation/ui/SkinBuilder.h"

namespace {

using ui_test::UiTest;

class SkinBuild : public UiTest {};

TEST_F(SkinBuild, ReadsTheSameLayoutFromTheFolderAndFromTheArchive) {
  const std::vector<unsigned char> zip = ui_test::ReadWholeFile(ui_test::FixtureDir() + L"\\skin.zip");
  ASSERT_FALSE(zip.empty());
  // The folder pass has to come first. SetZip changes a source shared by all builders, and an
  // archive once set is searched even when Build is given a folder, as the archive cases of
  // FailuresSayWhatIsWrong show.
  for (const bool fromZip : {false, true}) {
    if (fromZip) {
      ASSERT_TRUE(ui::SkinSource::SetZip(zip.data(), zip.size()));
    }
    ui::PaintManager manager;
    ui::SkinBuilder builder;
    // The last argument looks up texts: it wraps the key in angle brackets, so the button text
    // expected below, "<Orvik_Installer_ExitButton>", proves that the key went through the lookup.
    // In the archive pass the folder is empty, which leaves the archive as the place to find the
    // layout.
    std::unique_ptr<ui::Control> root(builder.Build(fromZip ? L"LAYOUT_TEST_en.xml" : L"layout_test_en.xml",
                                                    fromZip ? L"" : ui_test::SkinDir(), &manager,
                                                    [](const std::wstring& key) { return L"<" + key + L">"; }));
    ASSERT_TRUE(root) << fromZip << ": " << builder.GetError();
    // The tree passes from the unique_ptr to the manager here, and release() keeps it from being
    // deleted twice. The searches by name below go through the manager, so they need the root
    // attached.
    manager.AttachRoot(root.release());
    EXPECT_EQ(manager.GetInitSize().cx, 418);
    EXPECT_EQ(manager.GetInitSize().cy, 318);
    ui::Control* panel = manager.FindControl(L"container_panel");
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->GetClass(), L"VerticalLayoutUI");
    EXPECT_TRUE(panel->IsPaddingNoScale());
    EXPECT_EQ(panel->GetSkinPadding().left, 39);
    EXPECT_EQ(panel->GetSkinPadding().bottom, 51);
    EXPECT_EQ(panel->GetBkColor(), 0xFFFFFFFFu);
    EXPECT_EQ(manager.FindControl(L"action")->GetText(), L"<Orvik_Installer_ExitButton>");
    EXPECT_EQ(manager.FindControl(L"action")->GetFixedWidth(), 100);
    EXPECT_FALSE(manager.FindControl(L"disabled")->IsEnabled());
    EXPECT_FALSE(manager.FindControl(L"cover")->IsVisible());
    EXPECT_TRUE(manager.FindControl(L"cover")->IsFloat());
    // An attribute kept as a custom one comes back as the text of the layout, hence the string "3"
    // and no number.
    EXPECT_EQ(manager.FindControl(L"scaled_pad")->GetCustomAttribute(L"slide_image_index"), L"3");
    EXPECT_EQ(manager.FindControl(L"fixed_label")->GetBorderColor(), 0xFFDFE0E3u);
    auto* check = dynamic_cast<ui::Option*>(manager.FindControl(L"check"));
    ASSERT_TRUE(check);
    EXPECT_TRUE(check->IsSelected());
    // A check box and an option share the C++ type Option, so the cast above cannot tell them
    // apart; the class name can.
    EXPECT_EQ(check->GetClass(), L"CheckBoxUI");
    EXPECT_EQ(manager.FindControl(L"switch")->GetClass(), L"OptionUI");
    auto* bar = dynamic_cast<ui::Progress*>(manager.FindControl(L"bar"));
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->GetMaxValue(), 1000);
    EXPECT_EQ(bar->GetValue(), 250);
  }
}

// Zero stands for a value the layout does not set. The first two files set one value each and the
// third sets neither, so a mix-up of the two attributes would show in the other column.
TEST_F(SkinBuild, ReadsTheWindowElementsDpiAndScaleWithoutRegardToCase) {
  const struct {
    const wchar_t* file;
    int dpi;
    int scale;
  } cases[] = {{L"dpi_attr_en.xml", 144, 0}, {L"scale_attr_en.xml", 0, 125}, {L"layout_test_en.xml", 0, 0}};
  for (const auto& c : cases) {
    ui::PaintManager manager;
    ui::SkinBuilder builder;
    std::unique_ptr<ui::Control> root(builder.Build(c.file, ui_test::SkinDir(), &manager));
    ASSERT_TRUE(root) << builder.GetError();
    // The root is never attached here: Build itself must have written both values to the manager.
    // A new manager for each file keeps an earlier file's value from passing for this one's.
    EXPECT_EQ(manager.GetInitDPI(), c.dpi) << c.file;
    EXPECT_EQ(manager.GetInitScale(), c.scale) << c.file;
  }
}

TEST_F(SkinBuild, FailuresSayWhatIsWrong) {
  const std::vector<unsigned char> zip = ui_test::ReadWholeFile(ui_test::FixtureDir() + L"\\skin.zip");
  // The error column holds only a part of the message, enough to tell the causes apart; the XML
  // error code, for instance, is left open after "0x".
  const struct {
    const wchar_t* file;
    bool fromZip;
    const wchar_t* error;
  } cases[] = {
      {L"missing_en.xml", false, L"skin file 'missing_en.xml' not found"},
      {L"missing_en.xml", true, L"not found in the skin archive"},
      {L"broken_en.xml", false, L"XML error 0x"},
      {L"broken_en.xml", true, L"XML error 0x"},
      {L"unknown_en.xml", false, L"unknown control 'Slider' at line 4"},
      {L"nowindow_en.xml", false, L"must start with a Window element"},
      {L"nested_in_label_en.xml", false, L"inside a control that holds none"},
      {L"logo.png", false, L"skin file 'logo.png': "},  // no XML at all
  };
  for (const auto& c : cases) {
    // The source outlives a case, so each case sets its own. Without SetFolder, "broken_en.xml"
    // from the folder would be looked up in the archive that the case before it left behind.
    if (c.fromZip) ASSERT_TRUE(ui::SkinSource::SetZip(zip.data(), zip.size()));
    else ui::SkinSource::SetFolder(ui_test::SkinDir());
    ui::PaintManager manager;
    ui::SkinBuilder builder;
    EXPECT_EQ(builder.Build(c.file, ui_test::SkinDir(), &manager), nullptr) << c.file;
    EXPECT_NE(builder.GetError().find(c.error), std::wstring::npos) << c.file << ": " << builder.GetError();
  }
}

TEST_F(SkinBuild, AnArchiveThatIsNoZipIsRefused) {
  const std::vector<unsigned char> bytes = ui_test::ReadWholeFile(ui_test::FixtureDir() + L"\\not_a_zip.bin");
  // Without bytes the refusal below could be due to an empty buffer instead of the wrong format.
  ASSERT_FALSE(bytes.empty());
  EXPECT_FALSE(ui::SkinSource::SetZip(bytes.data(), bytes.size()));
  EXPECT_FALSE(ui::SkinSource::HasZip());
  std::vector<unsigned char> read;
  // The name is that of a layout the skin folder does hold, so a refused archive must not end in a
  // read from somewhere else.
  EXPECT_FALSE(ui::SkinSource::ReadFile(L"layout_test_en.xml", &read));
}

TEST_F(SkinBuild, AWindowWhoseLayoutCannotBeLoadedIsNotCreated) {
  for (const wchar_t* skin : {L"missing", L"broken"}) {
    // The log is declared before the window that gets its address and so outlives it; the window
    // is deleted by hand within the same pass.
    ui_test::WindowLog log;
    auto* window = new ui_test::TestWindow(skin, &log);
    EXPECT_EQ(window->Open(), nullptr) << skin;
    // The window adds the language to the skin's name, so "broken" must be reported as
    // "broken_en.xml".
    EXPECT_NE(window->GetLoadError().find(std::wstring(skin) + L"_en.xml"), std::wstring::npos)
        << window->GetLoadError();
    EXPECT_FALSE(log.deleted);  // no final message for a window never made: the caller deletes it
    delete window;
  }
}

class ScaledImages : public UiTest {};

// The image's width tells which file was loaded. The steps lie at 130 and 230, not halfway between
// the factors: 129 gives the plain image and 130 the "@200." one, 229 still the "@200." one and
// 230 the "@300." one. Where the chosen variant is missing, the next smaller one serves.
TEST_F(ScaledImages, TheScaleChoosesTheVariant) {
  const struct {
    int scale;
    const wchar_t* name;
    unsigned width;  // 10 plain, 20 "@200.", 30 "@300."
  } cases[] = {
      {250, L"logo.png", 30}, {230, L"logo.png", 30}, {229, L"logo.png", 20}, {175, L"logo.png", 20},
      {130, L"logo.png", 20}, {129, L"logo.png", 10}, {125, L"logo.png", 10}, {100, L"logo.png", 10},
      {250, L"plain.png", 20},  // no "@300." variant: the "@200." one
      {300, L"a.b.png", 20},    // every "." carries the factor
  };
  for (const auto& c : cases) {
    ui::PaintManager manager;
    manager.SetScale(c.scale);
    ui::ImagePtr image = ui::LoadImageForScale(&manager, c.name);
    ASSERT_TRUE(image) << c.scale << " " << c.name;
    EXPECT_EQ(image->GetWidth(), c.width) << c.scale << " " << c.name;
  }
  EXPECT_EQ(ui::ScaledImageName(L"a.b.png", 200), L"a@200.b@200.png");
}

TEST_F(ScaledImages, WithoutAManagerTheDefaultScaleDecidesAndMissingOrBrokenFilesGiveNone) {
  ui::ImagePtr image = ui::LoadImageForScale(nullptr, L"logo.png");
  ASSERT_TRUE(image);
  // Width 10 is the plain image, so the default scale lies below the step at 130.
  EXPECT_EQ(image->GetWidth(), 10u);
  EXPECT_FALSE(ui::LoadImageForScale(nullptr, L"no_such.png"));
  EXPECT_FALSE(ui::LoadImageForScale(nullptr, L"not_an_image.png"));
  // The shared name is set before the manager exists and belongs to none. "brand" has no "." to
  // carry a factor, so the width of 20 below shows that it is replaced by "plain.png" first and
  // the variant chosen afterwards.
  ui::SetSharedImageName(L"brand", L"plain.png");
  ui::PaintManager manager;
  manager.SetScale(200);
  image = ui::LoadImageForScale(&manager, L"brand");
  ASSERT_TRUE(image);
  EXPECT_EQ(image->GetWidth(), 20u);
}

TEST_F(ScaledImages, ImagesComeFromTheArchiveToo) {
  const std::vector<unsigned char> zip = ui_test::ReadWholeFile(ui_test::FixtureDir() + L"\\skin.zip");
  ASSERT_TRUE(ui::SkinSource::SetZip(zip.data(), zip.size()));
  ui::PaintManager manager;
  manager.SetScale(300);
  ui::ImagePtr image = ui::LoadImageForScale(&manager, L"LOGO.png");
  ASSERT_TRUE(image);
  // A width of 30 means that the variant was chosen inside the archive too, not just the plain
  // image found.
  EXPECT_EQ(image->GetWidth(), 30u);
}

}  // namespace

// A skin font names faces in order of preference: the first one the machine has is used, the
// last one when it has none. The Japanese layouts name Japanese UI faces, never a Chinese one.
TEST(SkinFonts, AFaceListGivesTheFirstInstalledFaceAndJapaneseLayoutsJapaneseFaces) {
  // Names are split at commas and lose the blanks around them. The order of the list decides: with
  // both Meiryo and Segoe UI installed, the third case gives Meiryo because it stands first. That
  // case needs Meiryo on the machine. An empty list gives an empty name.
  const struct {
    const wchar_t* faces;
    const wchar_t* chosen;
  } cases[] = {{L"Segoe UI", L"Segoe UI"},
               {L"No Such Face Orvik,Segoe UI", L"Segoe UI"},
               {L" No Such Face Orvik , Meiryo ,Segoe UI", L"Meiryo"},
               {L"No Such Face Orvik,Nor This One", L"Nor This One"},
               {L"", L""}};
  for (const auto& c : cases) EXPECT_EQ(ui::PaintManager::ChooseInstalledFace(c.faces), c.chosen) << c.faces;
  for (const wchar_t* skin : {L"download_window_jp.xml", L"message_box_jp.xml"}) {
    const std::vector<unsigned char> bytes = ui_test::ReadWholeFile(ui_test::SkinDir() + L"\\" + skin);
    // The layout is searched as raw bytes, not parsed, so the name attribute must match to the
    // letter: a blank after a comma or another order of the faces fails the test, as would a file
    // saved as UTF-16.
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_NE(text.find("name=\"Yu Gothic UI,Meiryo UI,Meiryo\""), std::string::npos) << skin;
    EXPECT_EQ(text.find("YaHei"), std::string::npos) << skin;
  }
}
