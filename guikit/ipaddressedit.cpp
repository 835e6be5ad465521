/*
 * Attaches the validator from SharedValidators to a newly made address field.
 */
#include "ipaddressedit.h"

#include "sharedvalidators.h"
#include "ipaddressvalidator.h"

IpAddressEdit::IpAddressEdit(QWidget* parent)
    : CustomLineEdit(parent)
{
    setValidator(SharedValidators::ipAddressEdit());
}
