#pragma once

#include <QPixmap>
#include <QStyledItemDelegate>

class QComboBox;

namespace GuikitPrivate {

// Draws the list items of a SettingsComboBox: 22 px rows, text 25 px in, the selected row on
// the light grey and a tick before the current item.
class SettingsComboDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit SettingsComboDelegate(QComboBox* combo);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    QComboBox* combo;
    QPixmap tick;
};

} // namespace GuikitPrivate
