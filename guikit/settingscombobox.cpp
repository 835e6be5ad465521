/*
 * Styles a fixed-size combo box and draws its list rows through a delegate of its own. The two
 * meet in the model and the current index: setIndexEnabled changes an item's flag, which the
 * delegate reads at the next paint to dim the row, and the tick follows the combo's current index.
 * Wheel events are passed on unless the box has focus.
 */
#include "settingscombobox.h"

#include "colourpalette.h"
#include "commongui.h"
#include "kitimage_p.h"
#include "settingscombobox_p.h"

#include <QAbstractItemView>
#include <QPainter>
#include <QStandardItemModel>
#include <QWheelEvent>

using namespace ColourPalette;

namespace GuikitPrivate {

namespace {
constexpr int kItemHeight = 22;
constexpr int kTextIndent = 25;
} // namespace

// The combo is also the delegate's parent and so deletes it, which keeps the plain back pointer
// usable for as long as rows are painted.
SettingsComboDelegate::SettingsComboDelegate(QComboBox* combo)
    : QStyledItemDelegate(combo)
    , combo(combo)
    , tick(loadPixmap(QStringLiteral(":/Tick")))
{
}

QSize SettingsComboDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setHeight(kItemHeight);
    // Widened by the indent that paint puts before the text: a label needing 60 pixels asks for
    // 85.
    size.setWidth(size.width() + kTextIndent);
    return size;
}

void SettingsComboDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The view uses one painter for many rows, so the pen and font set below must not leak into
    // the next one.
    painter->save();
    const QRect row = option.rect;
    // Both the item and the view must be enabled; otherwise the row gets neither a highlight nor
    // full-strength text.
    const bool enabled = (index.flags() & Qt::ItemIsEnabled) && (option.state & QStyle::State_Enabled);
    painter->fillRect(row, Qt::white);
    if (enabled && (option.state & (QStyle::State_Selected | QStyle::State_MouseOver)))
        painter->fillRect(row, kBonesGray);
    if (index.row() == combo->currentIndex() && !tick.isNull()) {
        // The pixmap's size is in device pixels, so it is divided by the ratio before centring. A
        // tick 32 pixels wide at ratio 2 counts as 16 and starts (25 - 16) / 2 = 4 pixels in.
        const QSize logical = tick.size() / tick.devicePixelRatio();
        painter->drawPixmap(row.left() + (kTextIndent - logical.width()) / 2,
                            row.top() + (row.height() - logical.height()) / 2, tick);
    }
    QColor text = kWinterSkyGray;
    if (!enabled)
        text.setAlpha(kDisabledAlpha);
    painter->setPen(text);
    painter->setFont(combo->font());
    // The text keeps clear of the tick column and 4 pixels at the right: a row 200 wide leaves
    // 171, and longer labels are elided to that.
    const QRect textRect = row.adjusted(kTextIndent, 0, -4, 0);
    const QString label = option.fontMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight,
                                                        textRect.width());
    painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, label);
    painter->restore();
}

} // namespace GuikitPrivate

SettingsComboBox::SettingsComboBox(QWidget* parent, int width)
    : QComboBox(parent)
{
    setFixedSize(width, 27);
    setFont(CommonGui::font(CommonGui::Regular12));
    setFocusPolicy(Qt::NoFocus);
    setStyleSheet(QStringLiteral(
        "QComboBox { border: 1px solid %1; border-radius: 4px; padding-left: 8px; color: %2;"
        " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 white, stop:1 #F1F1F1); }"
        "QComboBox:disabled { border: 1px solid %3; color: %4; }"
        "QComboBox::drop-down { border: none; width: 24px; }"
        "QComboBox::down-arrow { image: url(:/Dropdown_Arrow); }"
        "QComboBox::down-arrow:disabled { image: url(:/Dropdown_Arrow_Disabled); }"
        "QComboBox QAbstractItemView { border: 1px solid %1; background: white; outline: none;"
        " selection-background-color: %5; }")
        .arg(toHtmlQString(kWolfGray), toHtmlQString(kWinterSkyGray), toHtmlQString(kWolfGray, kDisabledAlpha),
             toHtmlQString(kWinterSkyGray, kDisabledAlpha), toHtmlQString(kBonesGray)));
    // Set after the style sheet, which would otherwise put Qt's own delegate back.
    setItemDelegate(new GuikitPrivate::SettingsComboDelegate(this));
}

// Does nothing when the model is not a QStandardItemModel or when the index has no item.
void SettingsComboBox::setIndexEnabled(int index, bool enabled)
{
    auto* standard = qobject_cast<QStandardItemModel*>(model());
    if (!standard)
        return;
    QStandardItem* item = standard->item(index);
    if (!item)
        return;
    // Only the enabled bit changes, so the item's other flags survive.
    Qt::ItemFlags flags = item->flags();
    item->setFlags(enabled ? (flags | Qt::ItemIsEnabled) : (flags & ~Qt::ItemIsEnabled));
}

void SettingsComboBox::wheelEvent(QWheelEvent* event)
{
    // Without focus the wheel belongs to the page around the box.
    if (!hasFocus()) {
        // An ignored wheel event is passed on to the parent widget, so the page can scroll.
        event->ignore();
        return;
    }
    QComboBox::wheelEvent(event);
}
