#pragma once

#include <QVBoxLayout>

// A QVBoxLayout without spacing or margins.
class TightVBoxLayout : public QVBoxLayout
{
    Q_OBJECT

public:
    TightVBoxLayout();
    explicit TightVBoxLayout(QWidget* parent);
};
