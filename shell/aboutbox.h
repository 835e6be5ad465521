#pragma once

#include <QDialog>
#include <QPixmap>
#include <QString>

// The frameless about box: the product's icon, the application name, the release and the
// copyright year. A click anywhere, or losing the focus, closes it.
class AboutBox : public QDialog
{
    Q_OBJECT

public:
    explicit AboutBox(QWidget* parent);

    void setIcon(const QPixmap& icon);
    void setTitle(const QString& title);
    void setYear(const QString& year);
    void setVersion(const QString& version);

    QPixmap getIcon() const { return icon; }
    QString getTitle() const { return title; }
    QString getVersion() const { return version; }
    QString getYear() const { return year; }

    // Where each part is drawn; the rectangles span the whole width, texts centred in them.
    static QRect titleRect(int width);
    static QRect versionRect(int width);
    static QRect copyrightRect(int width);
    static constexpr int kIconTop = 52;
    static constexpr int kRuleY = 205;
    QString versionText() const;
    QString copyrightText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QPixmap icon;
    QString title;
    QString version;
    QString year;
};
