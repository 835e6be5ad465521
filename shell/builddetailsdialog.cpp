#include "builddetailsdialog.h"

#include "buildinfo.h"
#include "family.h"

#include <QCoreApplication>
#include <QDialog>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

QLabel* newTextBlock(QString text)
{
    auto* label = new QLabel;
    QFont font(QStringLiteral("Menlo"));
    // Where Menlo is not installed a fixed-pitch face keeps the tab-aligned columns.
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    label->setFont(font);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

// The width of the block's longest line, tabs expanded as the label draws them.
int widestLine(const QLabel* label)
{
    const QFontMetrics metrics(label->font());
    int widest = 0;
    for (const QString& line : label->text().split(QLatin1Char('\n')))
        widest = qMax(widest, metrics.boundingRect(QRect(0, 0, 100000, 1000), Qt::TextExpandTabs, line).width());
    return widest;
}

} // namespace

QDialog* createBuildDetailsDialog(QWidget* parent, const QList<Family*>& families)
{
    auto* dialog = new QDialog(parent);
    dialog->setWindowFlags(dialog->windowFlags() & ~Qt::WindowContextHelpButtonHint);
    dialog->setWindowTitle(QCoreApplication::translate("BuildDetails", "Build Details"));
    auto* layout = new QVBoxLayout(dialog);
    QLabel* shellBlock = newTextBlock(shellBuildInfo());
    layout->addWidget(shellBlock);
    auto* tabs = new QTabWidget(dialog);
    int widest = widestLine(shellBlock);
    for (Family* family : families) {
        auto* scroll = new QScrollArea;
        QLabel* block = newTextBlock(family->getBuildInfo());
        widest = qMax(widest, widestLine(block));
        scroll->setWidget(block);
        scroll->setWidgetResizable(true);
        tabs->addTab(scroll, family->getName());
    }
    layout->addWidget(tabs);
    dialog->setSizeGripEnabled(true);
    // Wide enough that no line of a block is broken (a long revision would otherwise wrap onto a
    // line of its own), within the screen; at least 480 x 360. The grip does the rest.
    const QMargins margins = layout->contentsMargins();
    const int frames = 2 * tabs->style()->pixelMetric(QStyle::PM_DefaultFrameWidth) + 2 * 4
                       + tabs->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    int width = widest + margins.left() + margins.right() + frames + 2;
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        width = qMin(width, screen->availableGeometry().width() * 9 / 10);
    dialog->resize(dialog->sizeHint().expandedTo(QSize(qMax(480, width), 360)));
    return dialog;
}
