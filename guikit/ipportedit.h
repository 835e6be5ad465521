#pragma once

#include "customlineedit.h"

// A network port field (1024 to 49151), on the shared validator.
class IpPortEdit : public CustomLineEdit
{
    Q_OBJECT

public:
    explicit IpPortEdit(QWidget* parent = nullptr);
};
