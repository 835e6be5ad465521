#pragma once

#include "customlineedit.h"

// An IPv4 address field, on the shared validator.
class IpAddressEdit : public CustomLineEdit
{
    Q_OBJECT

public:
    explicit IpAddressEdit(QWidget* parent = nullptr);
};
