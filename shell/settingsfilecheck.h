#pragma once

#include <QString>
#include <QStringList>

// What is wrong with a product's settings file, one line of text per fault, each naming the file's
// line or key: a line the INI reader cannot take (no "=", an unclosed quote, a section never
// closed), the product's section missing or twice, a key given twice, no product name, a
// colour, switch or year that does not read as one, a picture file named that is not there.
// Empty when nothing is wrong. Reads the file once, as it is; changes nothing.
QStringList checkSettingsFile(const QString& path, const QString& section);
