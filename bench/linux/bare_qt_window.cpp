// The toolkit's floor for the start-up benchmark: a bare Qt Widgets window
// with the program's caption, size, buttons, check box and two-line label,
// and nothing else: no X connection of its own, no engine, no icons. Each
// widget has its box before the window shows and nothing measures text
// before then, as in the program (and the side-by-side floor): the first
// text measured loads the fonts, which then come after the map.
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QWidget>

#include "core/ports/layout.h"
#include "core/text/texts.h"

namespace {

int Px(int twips) {
    return varnolt::layout::TwipsToPixels(twips, 96);
}

QRect PxRect(const varnolt::layout::TwipsRect& r) {
    return QRect(Px(r.left), Px(r.top), Px(r.width), Px(r.height));
}

}  // namespace

int main(int argc, char** argv) {
    namespace layout = varnolt::layout;
    namespace texts = varnolt::texts;
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QString::fromUtf8(texts::kCaption));
    window.setFixedSize(Px(layout::kClientWidth), Px(layout::kClientHeight));
    auto* record = new QPushButton(QString::fromUtf8(texts::kRecordButton), &window);
    record->setGeometry(PxRect(layout::kRecordButton));
    auto* load = new QPushButton(QString::fromUtf8(texts::kLoadButton), &window);
    load->setGeometry(PxRect(layout::kLoadButton));
    auto* play = new QPushButton(QString::fromUtf8(texts::kPlayButton), &window);
    play->setGeometry(PxRect(layout::kPlayButton));
    play->setEnabled(false);
    auto* hide = new QCheckBox(QString::fromUtf8(texts::kHideCheck), &window);
    hide->setGeometry(PxRect(layout::kHideCheck));
    hide->setChecked(true);
    auto* label = new QLabel(
        QString::fromUtf8(texts::kEscSentence) + QLatin1Char('\n') + QString::fromUtf8(texts::kNoticeIdle),
        &window);
    label->setWordWrap(true);
    label->setGeometry(PxRect(layout::kLabel));
    window.show();
    return QApplication::exec();
}
