/*
 * Attaches the validator from SharedValidators to a newly made port field.
 */
#include "ipportedit.h"

#include "sharedvalidators.h"
#include "unsignedintvalidator.h"

IpPortEdit::IpPortEdit(QWidget* parent)
    : CustomLineEdit(parent)
{
    setValidator(SharedValidators::ipPort());
}
