/*
 * Hands the parent to QObject, which deletes the updater along with it.
 */
#include "devicefirmwareupdater.h"

DeviceFirmwareUpdater::DeviceFirmwareUpdater(QObject* parent) : QObject(parent) {}
