#include "ViewerFixture.h"
#include "libutil/Translate.h"
#include "viewer/DemandLoader.h"
#include "viewer/Image.h"
#include "viewer/InformationPanel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

// Names of the calls of a frame, from beginFrame to endFrame.
std::vector<std::string> frameCalls(const RecordingRenderer& r) {
  std::vector<std::string> names;
  for (const auto& call : r.calls)
    names.push_back(call.name);
  return names;
}

std::vector<double> numbers(std::initializer_list<double> values) { return values; }

// The rectangle of the frame's first panel (its two triangles).
TextExtent panelOf(const RecordingRenderer& r) {
  const auto triangles = r.callsNamed("renderTriangle");
  EXPECT_EQ(triangles.size(), 2u);
  if (triangles.size() < 2)
    return TextExtent();
  const std::vector<double>& n = triangles[0].numbers; // top-left, top-right, bottom-left
  return TextExtent{n[0], n[1], n[4], n[9]};
}

// Where the renderer's font puts the text of a renderText call.
TextExtent inkOf(RecordingRenderer& r, const RecordingRenderer::Call& text) {
  const TextExtent e = r.measureText(text.text, static_cast<int>(text.numbers[3]),
                                     static_cast<int>(text.numbers[4]));
  const double x = text.numbers[0], y = text.numbers[1];
  return TextExtent{x + e.left, y + e.top, x + e.right, y + e.bottom};
}

void expectPadding(const TextExtent& panel, const TextExtent& ink) {
  EXPECT_EQ(ink.left - panel.left, 5);
  EXPECT_EQ(ink.top - panel.top, 5);
  EXPECT_EQ(panel.right - ink.right, 5);
  EXPECT_EQ(panel.bottom - ink.bottom, 5);
}

TEST(Frame, WithoutAnImageOnlyTheSignature) {
  ViewerFixture f; // 800 x 600
  f.renderer->clearCalls();
  EXPECT_TRUE(f.viewer->render());
  EXPECT_EQ(frameCalls(*f.renderer),
            (std::vector<std::string>{"beginFrame", "setProjectionMatrix", "setModelviewMatrix",
                                      "setColor", "renderText", "endFrame"}));
  const auto text = f.renderer->callsNamed("renderText")[0];
  EXPECT_EQ(text.text, "Viewer by Kalvorant");
  EXPECT_EQ(text.numbers, numbers({5, 592, 0, 12, 30}));
  EXPECT_EQ(f.renderer->callsNamed("setColor")[0].numbers, numbers({1, 1, 1, 1}));
  EXPECT_TRUE(f.renderer->misuse.empty());
}

TEST(Frame, HelpPanelWithAndWithoutTheNotice) {
  for (bool fullQuality : {false, true}) {
    ViewerFixture f(fullQuality, 1280, 1024); // room for the whole help in one column
    f.viewer->onChar('h', 0);                 // no behaviors yet: the viewer toggles help itself
    ASSERT_TRUE(f.viewer->showHelp);
    f.renderer->clearCalls();
    f.viewer->render();
    const auto texts = f.renderer->callsNamed("renderText");
    ASSERT_EQ(texts.size(), 2u);
    const std::string& help = texts[0].text;
    EXPECT_EQ(help.rfind("Keyboard shortcuts:\n\ni \t:  show onscreen info\n", 0), 0u);
    EXPECT_NE(help.find("*// \t:  in-/decrease f-stop\n\nView:\n\n"), std::string::npos);
    EXPECT_NE(help.find("\n\nMouse control:\n\nleft mouse button + mouse move : pan\n"),
              std::string::npos);
    EXPECT_EQ(help.find("Important notice") != std::string::npos, !fullQuality);
    EXPECT_EQ(help.find("next page ("), std::string::npos);
    // Centred in the window, sized by what the renderer measures.
    const TextExtent panel = panelOf(*f.renderer), ink = inkOf(*f.renderer, texts[0]);
    EXPECT_NEAR(panel.left + panel.right, 1280, 1);
    EXPECT_NEAR(panel.top + panel.bottom, 1024, 1);
    expectPadding(panel, ink);
    EXPECT_EQ(f.renderer->callsNamed("setColor")[0].numbers, numbers({0, 0, 0, 0.3f}));
    EXPECT_EQ(texts[1].text, "Viewer by Kalvorant");
  }
}

// A translator that makes every line about 40 % longer, as German does.
struct LongerTranslations {
  LongerTranslations() {
    setTranslator([](const std::string& text) {
      std::string longer;
      std::size_t start = 0;
      for (std::size_t end; start <= text.size(); start = end + 1) {
        end = std::min(text.find('\n', start), text.size());
        const std::size_t length = end - start;
        longer += text.substr(start, length) + std::string(length * 2 / 5, 'e');
        if (end < text.size())
          longer += '\n';
      }
      return longer;
    });
  }
  ~LongerTranslations() { setTranslator(Translator()); }
};

// The help panel as drawn: its rectangle and the texts in it.
struct HelpPicture {
  TextExtent panel;
  std::vector<RecordingRenderer::Call> texts; // without the signature
};

HelpPicture helpPicture(ViewerFixture& f) {
  f.renderer->clearCalls();
  f.viewer->render();
  HelpPicture picture{panelOf(*f.renderer), f.renderer->callsNamed("renderText")};
  EXPECT_FALSE(picture.texts.empty());
  if (!picture.texts.empty())
    picture.texts.pop_back();
  return picture;
}

bool overlap(const TextExtent& a, const TextExtent& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// However small the window (within reason), however wide the font and long the
// language, the help stands inside the window, in columns that keep apart, and
// its pages together show every group and every key once.
TEST(Frame, HelpPanelFitsTheWindowInColumnsAndPages) {
  constexpr std::size_t morePages = 0, anyPages = ~std::size_t(0);
  struct Case {
    unsigned width, height;
    double glyphWidth;
    bool longer;
    bool fullQuality;
    std::size_t pages; // or morePages, anyPages
  };
  std::vector<Case> cases = {
      {500, 500, 4, false, false, 1},         {500, 500, 7, false, false, morePages},
      {500, 500, 9, false, false, morePages}, {500, 500, 6, true, false, morePages},
      {500, 500, 7, false, true, morePages},  {800, 600, 7, false, false, 1},
      {800, 600, 7, true, false, morePages},  {1280, 1024, 7, false, false, 1},
      {1280, 1024, 9, true, false, 1},
  };
  // Columns filled to every height, with and without room left for the last line.
  for (unsigned height = 300; height <= 640; height += 6)
    cases.push_back(Case{500, height, 7, false, false, anyPages});
  // The groups and a row of each key, in the help's words.
  const char* const expected[] = {"Keyboard shortcuts:",
                                  "View:",
                                  "Picture:",
                                  "Panels and images:",
                                  "Mouse control:",
                                  "i",
                                  "show onscreen info",
                                  "u",
                                  "cancel/undo measurement",
                                  "4 6 8 2",
                                  "look left, right, up, down (panorama)",
                                  "Esc",
                                  "leave fullscreen mode",
                                  "Space",
                                  "Shift+Space",
                                  "one window up (flat image)",
                                  "one window down (flat image)",
                                  "< >",
                                  "de-/increase gamma",
                                  "m n",
                                  "more/less color saturation",
                                  ", .",
                                  "less/more sharpening",
                                  "\\",
                                  "show/hide service info",
                                  "h, F1",
                                  "o",
                                  "open image file",
                                  "l",
                                  "open image URL",
                                  "c",
                                  "close images",
                                  "x, Ctrl+Q",
                                  "exit",
                                  "Ctrl key + left mouse button : set measure point"};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + ", glyphs of " +
                 std::to_string(c.glyphWidth) + (c.longer ? ", longer language" : ""));
    std::unique_ptr<LongerTranslations> longer;
    if (c.longer)
      longer = std::make_unique<LongerTranslations>();
    const auto words = [&](const std::string& english) { return translate(english); };
    ViewerFixture f(c.fullQuality, c.width, c.height);
    f.renderer->glyphWidth = c.glyphWidth;
    f.viewer->onChar('h', 0);

    std::vector<std::string> pages, lasts;
    std::string all;
    for (int turn = 0; turn < 10; ++turn) {
      const HelpPicture picture = helpPicture(f);
      ASSERT_FALSE(picture.texts.empty());
      const std::string first = picture.texts[0].text;
      if (!pages.empty() && first == pages[0])
        break; // round again
      pages.push_back(first);
      const TextExtent& panel = picture.panel;
      EXPECT_GE(panel.left, 0);
      EXPECT_GE(panel.top, 0);
      EXPECT_LE(panel.right, c.width);
      EXPECT_LE(panel.bottom, c.height);
      std::vector<TextExtent> inks;
      for (const auto& text : picture.texts) {
        const TextExtent ink = inkOf(*f.renderer, text);
        EXPECT_GE(ink.left - panel.left, 5) << text.text;
        EXPECT_GE(ink.top - panel.top, 5) << text.text;
        EXPECT_GE(panel.right - ink.right, 5) << text.text;
        EXPECT_GE(panel.bottom - ink.bottom, 5) << text.text;
        for (const TextExtent& other : inks)
          EXPECT_FALSE(overlap(ink, other)) << text.text;
        inks.push_back(ink);
        all += text.text + "\n";
      }
      lasts.push_back(picture.texts.back().text);
      EXPECT_TRUE(f.viewer->onChar('p', 0));
    }
    if (c.pages == morePages) {
      EXPECT_GT(pages.size(), 1u);
    } else if (c.pages != anyPages) {
      EXPECT_EQ(pages.size(), c.pages);
    }
    // More than one page: the last line of each says which and how to turn.
    for (std::size_t page = 0; page < pages.size(); ++page) {
      const std::string footer = words("p") + " \t:  " +
                                 translate("next page (%1 of %2)", {std::to_string(page + 1),
                                                                    std::to_string(pages.size())});
      EXPECT_EQ(lasts[page] == footer, pages.size() > 1) << lasts[page];
    }
    for (const char* text :
         {"Keyboard shortcuts:", "View:", "Picture:", "Panels and images:", "Mouse control:"}) {
      const std::string heading = words(text) + "\n";
      const std::size_t at = all.find(heading);
      EXPECT_NE(at, std::string::npos) << text;
      EXPECT_EQ(all.find(heading, at + 1), std::string::npos) << text << " twice";
    }
    for (const char* text : expected)
      EXPECT_NE(all.find(words(text)), std::string::npos) << text;
    EXPECT_EQ(all.find(words("Important notice:")) != std::string::npos, !c.fullQuality);
  }
}

TEST(Frame, PageKeyTurnsOnlyAShownHelp) {
  ViewerFixture f(false, 500, 500);
  f.open("memory:CUBE:4096x4096:512"); // with behaviors, none of which takes "p"
  EXPECT_FALSE(f.viewer->onChar('p', 0));
  EXPECT_EQ(f.viewer->helpPage, 0);
  f.viewer->onChar('h', 0);
  ASSERT_TRUE(f.viewer->showHelp);
  // The help's last line names the page.
  EXPECT_NE(helpPicture(f).texts.at(0).text.find("Keyboard shortcuts:"), std::string::npos);
  EXPECT_EQ(helpPicture(f).texts.back().text.rfind("p \t:  next page (1 of "), 0u);
  EXPECT_TRUE(f.viewer->onChar('p', 0));
  EXPECT_EQ(f.viewer->helpPage, 1);
  EXPECT_EQ(helpPicture(f).texts.back().text.rfind("p \t:  next page (2 of "), 0u);
}

// Both columns of the help panel pass through the translation: a keyboard whose
// keys are labelled otherwise needs the key column translated too.
TEST(Frame, HelpPanelTranslatesBothColumns) {
  struct MarkedTranslations {
    MarkedTranslations() {
      setTranslator([](const std::string& text) { return "<" + text + ">"; });
    }
    ~MarkedTranslations() { setTranslator(Translator()); }
  } marked;
  ViewerFixture f;
  f.viewer->onChar('h', 0);
  f.renderer->clearCalls();
  f.viewer->render();
  const auto texts = f.renderer->callsNamed("renderText");
  ASSERT_FALSE(texts.empty());
  const std::string& help = texts[0].text;
  for (const char* row :
       {"<i> \t:  <show onscreen info>\n", "<w> \t:  <switch auto white balance on/off>\n",
        "<u> \t:  <cancel/undo measurement>\n", "<s> \t:  <switch between multiple images>\n",
        "<f> \t:  <switch to and from fullscreen mode>\n", "<+/-> \t:  <zoom in/out>\n",
        "<*//> \t:  <in-/decrease f-stop>\n"})
    EXPECT_NE(help.find(row), std::string::npos) << row << " in\n" << help;
}

TEST(Frame, ImageFrameOrder) {
  ViewerFixture f;
  f.open("memory:CUBE:512x512:512");
  f.renderer->clearCalls();
  ASSERT_TRUE(f.viewer->render());
  EXPECT_FALSE(f.viewer->isRedrawRequested());
  const auto names = frameCalls(*f.renderer);
  auto first = [&](const std::string& name) {
    return std::find(names.begin(), names.end(), name) - names.begin();
  };
  EXPECT_EQ(names.front(), "beginFrame");
  EXPECT_EQ(names.back(), "endFrame");
  EXPECT_LT(first("beginFrame"), first("renderQuad"));
  EXPECT_LT(first("renderQuad"), first("sharpen"));
  EXPECT_LT(first("sharpen"), first("renderText"));
  // Sharpening radius: the zoom, at least 1.
  const double zoom = f.viewer->fovToZoom(f.viewer->getFov());
  EXPECT_FLOAT_EQ(f.renderer->callsNamed("sharpen")[0].numbers[1],
                  static_cast<float>(std::max(zoom, 1.0)));
  EXPECT_FLOAT_EQ(f.renderer->callsNamed("sharpen")[0].numbers[0], 1.8f);
  f.viewer->sharpenEnabled = false;
  f.renderer->clearCalls();
  f.viewer->render();
  EXPECT_EQ(f.renderer->count("sharpen"), 0);
  EXPECT_TRUE(f.renderer->misuse.empty());
}

TEST(Frame, TargetLevelFollowsTheZoom) {
  ViewerFixture f;
  f.open("memory:CUBE:4096x4096:512"); // levels 0..3
  const struct {
    double zoom;
    int level;
  } cases[] = {{1.0, 3}, {0.8, 3}, {0.5, 2}, {0.3, 1}, {0.25, 1}};
  for (const auto& c : cases) {
    f.viewer->setFov(f.viewer->zoomToFov(c.zoom));
    f.viewer->render();
    EXPECT_EQ(f.viewer->getLoader()->getTargetLevel(), c.level) << c.zoom;
  }
}

TEST(Frame, InformationPanel) {
  ViewerFixture f;
  f.open("memory:CUBE:512x512:512"); // one level: nothing is ever queued
  const double zoom = f.viewer->fovToZoom(f.viewer->getFov());
  const std::string zoomText = std::to_string(static_cast<int>(zoom * 100 + 0.5)) + "%";

  f.viewer->onChar('i', 0);
  ASSERT_EQ(f.viewer->infoFlags, 1);
  f.renderer->clearCalls();
  f.viewer->render();
  auto texts = f.renderer->callsNamed("renderText");
  ASSERT_EQ(texts.size(), 2u);
  const std::string expected = "Viewer Information\n\n"
                               "f-stop \t: 0.0\n"
                               "auto wb \t: off\n"
                               "fov \t: 90 deg\n"
                               "zoom \t: " +
                               zoomText +
                               "\n"
                               "image \t: 1/1\n"
                               "\n";
  EXPECT_EQ(texts[0].text, expected);
  // Glyphs of 7 pixels: labels of at most 8 characters ("auto wb ") put the colons at
  // 56 + 2. The widest row is the title (18 characters: 126). The text reaches 12
  // above its first baseline, and the last row (the seventh) 4 below its own, 6 * 14
  // lower: the panel at (5, 5) holds it with 5 pixels to spare.
  EXPECT_EQ(texts[0].numbers, numbers({10, 22, 0, 12, 58}));
  auto triangles = f.renderer->callsNamed("renderTriangle");
  ASSERT_EQ(triangles.size(), 2u);
  EXPECT_EQ(triangles[1].numbers,
            numbers({10 + 126 + 5, 5, 0, 1, 5, 22 + 6 * 14 + 4 + 5, 0, 1, 141, 115, 0, 1}));

  // Service information as well.
  f.viewer->onChar('\\', 0);
  f.viewer->onChar('w', 0);
  f.renderer->clearCalls();
  f.viewer->render();
  texts = f.renderer->callsNamed("renderText");
  const std::string& text = texts[0].text;
  EXPECT_NE(text.find("auto wb \t: 1.00, 1.00, 1.00\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n\nService Information\n\nbackend \t: RecordingRenderer\ncursor \t: "),
            std::string::npos)
      << text;
  for (const char* row : {"gamma \t: 2.0\n", "saturation \t: 0.70\n", "level \t: 0\n",
                          "sharpen \t: 180%\n", "memory \t: 0 M\n", "fps \t: "})
    EXPECT_NE(text.find(row), std::string::npos) << row;
  // The longest label is "saturation " (11 characters): colons at 77 + 2. The
  // longest values are ": RecordingRenderer" and the cursor's ": 5.xxxxx x 0.xxxxx"
  // (19 characters): 79 + 133 = 212 wide. Twenty rows down to the fps line.
  EXPECT_EQ(texts[0].numbers, numbers({10, 22, 0, 12, 79}));
  triangles = f.renderer->callsNamed("renderTriangle");
  ASSERT_EQ(triangles.size(), 2u);
  EXPECT_EQ(triangles[1].numbers,
            numbers({10 + 212 + 5, 5, 0, 1, 5, 22 + 18 * 14 + 4 + 5, 0, 1, 227, 283, 0, 1}));
}

// Every panel is as large as its text measured with the renderer's font, whatever
// the font's width: a box sized for one font overflows when another draws it.
TEST(Frame, PanelsFitTheTextTheRendererMeasures) {
  for (const double glyphWidth : {4.0, 7.0, 13.0}) {
    SCOPED_TRACE("glyphs of " + std::to_string(glyphWidth));
    ViewerFixture f(false, 1280, 1024); // the help in one column
    f.renderer->glyphWidth = glyphWidth;
    f.open("memory:CUBE:4096x4096:512");
    const struct {
      const char* name;
      int infoFlags;
      double zoom;
      bool help;
    } panels[] = {{"zoom box", 0, 1.5, false},
                  {"information", showInformation, 1, false},
                  {"service", showInformation | showServiceInformation, 1, false},
                  {"help", 0, 1, true}};
    for (const auto& panel : panels) {
      SCOPED_TRACE(panel.name);
      f.viewer->infoFlags = panel.infoFlags;
      f.viewer->showHelp = panel.help;
      f.viewer->setFov(f.viewer->zoomToFov(panel.zoom));
      f.renderer->clearCalls();
      f.viewer->render();
      const auto texts = f.renderer->callsNamed("renderText");
      ASSERT_EQ(texts.size(), 2u);
      expectPadding(panelOf(*f.renderer), inkOf(*f.renderer, texts[0]));
      // The colons stand right of the widest label.
      double widest = 0;
      std::size_t start = 0;
      for (std::size_t end; (end = texts[0].text.find('\n', start)) != std::string::npos;
           start = end + 1) {
        const std::size_t tab = texts[0].text.find('\t', start);
        if (tab < end)
          widest = std::max(widest, glyphWidth * static_cast<double>(tab - start));
      }
      EXPECT_EQ(texts[0].numbers[4], std::ceil(widest + 2));
    }
  }
}

TEST(Frame, MagnifiedViewShowsOnlyTheZoom) {
  ViewerFixture f;
  f.open("memory:CUBE:4096x4096:512");
  f.viewer->setFov(f.viewer->zoomToFov(1.5));
  f.renderer->clearCalls();
  f.viewer->render();
  auto texts = f.renderer->callsNamed("renderText");
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0].text, "zoom \t: 150%\n");
  f.viewer->setFov(f.viewer->zoomToFov(0.9));
  f.renderer->clearCalls();
  f.viewer->render();
  EXPECT_EQ(f.renderer->count("renderText"), 1); // only the signature
}

TEST(Frame, LoadingMessageIsCentred) {
  ViewerFixture f;
  f.renderer->clearCalls();
  f.viewer->render(true);
  const auto texts = f.renderer->callsNamed("renderText");
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0].text, "loading...");
  // "loading..." is 10 glyphs of 7 pixels, reaching 12 above the baseline and 4
  // below: its middle at the window's.
  EXPECT_EQ(texts[0].numbers, numbers({400 - 35, 300 + 4, 0, 12, 0}));
}

TEST(Frame, AFrameThatThrowsStopsDrawingUntilTheNextImage) {
  ViewerFixture f;
  f.open("memory:CUBE:1024x1024:512");
  f.viewer->setFov(f.viewer->zoomToFov(1.0));
  // A renderer that loses its textures: binding one fails.
  f.renderer->textures.clear();
  f.renderer->failBinding = true;
  EXPECT_THROW(f.viewer->render(), std::runtime_error);
  EXPECT_TRUE(f.viewer->isRenderFailed());
  f.renderer->clearCalls();
  EXPECT_FALSE(f.viewer->render());
  EXPECT_TRUE(f.renderer->calls.empty());
  f.renderer->failBinding = false;
  f.open("memory:FLAT:512x512:512");
  EXPECT_FALSE(f.viewer->isRenderFailed());
  EXPECT_TRUE(f.viewer->render());
}

} // namespace
