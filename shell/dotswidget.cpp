/*
 * Keeps a row of dot buttons in step with a device list by position alone: dot 0 stands for device
 * 0, and no dot remembers a device. The added, removed and selected signals all lead to
 * updateDisplay(), which first matches the number of dots to the list and then relights them. A
 * click goes the other way and hands its dot's position to the list.
 */
#include "dotswidget.h"

#include "commongui.h"
#include "devicelist.h"
#include "flatimagebutton.h"
#include "tighthboxlayout.h"

namespace {
constexpr int kDotMargin = 3;
} // namespace

DotsWidget::DotsWidget(DeviceList& list, QFrame* parent)
    : QFrame(parent)
    , dotOff(CommonGui::loadHiDpiPixmap(QStringLiteral(":/Dot_Off")).forDevicePixelRatio(devicePixelRatioF()))
    , dotOn(CommonGui::loadHiDpiPixmap(QStringLiteral(":/Dot_On")).forDevicePixelRatio(devicePixelRatioF()))
    , deviceList(list)
    , layout(new TightHBoxLayout(this))
{
    // Each dot has 3 pixels of room on every side for its focus ring; no spacing between them
    // keeps the dots 6 pixels apart.
    layout->setSpacing(6 - 2 * kDotMargin);
    connect(&deviceList, &DeviceList::deviceListAdded, this, &DotsWidget::onDeviceListChanged);
    connect(&deviceList, &DeviceList::deviceListRemoved, this, &DotsWidget::onDeviceListChanged);
    connect(&deviceList, &DeviceList::deviceListSelected, this, &DotsWidget::onDeviceListChanged);
    // Picks up devices that were listed before the connections existed.
    updateDisplay();
}

void DotsWidget::addDot()
{
    auto* dot = new FlatImageButton(dotOff, this);
    dot->setFocusMargin(kDotMargin);
    // Checked marks the current device's dot for assistive technology; the picture shows it.
    dot->setCheckable(true);
    connect(dot, &FlatImageButton::clicked, this, &DotsWidget::onDotClicked);
    dots.append(dot);
    layout->addWidget(dot);
    checkSingleDot();
}

void DotsWidget::removeDot()
{
    if (!dots.isEmpty()) {
        FlatImageButton* dot = dots.takeFirst();
        // Deletes only the layout item, not the button; index 0 matches takeFirst(), so dots and
        // the layout keep the same order.
        delete layout->takeAt(0);
        dot->hide();
        if (currentDot == dot)
            currentDot = nullptr;
        // Deferred, so the button outlives a removal reached from its own clicked signal.
        dot->deleteLater();
    }
    checkSingleDot();
}

void DotsWidget::checkSingleDot()
{
    const bool single = dots.size() == 1;
    for (FlatImageButton* dot : qAsConst(dots))
        dot->setVisible(!single);
}

void DotsWidget::updateDisplay()
{
    const int count = deviceList.numberOfDevice();
    while (dots.size() < count)
        addDot();
    while (dots.size() > count)
        removeDot();
    // Read once the counts agree, so that the index fits dots. With no devices, removeDot() has
    // already cleared currentDot.
    const int index = deviceList.getCurrentDeviceIndex();
    if (count > 0 && index >= 0) {
        currentDot = dots.at(index);
        updateDots();
    }
}

void DotsWidget::updateDots()
{
    const int count = dots.size();
    for (int i = 0; i < count; ++i) {
        FlatImageButton* dot = dots.at(i);
        dot->setImage(dot == currentDot ? dotOn : dotOff);
        // A click toggles a checkable button, so clicking the lit dot would uncheck it; this sets
        // it back.
        dot->setChecked(dot == currentDot);
        dot->setAccessibleName(tr("Device %1 of %2").arg(i + 1).arg(count));
    }
}

void DotsWidget::onDotClicked()
{
    auto* dot = qobject_cast<FlatImageButton*>(sender());
    const int index = dots.indexOf(dot);
    if (index < 0)
        return;
    currentDot = dot;
    updateDots();
    deviceList.setCurrentDevice(index);
}

void DotsWidget::onDeviceListChanged(VisibleDevice*)
{
    updateDisplay();
}
