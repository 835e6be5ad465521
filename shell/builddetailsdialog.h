#pragma once

#include <QList>

class Family;
class QDialog;
class QWidget;

// The build-details dialog: the shell's own build block, then one tab per family with that
// family's build information. The caller runs it and deletes it.
QDialog* createBuildDetailsDialog(QWidget* parent, const QList<Family*>& families);
