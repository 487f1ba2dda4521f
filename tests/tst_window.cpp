// The main window: its controls as laid out, the page change, the Escape key
// and the about page's links.
#include "Fixture.h"
#include "widgets/ShapeWidget.h"
#include "widgets/TextFit.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyleOptionButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTextDocument>
#include <QTimer>
#include <QToolTip>
#include <QtTest>

namespace {
// The values double as tab indices: selectPage passes them straight to tabRect, and windowItself
// requires TabSheet1, TabSheet2 and TabSheet3 at indices 0, 1 and 2, so this order must follow the
// tabs.
enum Page { Inputs, Gsm, About };

const QString WebAddress = QStringLiteral("kestrelon.example");
// The whole string the e-mail label must open; Label90's own text must be exactly the part between
// "mailto:" and the subject query.
const QString MailAddress = QStringLiteral("mailto:info@kestrelon.example?subject=KestrelonControl");
// The link colour at rest. checkLink compares the palette entry exactly, but matches drawn pixels
// only within near()'s tolerance.
const QColor HotTracked(0, 102, 204);
// The link colour while hovered. checkLink allows no run of it at all when another colour is
// expected, so a hover look that lingers after Leave, or reaches the other label, fails.
const QColor Blue(0, 0, 255);

// The kinds of control the layout names, and the classes standing for them.
const QHash<QString, QByteArray> ClassOfKind = {
    {"page control", "QTabWidget"}, {"group box", "QGroupBox"},   {"panel", "QLabel"},
    {"label", "QLabel"},            {"picture", "QLabel"},        {"button", "QPushButton"},
    {"check box", "QCheckBox"},     {"memo", "QPlainTextEdit"},   {"edit box", "QLineEdit"},
    {"bar", "QProgressBar"},        {"circle", "ShapeWidget"},    {"rectangle", "ShapeWidget"},
};

// A text left to the implementer: not compared.
constexpr const char *AnyText = nullptr;
// A shape drawn without an outline.
const QColor NoOutline(Qt::transparent);

// A place with a size: controlsAtStart compares the whole geometry.
QRect R(int x, int y, int w, int h)
{
    // A shorthand so the rows below stay on one line each.
    return QRect(x, y, w, h);
}
// A place without a size: the label takes the size of its text.
QRect P(int x, int y)
{
    // QSize() is (-1, -1), which is invalid, so controlsAtStart compares only the position and
    // leaves the label free to size itself to its text.
    return QRect(QPoint(x, y), QSize());
}

// How a control looks at start; what is not set is not given.
struct Look {
    // Given in pixels: controlsAtStart compares QFont::pixelSize, which is -1 for a font set in
    // points, so a point-sized font fails every row.
    int px = 11; // the window's font
    // Compared exactly against the control's font, so it must be false where bold is not asked
    // for.
    bool isBold = false;
    bool isItalic = false;
    // A default QColor is invalid and means "not checked". For a shape it is compared with the
    // brush colour; for any other control the background role must be autofilled and hold this
    // colour.
    QColor backColour; // panel colour or shape fill
    // For a shape, NoOutline asks for no pen and any other colour asks for a solid pen of that
    // colour; for any other control it is the foreground role's colour.
    QColor foreColour; // text colour or shape outline
    // Compared with !isHidden(), which reflects an explicit hide and not whether the window has
    // been shown.
    bool shown = true;

    // Each builder returns a changed copy and leaves the receiver alone, so chains can start from
    // Plain freely: Plain.font(24).bold().fore(Red) gives 24 px, bold, red and leaves every other
    // field at its default.
    Look font(int size) const { Look l = *this; l.px = size; return l; }
    Look bold() const { Look l = *this; l.isBold = true; return l; }
    Look italic() const { Look l = *this; l.isItalic = true; return l; }
    Look back(const QColor &c) const { Look l = *this; l.backColour = c; return l; }
    Look fore(const QColor &c) const { Look l = *this; l.foreColour = c; return l; }
    Look hidden() const { Look l = *this; l.shown = false; return l; }
};
// All defaults: 11 px, upright, no colours checked, shown.
const Look Plain;

// Adds one data row named after the control, with values in the column order of
// controlsAtStart_data. A null text becomes an invalid QVariant, which skips the text check; an
// empty string "" is still compared and so requires an empty text.
void control(const char *name, const char *kind, const char *parent, QRect place, const char *text, const Look &look = Plain)
{
    // QString::fromUtf8 keeps the Cyrillic captions intact; names, kinds and parents are plain
    // ASCII.
    QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(kind) << QString::fromLatin1(parent)
                        << place << (text ? QVariant(QString::fromUtf8(text)) : QVariant()) << look.px << look.isBold
                        << look.isItalic << look.backColour << look.foreColour << look.shown;
}

// Reads the visible caption of each kind the layout uses. Any other class, such as ShapeWidget or
// QTabWidget, yields an empty string, so the rows for those pass AnyText.
QString textOf(const QWidget *c)
{
    // QLabel is tested first; QCheckBox and QPushButton are both caught by the QAbstractButton
    // branch.
    if (const auto *label = qobject_cast<const QLabel *>(c))
        return label->text();
    if (const auto *button = qobject_cast<const QAbstractButton *>(c))
        return button->text();
    if (const auto *group = qobject_cast<const QGroupBox *>(c))
        return group->title();
    if (const auto *edit = qobject_cast<const QLineEdit *>(c))
        return edit->text();
    if (const auto *memo = qobject_cast<const QPlainTextEdit *>(c))
        return memo->toPlainText();
    // The VoltageBar row, for example, expects "128".
    if (const auto *bar = qobject_cast<const QProgressBar *>(c))
        return QString::number(bar->value()); // a bar's "text" is its position
    // An empty text also makes captionOverflow report 0.
    return QString();
}

// How much of a caption is cut off by its control, in pixels; 0: it fits.
int captionOverflow(QWidget *c)
{
    // Each kind has its own room for text, so the measure differs by class below.
    const QString text = textOf(c);
    // Blank panels, empty memos and controls of unknown class never count as overflowing.
    if (text.isEmpty())
        return 0;
    // The single-line width of the whole caption in the control's own font, which includes any
    // size set by a style sheet.
    const int advance = c->fontMetrics().horizontalAdvance(text);
    if (auto *label = qobject_cast<QLabel *>(c)) {
        // A wrapped caption spreads onto further lines instead of widening, so what it lacks is
        // height: the height it needs at its current width, minus the height it has.
        if (label->wordWrap())
            return std::max(0, label->heightForWidth(label->width()) - label->height());
        // contentsRect excludes the frame and margins, so a framed panel has less room than its
        // width.
        return std::max(0, advance - label->contentsRect().width());
    }
    // A check box's text shares the width with its indicator.
    if (auto *box = qobject_cast<QCheckBox *>(c))
        return std::max(0, box->sizeHint().width() - box->width());
    if (auto *button = qobject_cast<QPushButton *>(c)) {
        // A style option filled from the button itself, so the style measures with the button's
        // real font, state and size.
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = text;
        // The part of the button left for text once the style has taken its bevel and margins.
        const QRect room = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
        // Zero once the caption's advance fits inside that contents rectangle.
        return std::max(0, advance - room.width());
    }
    // Edit boxes, memos and bars report 0: their content scrolls, or is not a caption.
    return 0;
}

// Selects a page as the user does, by clicking its tab.
[[nodiscard]] bool selectPage(TKestrelontest &w, Page page)
{
    // Clicking the centre of the tab sends the change through the tab bar's own mouse handling, as
    // a user's click would.
    QTabBar *bar = w.PageControl1->tabBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(page).center());
    // Callers QVERIFY the result, so a click that leaves the page unchanged stops the test at
    // once.
    return w.PageControl1->currentIndex() == page;
}

// Close enough to count as this colour; the edges of smoothed text are not.
bool near(const QColor &a, const QColor &b)
{
    // Up to 24 per channel counts as the same colour: (0,102,204) and (10,110,220) match.
    // Anti-aliased edge pixels blended towards the background fall outside the tolerance and break
    // a run.
    return std::abs(a.red() - b.red()) <= 24 && std::abs(a.green() - b.green()) <= 24 &&
           std::abs(a.blue() - b.blue()) <= 24;
}

// The longest horizontal run of pixels of this colour: an underline is a run
// as long as the text.
int longestRun(const QImage &image, const QColor &colour)
{
    // Longest run found in any row so far.
    int longest = 0;
    for (int y = 0; y < image.height(); ++y) {
        // The run restarts on every row, so runs never join across a line break.
        int run = 0;
        for (int x = 0; x < image.width(); ++x) {
            // Any pixel that does not match resets the run to 0, so only unbroken horizontal
            // stretches count.
            run = near(image.pixelColor(x, y), colour) ? run + 1 : 0;
            longest = std::max(longest, run);
        }
    }
    // A solid underline gives a run about as wide as the text; glyph strokes give short runs.
    return longest;
}

// The link's look, as the label holds it and as it is drawn.
void checkLink(QLabel *label, const QColor &colour, bool underline, const QFont &base)
{
    // Applies any style sheet, such as linkHover's font rule, before the palette and font are
    // read.
    label->ensurePolished();
    // The colour the label holds, which must be exact; the drawn colour is checked loosely below.
    QCOMPARE(label->palette().color(label->foregroundRole()), colour);
    QCOMPARE(label->font().underline(), underline);
    // Hovering must leave size, weight and slant as they were before it: base is the font recorded
    // before any hover.
    QCOMPARE(label->font().pixelSize(), base.pixelSize());
    QCOMPARE(label->font().bold(), base.bold());
    QCOMPARE(label->font().italic(), base.italic());

    // Renders the label off screen as it would be drawn now.
    const QImage drawn = label->grab().toImage();
    // Capped at the contents width, because drawn text is clipped there and a longer advance would
    // demand a run that cannot exist.
    const int textWidth =
        std::min(label->fontMetrics().horizontalAdvance(label->text()), label->contentsRect().width());
    // The widest unbroken stretch of the expected colour in the rendering.
    const int run = longestRun(drawn, colour);
    // At least one pixel must be drawn in the expected colour.
    QVERIFY2(run > 0, "the text is not drawn in its colour");
    // An underline must reach 90% of the text width: for 100 px of text the run must be at least
    // 90 (integer division floors).
    if (underline)
        QVERIFY2(run >= textWidth * 9 / 10, qPrintable(QStringLiteral("no underline: run %1 of %2").arg(run).arg(textWidth)));
    else
        QVERIFY2(run < textWidth / 2, qPrintable(QStringLiteral("underlined: run %1 of %2").arg(run).arg(textWidth)));
    // When the expected colour is not Blue, not one Blue run is allowed; HotTracked differs from
    // Blue by 102 in green, so near() keeps the two apart.
    if (colour != Blue)
        QCOMPARE(longestRun(drawn, Blue), 0);
}

void enter(QWidget *w)
{
    // A synthetic enter with local, scene and global positions all at (2, 2), delivered straight
    // to the widget, so its enter handling runs without a real mouse.
    QEnterEvent e(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QCoreApplication::sendEvent(w, &e);
}

void leave(QWidget *w)
{
    // A plain Leave event, the counterpart of enter() above.
    QEvent e(QEvent::Leave);
    QCoreApplication::sendEvent(w, &e);
}
} // namespace

// Every slot builds its own Bench, so no state carries from one row or slot to the next.
class WindowTest : public QObject {
    Q_OBJECT
private slots:
    // QtTest feeds each foo_data slot's rows to the slot foo of the same name, once per row.
    void controlsAtStart_data();
    void controlsAtStart();
    void editBoxLabels_data();
    void editBoxLabels();
    void upperControlsStackedOver_data();
    void upperControlsStackedOver();
    void keyboardOrder_data();
    void keyboardOrder();
    void windowItself();
    void pageChange_data();
    void pageChange();
    void escape_data();
    void escape();
    void aboutClicks_data();
    void aboutClicks();
    void linkTextsShowTheAddresses();
    void linkHover_data();
    void linkHover();
    void unitMarkupShownAsWritten_data();
    void unitMarkupShownAsWritten();
    void clippedTextsShownWholeWhenHovered_data();
    void clippedTextsShownWholeWhenHovered();
};

// One row per control of the form: its class, its parent, its place, its text and how it looks
// before anything happens.
void WindowTest::controlsAtStart_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("place");
    QTest::addColumn<QVariant>("text");
    QTest::addColumn<int>("px");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<bool>("italic");
    QTest::addColumn<QColor>("back");
    QTest::addColumn<QColor>("fore");
    QTest::addColumn<bool>("visible");

    // The application palette at test time, so the expected colours follow the platform style.
    const QPalette system = QApplication::palette();
    // What the form calls button face, the background of the window and its
    // panels, is the palette's window colour (buttons may be lighter).
    const QColor ButtonFace = system.color(QPalette::Window);
    const QColor WindowText = system.color(QPalette::WindowText);
    const QColor ButtonText = system.color(QPalette::ButtonText);
    const QColor Red(255, 0, 0), White(255, 255, 255), Black(0, 0, 0), Yellow(255, 255, 0);
    const QColor LightRed(255, 119, 119), LightGreen(119, 255, 119), DarkBrown(85, 34, 0);
    const QColor Grey(128, 128, 128), Orange(255, 128, 64);

    // The page control covers the whole client area, the same 789 x 453 that windowItself requires
    // of the window.
    control("PageControl1", "page control", "TKestrelontest", R(0, 0, 789, 453), AnyText);

    // Page "Входы и выходы"
    control("GroupBox1", "group box", "TabSheet1", R(0, 3, 781, 150), "Текущий статус");
    control("GroupBox2", "group box", "TabSheet1", R(0, 156, 781, 265), "Процесс тестирования");

    // A 24 px bold red "10000" that must fit into 105 x 29, frame included.
    control("SerPanel", "panel", "GroupBox1", R(8, 20, 105, 29), "10000", Plain.font(24).bold().fore(Red));
    control("Label6", "label", "GroupBox1", R(128, 28, 78, 20), "Прошивка", Plain.font(16));
    control("VerLabel", "label", "GroupBox1", R(228, 24, 91, 24), AnyText, Plain.font(19));
    // The button exists but stays hidden; the tests drive its handler through ButtonWorkClick
    // directly.
    control("ButtonWork", "button", "GroupBox1", R(324, 8, 75, 25), "пим", Plain.hidden());
    control("WorkBox", "check box", "GroupBox1", R(380, 20, 201, 29), "Идет проверка", Plain.font(24));
    control("Program", "button", "GroupBox1", R(584, 20, 185, 29), "Старт", Plain.font(24));
    // An empty string, not AnyText: the memo must start with nothing in it.
    control("DebugMemo", "memo", "GroupBox1", R(8, 64, 769, 77), "");

    // Placed by position only; each label takes the size of its own text.
    control("Label7", "label", "GroupBox2", P(20, 24), "Счётчик 1");
    control("Panel1", "panel", "GroupBox2", R(80, 16, 121, 25), "0", Plain.font(16).bold());
    control("Label8", "label", "GroupBox2", P(20, 56), "Счётчик 2");
    control("Panel2", "panel", "GroupBox2", R(80, 48, 121, 25), "0", Plain.font(16).bold());
    control("Label10", "label", "GroupBox2", P(216, 24), "Счётчик 3");
    control("Count3", "panel", "GroupBox2", R(276, 16, 121, 25), "0", Plain.font(16).bold());
    control("Label11", "label", "GroupBox2", P(216, 56), "Счётчик 4");
    control("Count4", "panel", "GroupBox2", R(276, 48, 121, 25), "0", Plain.font(16).bold());

    // A coloured panel with no text of its own; the caption is a child label whose text colour is
    // given explicitly.
    control("Panel7", "panel", "GroupBox2", R(8, 80, 190, 25), "", Plain.back(LightRed));
    control("Label9", "label", "Panel7", R(10, 4, 170, 20), "Напряжение питания", Plain.font(13).fore(WindowText));
    control("VoltagePanel", "panel", "GroupBox2", R(200, 80, 110, 25), "555 (~10,1 В)", Plain.font(16).bold());
    // The bar's text is its value, inside the range 0 to 1023 that is checked further down.
    control("VoltageBar", "bar", "GroupBox2", R(312, 80, 465, 25), "128");
    control("Panel9", "panel", "GroupBox2", R(8, 113, 190, 25), "", Plain.back(LightGreen));
    control("Label1", "label", "Panel9", R(10, 4, 170, 20), "Аналоговый вход 1", Plain.font(13).fore(WindowText));
    control("AinPanel1", "panel", "GroupBox2", R(200, 113, 110, 25), "---", Plain.font(16).bold());
    control("AinBar1", "bar", "GroupBox2", R(312, 113, 465, 25), "364");
    control("Panel8", "panel", "GroupBox2", R(8, 146, 190, 25), "", Plain.back(DarkBrown));
    control("Label2", "label", "Panel8", R(10, 4, 170, 20), "Аналоговый вход 2", Plain.font(13).fore(White));
    control("AinPanel2", "panel", "GroupBox2", R(200, 146, 110, 25), "---", Plain.font(16).bold().fore(ButtonText));
    control("AinBar2", "bar", "GroupBox2", R(312, 146, 465, 25), "800");
    control("Panel10", "panel", "GroupBox2", R(20, 179, 177, 25), "", Plain.back(LightRed));
    control("Label3", "label", "Panel10", R(28, 4, 140, 20), "Резервное питание", Plain.font(13).fore(WindowText));
    control("AkkPanel", "panel", "GroupBox2", R(200, 179, 110, 25), "---", Plain.font(16).bold());
    control("AkkBar", "bar", "GroupBox2", R(312, 179, 465, 25), "800");

    control("Panel11", "panel", "GroupBox2", R(400, 16, 185, 57), "");
    // A 19 px caption that must fit in 119 x 17 beside its indicator.
    control("OutBox", "check box", "Panel11", R(14, 14, 119, 17), "Выход 1", Plain.font(19));
    // A circle with a white solid fill and a black solid outline.
    control("OutShape", "circle", "Panel11", R(134, 8, 41, 41), AnyText, Plain.back(White).fore(Black));
    control("Shape6", "rectangle", "Panel11", R(12, 36, 113, 13), AnyText, Plain.back(Grey));
    control("Panel12", "panel", "GroupBox2", R(592, 16, 185, 57), "");
    control("OutBox2", "check box", "Panel12", R(14, 14, 119, 17), "Выход 2", Plain.font(19));
    control("OutShape2", "circle", "Panel12", R(134, 8, 41, 41), AnyText, Plain.back(White).fore(Black));
    control("Shape7", "rectangle", "Panel12", R(12, 36, 113, 13), AnyText, Plain.back(Orange));

    // A panel in the window colour must still paint that colour itself.
    control("Panelv1", "panel", "GroupBox2", R(8, 206, 120, 55), "", Plain.back(ButtonFace));
    control("Panel3", "panel", "Panelv1", R(5, 10, 55, 33), "", Plain.back(Yellow));
    control("Label4", "label", "Panel3", R(5, 4, 42, 24), "Вх. 1", Plain.font(21).fore(WindowText));
    control("Panel13", "panel", "Panelv1", R(60, 10, 55, 33), "", Plain.back(White));
    // A 21 px "0" in a label 10 px wide; captionOverflow still requires that it fit.
    control("in1", "label", "Panel13", R(5, 4, 10, 24), "0", Plain.font(21));
    // Image1 and Image1z share one rectangle; upperControlsStackedOver requires the z picture to
    // be drawn on top.
    control("Image1", "picture", "Panel13", R(22, 1, 30, 30), AnyText);
    control("Image1z", "picture", "Panel13", R(22, 1, 30, 30), AnyText);
    control("Panelv2", "panel", "GroupBox2", R(128, 206, 120, 55), "", Plain.back(ButtonFace));
    control("Panel4", "panel", "Panelv2", R(5, 10, 55, 33), "", Plain.back(White));
    control("Label5", "label", "Panel4", R(5, 4, 42, 24), "Вх. 2", Plain.font(21).fore(WindowText));
    control("Panel14", "panel", "Panelv2", R(60, 10, 55, 33), "", Plain.back(White));
    control("in2", "label", "Panel14", R(5, 4, 10, 24), "0", Plain.font(21));
    control("Image2", "picture", "Panel14", R(22, 1, 30, 30), AnyText);
    control("Image2z", "picture", "Panel14", R(22, 1, 30, 30), AnyText);
    control("Panelv3", "panel", "GroupBox2", R(248, 206, 120, 55), "", Plain.back(ButtonFace));
    control("Panel5", "panel", "Panelv3", R(5, 10, 55, 33), "", Plain.back(Blue));
    control("Label12", "label", "Panel5", R(5, 4, 42, 24), "Вх. 3", Plain.font(21).fore(White));
    control("Panel15", "panel", "Panelv3", R(60, 10, 55, 33), "", Plain.back(White));
    control("in3", "label", "Panel15", R(5, 4, 10, 24), "0", Plain.font(21));
    control("Image3", "picture", "Panel15", R(22, 1, 30, 30), AnyText);
    control("Image3z", "picture", "Panel15", R(22, 1, 30, 30), AnyText);
    control("Panelv4", "panel", "GroupBox2", R(368, 206, 120, 55), "", Plain.back(ButtonFace));
    control("Panel6", "panel", "Panelv4", R(5, 10, 55, 33), "", Plain.back(Blue));
    control("Label13", "label", "Panel6", R(5, 4, 42, 24), "Вх. 4", Plain.font(21).fore(White));
    // The only shape drawn without an outline, placed under Label13.
    control("Shape5", "rectangle", "Panel6", R(1, 25, 54, 8), AnyText, Plain.back(White).fore(NoOutline));
    control("Panel16", "panel", "Panelv4", R(60, 10, 55, 33), "", Plain.back(White));
    control("in4", "label", "Panel16", R(5, 4, 10, 24), "0", Plain.font(21));
    control("Image4", "picture", "Panel16", R(22, 1, 30, 30), AnyText);
    control("Image4z", "picture", "Panel16", R(22, 1, 30, 30), AnyText);

    // Unchecked at start, like every check box: controlsAtStart checks that below.
    control("AutoCheckBox", "check box", "GroupBox2", R(496, 228, 281, 17), "Автоматический запуск проверки", Plain.font(16));

    // Page "GSM/GPRS"
    control("GroupBox4", "group box", "TabSheet2", R(4, 8, 201, 410), "Настройки");
    control("Panel17", "panel", "TabSheet2", R(208, 8, 209, 410), "");
    control("GroupBox3", "group box", "TabSheet2", R(420, 8, 69, 410), "Состояние");
    control("GSMMemo", "memo", "TabSheet2", R(492, 8, 285, 410), "");

    // The edit boxes use 13 px bold; their labels use the window's 11 px regular, as editBoxLabels
    // checks.
    control("PIN", "edit box", "GroupBox4", R(148, 116, 45, 24), AnyText, Plain.font(13).bold());
    control("apnapn", "edit box", "GroupBox4", R(52, 180, 141, 24), AnyText, Plain.font(13).bold());
    control("apnusr", "edit box", "GroupBox4", R(72, 212, 121, 24), AnyText, Plain.font(13).bold());
    control("apnpwd", "edit box", "GroupBox4", R(72, 244, 121, 24), AnyText, Plain.font(13).bold());
    control("ip", "edit box", "GroupBox4", R(72, 276, 121, 24), AnyText, Plain.font(13).bold());
    // Port and sms start with fixed texts and telnum starts empty; the other boxes' contents are
    // not compared.
    control("Port", "edit box", "GroupBox4", R(144, 308, 49, 24), "2225", Plain.font(13).bold());
    control("telnum", "edit box", "GroupBox4", R(72, 340, 121, 24), "", Plain.font(13).bold());
    control("sms", "edit box", "GroupBox4", R(56, 372, 137, 24), "GVERSION", Plain.font(13).bold());

    // Each step button ends at the same right edge: 96+103, 124+75, 28+171, 12+187, 64+135, 60+139
    // and 52+147 all make 199.
    control("Button13", "button", "Panel17", R(96, 20, 103, 25), "Отключение GSM");
    control("Button1", "button", "Panel17", R(96, 52, 103, 25), "Включение GSM");
    control("Button2", "button", "Panel17", R(124, 84, 75, 25), "Статус PIN");
    control("Button3", "button", "Panel17", R(124, 116, 75, 25), "Ввод PIN");
    control("Button4", "button", "Panel17", R(96, 148, 103, 25), "Ввод настроек");
    control("Button5", "button", "Panel17", R(28, 180, 171, 25), "Проверка регистрации в сети");
    control("Button6", "button", "Panel17", R(12, 212, 187, 25), "Наличие GPRS в базовой станции");
    control("Button7", "button", "Panel17", R(64, 244, 135, 25), "Подключение к GPRS");
    control("Button8", "button", "Panel17", R(12, 276, 187, 25), "Подключение к серверу по GPRS");
    control("Button9", "button", "Panel17", R(60, 308, 139, 25), "Отключение от сервера");
    control("Button10", "button", "Panel17", R(12, 340, 187, 25), "Звонок на указанный номер");
    control("Button11", "button", "Panel17", R(52, 372, 147, 25), "Обработка SMS команды");

    // Every state circle starts with a red solid fill and a black outline; they sit 32 px apart,
    // starting at y 52.
    control("Mode1", "circle", "GroupBox3", R(20, 52, 25, 25), AnyText, Plain.back(Red).fore(Black));
    control("Mode2", "circle", "GroupBox3", R(20, 84, 25, 25), AnyText, Plain.back(Red).fore(Black));
    control("Mode3", "circle", "GroupBox3", R(20, 116, 25, 25), AnyText, Plain.back(Red).fore(Black));
    control("Mode4", "circle", "GroupBox3", R(20, 148, 25, 25), AnyText, Plain.back(Red).fore(Black));
    control("Mode5", "circle", "GroupBox3", R(20, 180, 25, 25), AnyText, Plain.back(Red).fore(Black));
    control("Mode6", "circle", "GroupBox3", R(20, 212, 25, 25), AnyText, Plain.back(Red).fore(Black));
    control("Mode7", "circle", "GroupBox3", R(20, 244, 25, 25), AnyText, Plain.back(Red).fore(Black));
    control("Mode8", "circle", "GroupBox3", R(20, 276, 25, 25), AnyText, Plain.back(Red).fore(Black));
    control("Mode10", "circle", "GroupBox3", R(20, 340, 25, 25), AnyText, Plain.back(Red).fore(Black));
    control("Mode11", "circle", "GroupBox3", R(20, 372, 25, 25), AnyText, Plain.back(Red).fore(Black));

    // Page "О программе"
    control("Panel31", "panel", "TabSheet3", R(12, 16, 755, 393), "", Plain.back(White));
    // A banner picture: aboutClicks expects a click on it to open the web site.
    control("Image6", "picture", "Panel31", R(3, 1, 745, 78), AnyText);
    // 43 px, bold and italic, and it must fit in 561 x 49.
    control("Label79", "label", "Panel31", R(8, 88, 561, 49), "Kestrelon контроль 1.0", Plain.font(43).bold().italic());
    control("Label82", "label", "Panel31", R(6, 142, 379, 37),
            "Программа для проверки работоспособности устройств Kestrelon GSM, версия 1.0", Plain.font(13));
    // Texts left to the implementer and placed by position only; aboutClicks requires a click on
    // them to do nothing.
    control("Label83", "label", "Panel31", P(8, 224), AnyText, Plain.font(13));
    control("Label132", "label", "Panel31", P(8, 244), AnyText, Plain.font(13));
    // A white panel holding the contact labels, whose positions below are relative to it.
    control("Panel32", "panel", "Panel31", R(8, 268, 473, 41), "", Plain.back(White));
    control("Image5", "picture", "Panel31", R(3, 328, 745, 60), AnyText);

    control("Label84", "label", "Panel32", P(0, 0), "e-mail:", Plain.font(13).fore(WindowText));
    // The e-mail link, in HotTracked at rest; linkHover checks how it changes under the mouse.
    control("Label90", "label", "Panel32", P(58, 0), AnyText, Plain.font(13).fore(HotTracked));
    control("Label119", "label", "Panel32", P(200, 0), "Тел", Plain.font(13).fore(WindowText));
    control("Label117", "label", "Panel32", P(240, 0), AnyText, Plain.font(13).fore(WindowText));
    control("Label86", "label", "Panel32", P(0, 22), "web:", Plain.font(13).fore(WindowText));
    // The web link, in the same rest colour as the e-mail link.
    control("Label89", "label", "Panel32", P(58, 22), AnyText, Plain.font(13).fore(HotTracked));
    control("Label120", "label", "Panel32", P(200, 22), "Факс", Plain.font(13).fore(WindowText));
    control("Label118", "label", "Panel32", P(240, 22), AnyText, Plain.font(13).fore(WindowText));
}

// Builds the window afresh for each row and checks that one control against the row.
void WindowTest::controlsAtStart()
{
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(QString, parent);
    QFETCH(QRect, place);
    QFETCH(QVariant, text);
    QFETCH(int, px);
    QFETCH(bool, bold);
    QFETCH(bool, italic);
    QFETCH(QColor, back);
    QFETCH(QColor, fore);
    QFETCH(bool, visible);

    // A default profile: the file's own notes call this "no unit", so start-up detection changes
    // nothing checked here.
    SimProfile none;
    Bench b(none);
    TKestrelontest &w = b.window();
    QWidget *c = w.findChild<QWidget *>(name);
    QVERIFY2(c, "no such control");
    // Style sheets and palettes take effect on polish; without it the font and colour checks read
    // unpolished values.
    c->ensurePolished();
    // A typo in a row's kind fails here, instead of comparing against the empty value that
    // QHash::value returns for a missing key.
    QVERIFY2(ClassOfKind.contains(kind), "unknown kind");
    // Exact class name, so a subclass of the expected class fails.
    QCOMPARE(QByteArray(c->metaObject()->className()), ClassOfKind.value(kind));
    // The parent is matched by object name, so the pages and containers must carry their names
    // too.
    QCOMPARE(c->parentWidget()->objectName(), parent);

    // A sized place from R compares the whole geometry; a place from P compares only the top-left
    // corner.
    if (place.size().isValid())
        QCOMPARE(c->geometry(), place);
    else
        QCOMPARE(c->pos(), place.topLeft());
    // AnyText rows carry an invalid QVariant and skip this check.
    if (text.isValid())
        QCOMPARE(textOf(c), text.toString());
    // Every control, AnyText rows included, must show its caption uncut.
    QCOMPARE(captionOverflow(c), 0);

    // Pixel size, bold and italic must all match, including the defaults of 11 px, regular and
    // upright.
    QCOMPARE(c->font().pixelSize(), px);
    QCOMPARE(c->font().bold(), bold);
    QCOMPARE(c->font().italic(), italic);

    auto *shape = qobject_cast<ShapeWidget *>(c);
    // An invalid colour from Look means no background check for this row.
    if (back.isValid()) {
        if (shape) {
            QCOMPARE(shape->brushColor(), back);
        } else {
            // A palette colour alone would not be painted; the colour must be filled in as well.
            QVERIFY2(c->autoFillBackground(), "the colour is not painted");
            QCOMPARE(c->palette().color(c->backgroundRole()), back);
        }
    }
    if (fore.isValid()) {
        // NoOutline is transparent (alpha 0), so Black, with full alpha, never compares equal to
        // it.
        if (shape && fore == NoOutline) {
            QCOMPARE(shape->penStyle(), Qt::NoPen);
        } else if (shape) {
            QCOMPARE(shape->penStyle(), Qt::SolidLine);
            QCOMPARE(shape->penColor(), fore);
        } else {
            QCOMPARE(c->palette().color(c->foregroundRole()), fore);
        }
    }
    // isHidden is read, not isVisible, because the window need not be shown here.
    QCOMPARE(!c->isHidden(), visible);

    // Shapes must draw the requested outline and a solid brush.
    if (kind == "circle" || kind == "rectangle") {
        QCOMPARE(shape->shape(), kind == "circle" ? ShapeWidget::Circle : ShapeWidget::Rectangle);
        QCOMPARE(shape->brushStyle(), Qt::SolidPattern);
    } else if (kind == "picture") {
        // The picture must be present and exactly the size of its control.
        const QPixmap picture = static_cast<QLabel *>(c)->pixmap();
        QVERIFY2(!picture.isNull(), "no picture");
        QCOMPARE(picture.size(), c->size());
    } else if (kind == "bar") {
        // Every bar runs from 0 to 1023: AinBar2 at 800 sits about 78% along.
        QCOMPARE(static_cast<QProgressBar *>(c)->minimum(), 0);
        QCOMPARE(static_cast<QProgressBar *>(c)->maximum(), 1023);
    } else if (kind == "check box") {
        // No check box may start checked.
        QVERIFY(!static_cast<QCheckBox *>(c)->isChecked());
    }
}

// Each edit box's object name and the caption its buddy label must show.
void WindowTest::editBoxLabels_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("caption");
    QTest::newRow("PIN") << "PIN" << "PIN-код";
    QTest::newRow("apnapn") << "apnapn" << "APN";
    QTest::newRow("apnusr") << "apnusr" << "User";
    QTest::newRow("apnpwd") << "apnpwd" << "Password";
    QTest::newRow("ip") << "ip" << "IP";
    QTest::newRow("Port") << "Port" << "Port";
    QTest::newRow("telnum") << "telnum" << "Номер";
    QTest::newRow("sms") << "sms" << "Команда";
}

// Each edit box carries its label on the left, 5 pixels from the box, in the
// window's font.
void WindowTest::editBoxLabels()
{
    // Edit boxes whose buddy label does not match the expected caption fail at the text comparison
    // below.
    QFETCH(QString, field);
    QFETCH(QString, caption);
    SimProfile none;
    Bench b(none);
    TKestrelontest &w = b.window();
    auto *edit = w.findChild<QLineEdit *>(field);
    QVERIFY(edit);
    QLabel *label = nullptr;
    // Only direct siblings of the edit box are searched; if several name it as buddy, the last one
    // found is kept.
    for (QLabel *l : edit->parentWidget()->findChildren<QLabel *>(Qt::FindDirectChildrenOnly))
        if (l->buddy() == edit)
            label = l;
    // A label placed beside the box without setBuddy does not count.
    QVERIFY2(label, "the edit box has no label");
    label->ensurePolished();
    QCOMPARE(label->text(), caption);
    // right() is x + width - 1, so +1 gives the first column past the label and +5 the gap: a
    // label at x 20, 40 wide, ends at 59, and the box must start at 65.
    QCOMPARE(label->geometry().right() + 1 + 5, edit->x());
    // The label and the box share one vertical centre.
    QCOMPARE(label->geometry().center().y(), edit->geometry().center().y());
    // The window's font: 11 px and not bold, unlike the 13 px bold boxes.
    QCOMPARE(label->font().pixelSize(), 11);
    QVERIFY(!label->font().bold());
}

// Pairs of overlapping siblings, the one that must be drawn on top first.
void WindowTest::upperControlsStackedOver_data()
{
    QTest::addColumn<QString>("upper");
    QTest::addColumn<QString>("lower");
    QTest::newRow("closed contact 1 over the open one") << "Image1z" << "Image1";
    QTest::newRow("closed contact 2 over the open one") << "Image2z" << "Image2";
    QTest::newRow("closed contact 3 over the open one") << "Image3z" << "Image3";
    QTest::newRow("closed contact 4 over the open one") << "Image4z" << "Image4";
    QTest::newRow("label Вх. 4 over its white band") << "Label13" << "Shape5";
}

void WindowTest::upperControlsStackedOver()
{
    QFETCH(QString, upper);
    QFETCH(QString, lower);
    SimProfile none;
    Bench b(none);
    TKestrelontest &w = b.window();
    QWidget *top = w.findChild<QWidget *>(upper);
    QWidget *bottom = w.findChild<QWidget *>(lower);
    QVERIFY(top && bottom);
    // Stacking order exists only among siblings, so both must share one parent.
    QCOMPARE(top->parentWidget(), bottom->parentWidget());
    // They must actually overlap; otherwise their order would not matter.
    QVERIFY(top->geometry().intersects(bottom->geometry()));
    // Later siblings are drawn over earlier ones.
    const QObjectList siblings = top->parentWidget()->children();
    // children() keeps creation order, and raise() moves a widget to the end; a later index is
    // painted on top.
    QVERIFY(siblings.indexOf(top) > siblings.indexOf(bottom));
}

// The expected Tab order on each page, beginning with the control focused first.
void WindowTest::keyboardOrder_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<QStringList>("order");
    QTest::newRow("Входы и выходы") << int(Inputs)
                                    << QStringList{"DebugMemo", "Program", "WorkBox", "AutoCheckBox", "OutBox", "OutBox2"};
    QTest::newRow("GSM/GPRS") << int(Gsm)
                              << QStringList{"Button1", "Button2", "Button3", "Button4", "Button5", "Button6",
                                             "Button7", "Button8", "Button9", "Button10", "Button11", "Button13",
                                             "GSMMemo", "PIN", "apnapn", "apnusr", "apnpwd", "ip", "Port", "sms",
                                             "telnum"};
}

// From the first control of a page, the Tab key visits the others in order.
void WindowTest::keyboardOrder()
{
    // The page to open and the names focus must visit, in order.
    QFETCH(int, page);
    QFETCH(QStringList, order);
    // Activating the window lets the queued start-up detection run: no unit.
    SimProfile none;
    Bench b(none);
    TKestrelontest &w = b.window();
    // Focus changes and key clicks need an active window; without one focusWidget() can be null.
    QApplication::setActiveWindow(&w);
    QVERIFY(QTest::qWaitForWindowActive(&w));
    // The page is selected by a tab click, the way a user would get there.
    QVERIFY(selectPage(w, Page(page)));
    QWidget *first = w.findChild<QWidget *>(order.first());
    QVERIFY(first);
    // Focus is set on the first control explicitly, so the walk does not depend on where focus
    // lands after the page change.
    first->setFocus();
    QStringList visited{QApplication::focusWidget()->objectName()};
    // Tab is pressed exactly order.size() - 1 times; a wrong control in the chain, or an early
    // wrap back to the start, shows up as a wrong name.
    while (visited.size() < order.size()) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited << QApplication::focusWidget()->objectName();
    }
    // Joined with spaces so a failure prints both sequences side by side.
    QCOMPARE(visited.join(u' '), order.join(u' '));
}

// Title, fixed size, window buttons, centring, font, poll timer, pages and the two memos.
void WindowTest::windowItself()
{
    SimProfile none;
    Bench b(none);
    TKestrelontest &w = b.window();
    QCOMPARE(w.windowTitle(), QStringLiteral("Тест Kestrelon 1.0"));
    // With the minimum and maximum equal to the size, the window cannot be resized.
    QCOMPARE(w.size(), QSize(789, 453));
    QCOMPARE(w.minimumSize(), QSize(789, 453));
    QCOMPARE(w.maximumSize(), QSize(789, 453));
    const Qt::WindowFlags flags = w.windowFlags();
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    QVERIFY(flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(flags.testFlag(Qt::WindowSystemMenuHint));
    // Centred on the screen: the whole window, frame and title bar included.
    const QPoint offCentre = w.frameGeometry().center() - w.screen()->availableGeometry().center();
    QVERIFY2(offCentre.manhattanLength() <= 1,
             qPrintable(QStringLiteral("off centre by %1, %2").arg(offCentre.x()).arg(offCentre.y())));
    w.ensurePolished();
    // The window's font, which every control with the default Look inherits.
    QCOMPARE(w.font().pixelSize(), 11);

    // Timer1 must be findable by its object name and be the same object as the member.
    QCOMPARE(w.findChild<QTimer *>("Timer1"), w.Timer1);
    // 200 ms between polls, the same step that tst_trace moves its virtual clock by on each tick.
    QCOMPARE(w.Timer1->interval(), 200);
    // The timer is not running right after construction.
    QVERIFY(!w.Timer1->isActive());

    // Three pages, in this order, with these tab texts; the first is current at start.
    QCOMPARE(w.PageControl1->count(), 3);
    const std::pair<QWidget *, QString> pages[] = {
        {w.TabSheet1, "Входы и выходы"}, {w.TabSheet2, "GSM/GPRS"}, {w.TabSheet3, "О программе"}};
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(w.PageControl1->widget(i), pages[i].first);
        QCOMPARE(w.PageControl1->tabText(i), pages[i].second);
    }
    QCOMPARE(w.PageControl1->currentWidget(), w.TabSheet1);

    // The debug memo only displays; the GSM memo accepts typing.
    QVERIFY(w.DebugMemo->isReadOnly());
    QVERIFY(!w.GSMMemo->isReadOnly());
    // One block in an empty document: the transcript's empty first line.
    QCOMPARE(w.GSMMemo->blockCount(), 1);
    // The transcript's own empty first line stays; a message of two lines
    // (\r\n from the modem) shows as two lines after it.
    w.LogGsm("%s", "one");
    w.LogGsm("%s", "<a\r\nb");
    // Each message goes on its own line after the empty first one; \r\n makes one break, not two,
    // and '<' stays a literal character.
    QCOMPARE(w.GSMMemo->toPlainText(), QStringLiteral("\none\n<a\nb"));
    // The empty line, "one", "<a" and "b": 4 blocks.
    QCOMPARE(w.GSMMemo->blockCount(), 4);
    // Both memos always show a vertical scroll bar, even when empty.
    QCOMPARE(w.DebugMemo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(w.GSMMemo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
}

// Entering the GSM page stops polling, leaving it does not restart polling, and the about page
// leaves polling as it was.
void WindowTest::pageChange_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<bool>("pollingBefore");
    QTest::addColumn<int>("to");
    QTest::addColumn<bool>("pollingAfter");
    QTest::newRow("to GSM/GPRS: polling stops") << int(Inputs) << true << int(Gsm) << false;
    QTest::newRow("to О программе: polling goes on") << int(Inputs) << true << int(About) << true;
    QTest::newRow("from О программе to GSM/GPRS: polling stops") << int(About) << true << int(Gsm) << false;
    QTest::newRow("back from GSM/GPRS: polling stays stopped") << int(Gsm) << false << int(Inputs) << false;
    QTest::newRow("back from О программе: polling goes on") << int(About) << true << int(Inputs) << true;
}

void WindowTest::pageChange()
{
    QFETCH(int, from);
    QFETCH(bool, pollingBefore);
    QFETCH(int, to);
    QFETCH(bool, pollingAfter);
    SimProfile none;
    Bench b(none);
    TKestrelontest &w = b.window();
    QVERIFY(selectPage(w, Page(from)));
    // WorkBox is checked beforehand so the test can show that a page change leaves it checked.
    w.WorkBox->setChecked(true);
    // The timer is set after reaching the first page, because going to GSM may already have
    // stopped it.
    if (pollingBefore)
        w.Timer1->start();
    else
        w.Timer1->stop();
    QVERIFY(selectPage(w, Page(to)));
    // Whether polling runs after the tab click.
    QCOMPARE(w.Timer1->isActive(), pollingAfter);
    // A page change must not clear WorkBox.
    QVERIFY(w.WorkBox->isChecked());
}

// Escape clicks Старт only on the inputs page, and not while the debug memo holds focus.
void WindowTest::escape_data()
{
    QTest::addColumn<int>("page");
    // An empty focus name puts focus on the window itself.
    QTest::addColumn<QString>("focus"); // empty: the window itself
    QTest::addColumn<bool>("pressed");
    QTest::newRow("Входы и выходы, focus on the window: Старт pressed") << int(Inputs) << "" << true;
    QTest::newRow("Входы и выходы, focus on WorkBox: Старт pressed") << int(Inputs) << "WorkBox" << true;
    QTest::newRow("Входы и выходы, focus on OutBox2: Старт pressed") << int(Inputs) << "OutBox2" << true;
    // With focus on the button itself, Escape still gives exactly one click, not two.
    QTest::newRow("Входы и выходы, focus on Старт: pressed once") << int(Inputs) << "Program" << true;
    QTest::newRow("Входы и выходы, focus in DebugMemo: the memo keeps it") << int(Inputs) << "DebugMemo" << false;
    QTest::newRow("GSM/GPRS, focus on the window: nothing") << int(Gsm) << "" << false;
    QTest::newRow("GSM/GPRS, focus on a step button: nothing") << int(Gsm) << "Button1" << false;
    QTest::newRow("GSM/GPRS, focus in an edit box: nothing") << int(Gsm) << "PIN" << false;
    QTest::newRow("О программе, focus on the window: nothing") << int(About) << "" << false;
}

void WindowTest::escape()
{
    QFETCH(int, page);
    QFETCH(QString, focus);
    QFETCH(bool, pressed);
    // Activating the window lets the queued start-up detection run: no unit.
    SimProfile none;
    Bench b(none);
    TKestrelontest &w = b.window();
    QApplication::setActiveWindow(&w);
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QVERIFY(selectPage(w, Page(page)));
    // An unknown name yields null, which the next line stops on.
    QWidget *target = focus.isEmpty() ? &w : w.findChild<QWidget *>(focus);
    QVERIFY(target);
    target->setFocus();
    // Confirms the focus really landed, so the key goes where the row intends.
    QCOMPARE(QApplication::focusWidget(), target);

    // Counts clicked emissions from the start button, however they are triggered.
    QSignalSpy start(w.Program, &QPushButton::clicked);
    QTest::keyClick(target, Qt::Key_Escape);
    // Exactly one click or none; a double emission fails too.
    QCOMPARE(start.count(), pressed ? 1 : 0);
}

// Which about-page controls open which address, and whether they show a hand cursor.
void WindowTest::aboutClicks_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QStringList>("opened");
    QTest::addColumn<bool>("hand");
    QTest::newRow("top banner opens the web site") << "Image6" << QStringList{WebAddress} << true;
    QTest::newRow("bottom banner opens the web site") << "Image5" << QStringList{WebAddress} << true;
    QTest::newRow("web label opens the web site") << "Label89" << QStringList{WebAddress} << true;
    QTest::newRow("e-mail label starts a message") << "Label90" << QStringList{MailAddress} << true;
    QTest::newRow("telephone numbers do nothing") << "Label117" << QStringList() << false;
    QTest::newRow("fax number does nothing") << "Label118" << QStringList() << false;
    QTest::newRow("Тел does nothing") << "Label119" << QStringList() << false;
    QTest::newRow("Факс does nothing") << "Label120" << QStringList() << false;
    QTest::newRow("notice of rights does nothing") << "Label83" << QStringList() << false;
    QTest::newRow("rights reserved line does nothing") << "Label132" << QStringList() << false;
}

void WindowTest::aboutClicks()
{
    QFETCH(QString, control);
    QFETCH(QStringList, opened);
    QFETCH(bool, hand);
    SimProfile none;
    Bench b(none);
    TKestrelontest &w = b.window();
    QVERIFY(selectPage(w, About));
    auto *c = w.findChild<QWidget *>(control);
    QVERIFY(c);
    // A hand cursor exactly on the controls that open something.
    QCOMPARE(c->cursor().shape() == Qt::PointingHandCursor, hand);
    // QTest clicks at the widget's centre by default.
    QTest::mouseClick(c, Qt::LeftButton);
    // The shell records each open request in order; the list must match exactly, so a second open
    // or an open from a plain label fails.
    QCOMPARE(b.shell.opened, opened);
    // Opening must report no errors.
    QVERIFY(b.shell.errors.isEmpty());
}

// The web label shows the address with its scheme, the e-mail label the
// address the message goes to.
void WindowTest::linkTextsShowTheAddresses()
{
    SimProfile none;
    Bench b(none);
    TKestrelontest &w = b.window();
    // The web label shows the address with its scheme in front.
    QCOMPARE(w.Label89->text(), QStringLiteral("http://") + WebAddress);
    // Putting "mailto:" before the label text and the subject query after it must give
    // MailAddress, so the label shows only the bare address.
    QCOMPARE(QStringLiteral("mailto:") + w.Label90->text() + QStringLiteral("?subject=KestrelonControl"), MailAddress);
}

void WindowTest::linkHover_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("other");
    // A style sheet applied to the link before polishing, giving it a font other than the form's.
    QTest::addColumn<QString>("fontRule"); // given to the link beforehand; empty: the form's
    QTest::newRow("web label") << "Label89" << "Label90" << QString();
    QTest::newRow("e-mail label") << "Label90" << "Label89" << QString();
    // A style-sheet font of bold italic 13 px must survive the hover look.
    QTest::newRow("bold italic e-mail label stays bold italic")
        << "Label90" << "Label89" << QStringLiteral("QLabel { font: bold italic 13px; }");
}

void WindowTest::linkHover()
{
    QFETCH(QString, link);
    QFETCH(QString, other);
    QFETCH(QString, fontRule);
    SimProfile none;
    Bench b(none);
    TKestrelontest &w = b.window();
    QVERIFY(selectPage(w, About));
    auto *label = w.findChild<QLabel *>(link);
    auto *otherLabel = w.findChild<QLabel *>(other);
    QVERIFY(label && otherLabel);
    // Applied before ensurePolished so the base font below reflects it.
    if (!fontRule.isEmpty())
        label->setStyleSheet(fontRule);
    label->ensurePolished();
    // The fonts recorded here are the reference that every later look is checked against.
    const QFont base = label->font();
    const QFont otherBase = otherLabel->font();
    // At rest: HotTracked, not underlined.
    checkLink(label, HotTracked, false, base);
    // A failing QCOMPARE inside checkLink returns only from checkLink, so the test must check for
    // failure itself and stop.
    if (QTest::currentTestFailed())
        return;

    // Twice round: the look does not build up.
    for (int round = 0; round < 2; ++round) {
        enter(label);
        checkLink(label, Blue, true, base);
        // Hovering one link must leave the other untouched.
        checkLink(otherLabel, HotTracked, false, otherBase);
        if (QTest::currentTestFailed())
            return;
        // After Leave the link returns to its rest look.
        leave(label);
        checkLink(label, HotTracked, false, base);
        checkLink(otherLabel, HotTracked, false, otherBase);
        if (QTest::currentTestFailed())
            return;
    }
    // Hovering alone must open nothing.
    QVERIFY(b.shell.opened.isEmpty());
}

// The two labels that show texts coming from the unit.
void WindowTest::unitMarkupShownAsWritten_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("serial number in SerPanel") << "SerPanel";
    QTest::newRow("version in VerLabel") << "VerLabel";
}

// A unit's texts are shown as its bytes say, markup and all: drawn exactly as
// the same label draws them as plain text.
void WindowTest::unitMarkupShownAsWritten()
{
    QFETCH(QString, name);
    // A unit whose serial number and version both contain a markup tag.
    Bench b(profileWith([](SimDeviceProfile &d) {
        d.serial = "1<br>2";
        d.version = "1<br>2";
    }));
    TKestrelontest &w = b.window();
    // Detection is run directly so both labels take the unit's texts.
    w.DetectDevice();
    auto *label = w.findChild<QLabel *>(name);
    QVERIFY(label);
    // The text is held byte for byte, markup included.
    QCOMPARE(label->text(), QStringLiteral("1<br>2"));
    // Rendered as the label is configured now.
    const QImage shown = label->grab().toImage();
    label->setTextFormat(Qt::PlainText);
    // Forcing plain text and rendering again must give an identical image; if the tag were read as
    // markup, the line break would change the picture.
    QCOMPARE(shown, label->grab().toImage());
}

void WindowTest::clippedTextsShownWholeWhenHovered_data()
{
    // The unit's serial number and version, the control under test, the text it must show and
    // whether that text is clipped.
    QTest::addColumn<QByteArray>("serial");
    QTest::addColumn<QByteArray>("version");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("clipped");
    const QByteArray serial = "12345", version = "KST 1.07";
    // The largest 32-bit unsigned value, which these rows expect the panels to show from the
    // replies given in the test.
    const QString extreme = QStringLiteral("4294967295");
    // The system locale's decimal point, so the expected voltage texts hold on any locale.
    const QString point = QLocale::system().decimalPoint();
    const QString extremeVolts = extreme + QStringLiteral(" (~2%1E+28 В)").arg(point + "83");
    // Ten characters of version do not fit in VerLabel's 91 px at 19 px.
    QTest::newRow("10-character version") << serial << QByteArray("KST 1.07.3") << "VerLabel" << "KST 1.07.3" << true;
    // Markup is shown as written and counts its full literal width.
    QTest::newRow("10-character version with markup")
        << serial << QByteArray("<b>WWWW</b") << "VerLabel" << "<b>WWWW</b" << true;
    QTest::newRow("8-character version fits") << serial << version << "VerLabel" << "KST 1.07" << false;
    // A second line does not fit in the single-line label.
    QTest::newRow("version of two lines") << serial << QByteArray("1\n2") << "VerLabel" << "1\n2" << true;
    QTest::newRow("10-digit serial number") << QByteArray("1234567890") << version << "SerPanel" << "1234567890"
                                            << true;
    // The default five-digit serial number fits in SerPanel.
    QTest::newRow("5-digit serial number fits") << serial << version << "SerPanel" << "12345" << false;
    // Counter panels fit even the largest value.
    QTest::newRow("counter 1 at 4294967295 fits") << serial << version << "Panel1" << extreme << false;
    QTest::newRow("counter 4 at 4294967295 fits") << serial << version << "Count4" << extreme << false;
    // The voltage panels, 110 px wide, cannot hold the value together with its voltage.
    QTest::newRow("supply voltage at 4294967295") << serial << version << "VoltagePanel" << extremeVolts << true;
    QTest::newRow("analogue input 2 at 4294967295")
        << serial << version << "AinPanel2" << extreme + QStringLiteral(" (1%1E+08 В)").arg(point + "01") << true;
    QTest::newRow("backup supply at 4294967295") << serial << version << "AkkPanel" << extremeVolts << true;
    QTest::newRow("caption Прошивка fits") << serial << version << "Label6" << QStringLiteral("Прошивка") << false;
    // Its drawn ink is a pixel wider than its advance, yet it must not count as clipped.
    QTest::newRow("caption PIN-код fits, its ink a pixel wider")
        << serial << version << "PINLabel" << QStringLiteral("PIN-код") << false;
    // A word-wrapped caption that fits its height must not count as clipped.
    QTest::newRow("word-wrapped caption fits")
        << serial << version << "Label9" << QStringLiteral("Напряжение питания") << false;
}

void WindowTest::clippedTextsShownWholeWhenHovered()
{
    QFETCH(QByteArray, serial);
    QFETCH(QByteArray, version);
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(bool, clipped);
    // Beside serial number and version, the profile gets fixed replies for two commands, so one
    // work pass fills the panels with the values these rows expect.
    Bench b(profileWith([&](SimDeviceProfile &d) {
        d.serial = serial;
        d.version = version;
        d.replies.insert("DEVICE_TEST,0,0$", "-1,-1,-1,-1,-1,-1,-1,-1,-1\n");
        d.replies.insert("ADD_TEST$", "ADD_TEST=-1,-1");
    }));
    TKestrelontest &w = b.window();
    // The constructor installed it once; a second call changes nothing.
    textfit::showClippedTexts(&w);
    // Detection fills SerPanel and VerLabel, and one work pass fills the counter and voltage
    // panels.
    w.DetectDevice();
    w.ButtonWorkClick(nullptr);
    auto *label = w.findChild<QLabel *>(name);
    QVERIFY(label);
    // The text is checked before its fit, so a row cannot pass on the wrong text.
    QCOMPARE(label->text(), text);
    // textfit's own judgement of clipping must agree with the row.
    QCOMPARE(textfit::clipped(label), clipped);
    // The tooltip textfit would give this label right now.
    const QString tip = textfit::toolTipFor(label);
    if (!clipped) {
        // A text that fits gets no tooltip at all.
        QCOMPARE(tip, QString());
        return;
    }
    // Given as markup, it shows the label's whole text as written.
    QVERIFY(Qt::mightBeRichText(tip));
    QTextDocument shown;
    shown.setHtml(tip);
    // Parsed back to plain text, the tooltip must equal the label's text exactly: "<b>WWWW</b"
    // returns unchanged.
    QCOMPARE(shown.toPlainText(), label->text());

    const QPoint centre = label->rect().center();
    // A synthetic tooltip request at the label's centre, carrying both local and global positions.
    QHelpEvent hover(QEvent::ToolTip, centre, label->mapToGlobal(centre));
    // The event must be handled, not passed on.
    QVERIFY(QCoreApplication::sendEvent(label, &hover));
    // The tooltip shown is the one textfit computes.
    QCOMPARE(QToolTip::text(), tip);
    // Hiding it keeps the tooltip from carrying into the next row.
    QToolTip::hideText();
    // A tooltip of the label's own is left to show itself.
    label->setToolTip(QStringLiteral("own"));
    QCOMPARE(textfit::toolTipFor(label), QString());
}

// Creates the QApplication that widgets need and runs every slot, each data row in turn.
QTEST_MAIN(WindowTest)
#include "tst_window.moc"
