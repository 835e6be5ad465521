/*
 * Places up to two buttons at fixed positions in a 110 by 64 pixel area and passes their clicks on
 * as signals of its own.
 */
#include "footerleftregion.h"

#include "appdefaults.h"
#include "flatimagebutton.h"
#include "secretbutton.h"

FooterLeftRegion::FooterLeftRegion(QFrame* parent) : QFrame(parent)
{
    setFixedSize(110, 64);
    // When this is false the pointer stays null, and addButton() returns null.
    if (AppDefaults::bonjourRequired()) {
        addByIpButton = new FlatImageButton(QStringLiteral(":/Cross"), this);
        addByIpButton->setHoverImage(QStringLiteral(":/Cross_Hover"));
        addByIpButton->setAccessibleName(tr("Add a Device by Address"));
        addByIpButton->move(40, 0);
        connect(addByIpButton, &FlatImageButton::clicked, this, &FooterLeftRegion::addByIpClicked);
    }
    secret = new SecretButton(this);
    // 44 + 20 = 64, flush with the bottom left corner.
    secret->setGeometry(0, 44, 20, 20);
    secret->setAccessibleName(tr("Build Details"));
    connect(secret, &SecretButton::secretClick, this, &FooterLeftRegion::easterEggClicked);
}
