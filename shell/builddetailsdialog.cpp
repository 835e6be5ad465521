#include "builddetailsdialog.h"

#include "buildinfo.h"
#include "family.h"

#include <QDialog>
#include <QLabel>
#include <QScrollArea>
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

} // namespace

QDialog* createBuildDetailsDialog(QWidget* parent, const QList<Family*>& families)
{
    auto* dialog = new QDialog(parent);
    dialog->setWindowFlags(dialog->windowFlags() & ~Qt::WindowContextHelpButtonHint);
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(newTextBlock(shellBuildInfo()));
    auto* tabs = new QTabWidget(dialog);
    for (Family* family : families) {
        auto* scroll = new QScrollArea;
        scroll->setWidget(newTextBlock(family->getBuildInfo()));
        scroll->setWidgetResizable(true);
        tabs->addTab(scroll, family->getName());
    }
    layout->addWidget(tabs);
    dialog->setSizeGripEnabled(true);
    // Room for the revision column and a few lines of a family's block; the grip does the rest.
    dialog->resize(dialog->sizeHint().expandedTo(QSize(480, 360)));
    return dialog;
}
