/*
 * Reads a settings file line by line and returns its faults as readable messages, or an empty list
 * when it finds none. Line syntax is checked in every section, keys and values only in the section
 * asked for. The loop carries the current section, the keys seen and the last product name;
 * whether the section and the product were there at all is judged after the last line.
 */
#include "settingsfilecheck.h"

#include <QColor>
#include <QFile>
#include <QFileInfo>
#include <QSet>

namespace {

const char* const kSwitches[] = {"force_single_window", "plugin_inside_bundle", "verify_after_write"};
const char* const kPictures[] = {"about_icon", "no_device"};

// A value as the INI reader gives it: surrounding blanks off, one pair of quotes taken away.
QString unquoted(QString value)
{
    value = value.trimmed();
    // The size test keeps a lone quote from counting as both the opening and the closing one.
    if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
        value = value.mid(1, value.size() - 2);
    return value;
}

// A backslash skips the character after it: "a\"b" ends closed, while "a\" stays open because its
// last quote is escaped.
bool quotesClosed(const QString& value)
{
    bool open = false;
    for (int i = 0; i < value.size(); ++i) {
        if (value.at(i) == QLatin1Char('\\'))
            ++i;
        else if (value.at(i) == QLatin1Char('"'))
            open = !open;
    }
    return !open;
}

// An empty value is not in the list, so an empty switch is a fault, whereas an empty colour, year
// or picture is accepted.
bool isSwitch(const QString& value)
{
    static const QStringList known{"0", "1", "true", "false", "yes", "no", "on", "off"};
    return known.contains(value.toLower());
}

} // namespace

QStringList checkSettingsFile(const QString& path, const QString& section)
{
    QStringList faults;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        faults << QStringLiteral("cannot be read: %1").arg(file.errorString());
        return faults;
    }
    const QString folder = QFileInfo(path).absolutePath();
    QString current;
    int sections = 0;
    QSet<QString> seen;
    QString product;
    int number = 0;
    while (!file.atEnd()) {
        // Blank and comment lines count too, so the numbers match those in a text editor.
        ++number;
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        const QString at = QStringLiteral("line %1: ").arg(number);
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            if (!line.endsWith(QLatin1Char(']'))) {
                faults << at + QStringLiteral("a section name without its closing \"]\"");
                continue;
            }
            current = line.mid(1, line.size() - 2).trimmed();
            // The count goes up only when the name matches; testing for exactly 2 reports a repeat
            // once, even if a third follows.
            if (current == section && ++sections == 2)
                faults << at + QStringLiteral("the section [%1] a second time").arg(section);
            continue;
        }
        const int equals = line.indexOf(QLatin1Char('='));
        // The position is 0 for "=x" and -1 for a line with no "=" in it.
        if (equals <= 0) {
            faults << at + (equals == 0 ? QStringLiteral("a value without a key") : QStringLiteral("no \"=\" between key and value"));
            continue;
        }
        if (current != section)
            continue;
        const QString key = line.left(equals).trimmed();
        const QString raw = line.mid(equals + 1);
        // The raw text is kept because the checks for open quotes and for commas need the quotes
        // that unquoted() takes away.
        const QString value = unquoted(raw);
        const QString named = at + QStringLiteral("key \"%1\": ").arg(key);
        if (!quotesClosed(raw.trimmed()))
            faults << named + QStringLiteral("a quote that is not closed");
        if (seen.contains(key))
            faults << named + QStringLiteral("given a second time (the last one counts)");
        seen.insert(key);
        // A later product overwrites an earlier one, so an empty last one is reported as missing
        // at the end.
        if (key == QLatin1String("product"))
            product = value;
        if (key == QLatin1String("accent") && !value.isEmpty() && !QColor::isValidColor(value))
            faults << named + QStringLiteral("\"%1\" is not a colour (#rrggbb)").arg(value);
        if (key == QLatin1String("release_year") && !value.isEmpty()) {
            bool number = false;
            value.toInt(&number);
            if (!number)
                faults << named + QStringLiteral("\"%1\" is not a year").arg(value);
        }
        for (const char* name : kSwitches) {
            if (key == QLatin1String(name) && !isSwitch(value))
                faults << named + QStringLiteral("\"%1\" is neither on (1) nor off (0)").arg(value);
        }
        for (const char* name : kPictures) {
            if (key == QLatin1String(name) && !value.isEmpty() && !QFileInfo(folder + QLatin1Char('/') + value).isFile())
                faults << named + QStringLiteral("no picture file \"%1\" beside the settings").arg(value);
        }
        if (value.contains(QLatin1Char(',')) && !raw.trimmed().startsWith(QLatin1Char('"')))
            faults << named + QStringLiteral("a comma in a value without quotes (it becomes a list)");
    }
    // Without the section no product can have been read, so only the missing section is reported.
    if (sections == 0)
        faults << QStringLiteral("no section [%1]").arg(section);
    else if (product.isEmpty())
        faults << QStringLiteral("no product name (key \"product\" in [%1])").arg(section);
    return faults;
}
