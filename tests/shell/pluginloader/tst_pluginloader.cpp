/*
 * Checks, against the real window and real shared libraries, how plug-in folders are found, how
 * their libraries are loaded and what the window ends up with. The data-driven cases take a
 * scenario name, turn it into a folder under the fixture root, pass that to getPluginDirectories()
 * and hand the resulting list to loadPlugins(). Families are then read back from the window, and
 * failures from the warnings Qt logs. The remaining cases cover the root folder setting and the
 * notice for a bad installation, whose button must end the event loop.
 */
#include "appdefaults.h"
#include "applicationfonts.h"
#include "badinstalldialog.h"
#include "cardpushbutton.h"
#include "family.h"
#include "pluginloader.h"
#include "pluginpreloader.h"
#include "vidaduredozowindow.h"

#include <QLabel>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <thread>

// Loads the fixture plug-ins from the plug-in roots that the build lays out, one per scenario.
class TestPluginLoader : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void folders_data();
    void folders();
    void loading_data();
    void loading();
    void pluginGetsItsFolder();
    void refusedPluginLeavesNothingBehind();
    void rootFollowsSetting_data();
    void rootFollowsSetting();
    void badInstallCloseEndsTheLoop();

private:
    QString root(const QString& scenario) const { return roots + QLatin1Char('/') + scenario; }
    QString roots;
    // Must live as long as the test object: XDG_CONFIG_HOME points into it for the whole run, and
    // the folder is deleted with it.
    QTemporaryDir config;
};

// Qt Test runs this once before the other cases and skips them if it fails, so a missing fixture
// root gives one clear message.
void TestPluginLoader::initTestCase()
{
    roots = qEnvironmentVariable("FIXTURE_ROOTS");
    QVERIFY2(QDir(roots).exists(), qPrintable("no fixture roots at " + roots));
    // The window keeps its geometry in the user's settings: keep the tests' away from them.
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
}

void TestPluginLoader::folders_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("order-ignores-case") << "order" << QStringList{"Alpha", "beta"};
    QTest::newRow("library-in-root-is-no-folder") << "inroot" << QStringList();
    QTest::newRow("hidden-folder-skipped")
        << "mixed" << QStringList{"a-notplugin", "b-initfails", "c-one"};
    QTest::newRow("absent-root") << "absent" << QStringList();
}

void TestPluginLoader::folders()
{
    QFETCH(QString, scenario);
    QFETCH(QStringList, expected);
    const QStringList folders = getPluginDirectories(root(scenario));
    QStringList names;
    for (const QString& folder : folders) {
        QVERIFY2(QDir::isAbsolutePath(folder), qPrintable(folder));
        // Only the last path component is compared. fileName() is empty for a path ending in a
        // slash, so such a path would fail too.
        names << QFileInfo(folder).fileName();
    }
    QCOMPARE(names, expected);
}

void TestPluginLoader::loading_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<QStringList>("families");
    QTest::addColumn<QStringList>("named"); // libraries named on standard error, from the root
    QTest::newRow("one-family") << "one" << QStringList{"One"} << QStringList();
    QTest::newRow("initialise-fails") << "initfails" << QStringList()
                                      << QStringList{"Fixture/libfixture_initfails.so"};
    QTest::newRow("not-a-qt-plugin") << "notplugin" << QStringList()
                                     << QStringList{"Fixture/libfixture_notaplugin.so"};
    QTest::newRow("cannot-be-loaded") << "unloadable" << QStringList() << QStringList{"Fixture/libgarbage.so"};
    QTest::newRow("library-in-root") << "inroot" << QStringList() << QStringList();
    QTest::newRow("folder-order") << "order" << QStringList{"Alpha", "beta"} << QStringList();
    // Offering no family is not a failure: the plug-in initialises, so nothing is added and no
    // warning is expected.
    QTest::newRow("plugin-without-family") << "nofamily" << QStringList() << QStringList();
    // The two failing folders sort before the good one, so "One" appears only if loading carries
    // on after each failure.
    QTest::newRow("every-file-tried")
        << "mixed" << QStringList{"One"}
        << QStringList{"a-notplugin/libfixture_notaplugin.so", "b-initfails/libfixture_initfails.so"};
    QTest::newRow("absent-root") << "absent" << QStringList() << QStringList();
}

namespace {
// Global because a Qt message handler is a plain function and cannot carry a pointer to the test.
QStringList s_warnings;
void keepWarning(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtWarningMsg)
        s_warnings << message;
}
} // namespace

void TestPluginLoader::loading()
{
    QFETCH(QString, scenario);
    QFETCH(QStringList, families);
    QFETCH(QStringList, named);

    // As the program starts: the faces and the libraries are loaded on threads of their own while
    // the window is built.
    const QStringList folders = getPluginDirectories(root(scenario));
    // Nothing between here and join() may return early, as a failing QVERIFY would: destroying a
    // std::thread that is still joinable terminates the program.
    std::thread fonts(&ApplicationFonts::add);
    PluginPreloader preloader(folders);
    auto window = std::make_unique<VidadUredozoWindow>();
    preloader.wait();
    // The list outlives a data row, so warnings from the previous row have to go first.
    s_warnings.clear();
    const QtMessageHandler before = qInstallMessageHandler(keepWarning);
    const int added = loadPlugins(window.get(), folders);
    qInstallMessageHandler(before);
    fonts.join();
    QStringList names;
    for (Family* family : window->getFamilies())
        names << family->getName();
    QCOMPARE(names, families);
    // The returned count has to agree with the families the window lists: 1 for "one", 0 for
    // "initfails".
    QCOMPARE(added, families.size());

    const QString prefix = QStringLiteral("Plug-in ") + root(scenario) + QLatin1Char('/');
    QStringList reported;
    for (const QString& warning : qAsConst(s_warnings)) {
        // For "<root>/initfails", the warning "Plug-in
        // <root>/initfails/Fixture/libfixture_initfails.so was not loaded: ..." is cut down to
        // "Fixture/libfixture_initfails.so". The searched text is 17 characters long, so a reason
        // exists only if the message goes on past end + 17. A warning of another form fails the
        // row.
        const int end = warning.indexOf(QLatin1String(" was not loaded: "));
        QVERIFY2(warning.startsWith(prefix) && end > 0, qPrintable(warning));
        QVERIFY2(end + 17 < warning.size(), "no reason given");
        reported << warning.mid(prefix.size(), end - prefix.size());
    }
    QCOMPARE(reported, named);
}

// The fixture's family name is fixed when it is built, but its build info is the name of the
// folder passed to initialise(), so this shows what the loader really handed over.
void TestPluginLoader::pluginGetsItsFolder()
{
    VidadUredozoWindow window;
    loadPlugins(&window, getPluginDirectories(root("order")));
    // Checked first because at() must not be called with an index out of range.
    QCOMPARE(window.getFamilies().size(), 2);
    QCOMPARE(window.getFamilies().at(0)->getBuildInfo(), QStringLiteral("Alpha"));
    QCOMPARE(window.getFamilies().at(1)->getBuildInfo(), QStringLiteral("beta"));
}

void TestPluginLoader::refusedPluginLeavesNothingBehind()
{
    // The refused plug-in made a family parented to the window before saying no. The window must
    // neither list it nor ask it anything, and tearing the window down must not run code of an
    // unloaded library (the sanitizer would catch it).
    auto window = std::make_unique<VidadUredozoWindow>();
    loadPlugins(window.get(), getPluginDirectories(root("initfails")));
    QVERIFY(window->getFamilies().isEmpty());
    window->show();
    QTRY_VERIFY(window->isStarted());
    // The leftover, never added. Counted by class name: the plug-in has its own copy of Family's
    // meta-object, so a cast by type would not see it.
    int leftovers = 0;
    for (QObject* child : window->children())
        leftovers += child->inherits("Family") ? 1 : 0;
    QCOMPARE(leftovers, 1);
    // Destroys the window, and the leftover family with it, while still inside this case.
    window.reset();
}

void TestPluginLoader::rootFollowsSetting_data()
{
    QTest::addColumn<bool>("insideBundle");
    QTest::addColumn<QString>("expected");
    QTest::newRow("inside-bundle")
        << true << QCoreApplication::applicationDirPath() + "/../PlugIns/VidadUredozo";
    QTest::newRow("system-wide") << false << "/usr/lib/orvandella-design/Generic/VidadUredozo/PlugIns";
}

void TestPluginLoader::rootFollowsSetting()
{
    QFETCH(bool, insideBundle);
    QFETCH(QString, expected);
    const bool before = AppDefaults::s_pluginIsInsideBundle;
    AppDefaults::s_pluginIsInsideBundle = insideBundle;
    const QString folder = pluginRootFolder();
    // Restored before the comparison, since a failing QCOMPARE returns at once and would leave the
    // changed setting to later cases.
    AppDefaults::s_pluginIsInsideBundle = before;
    QCOMPARE(folder, expected);
}

void TestPluginLoader::badInstallCloseEndsTheLoop()
{
    VidadUredozoWindow window;
    QCOMPARE(loadPlugins(&window, getPluginDirectories(root("absent"))), 0);
    auto* notice = new BadInstallDialog(&window, QStringLiteral("Bad Install"),
                                        QStringLiteral("Your software installation has become "
                                                       "corrupted and is missing some components."),
                                        QStringLiteral("Close"));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(notice->isVisible());
    QCOMPARE(notice->titleLabel()->text(), QStringLiteral("Bad Install"));
    QVERIFY(notice->messageLabel()->text().startsWith("Your software installation"));
    QVERIFY(notice->closeButton()->isVisible());
    QCOMPARE(notice->closeButton()->text(), QStringLiteral("Close"));

    bool clicked = false;
    // Queued so that the click arrives once exec() is running; a quit() before that would have no
    // effect. The captured locals stay valid because exec() blocks in this function.
    QTimer::singleShot(0, notice, [&] {
        clicked = true;
        QTest::mouseClick(notice->closeButton(), Qt::LeftButton);
    });
    QTimer guard;
    guard.setSingleShot(true);
    // If the button does not end the loop, this does after 10 seconds, and the exit code 99 fails
    // the comparison with 0 instead of hanging the run.
    connect(&guard, &QTimer::timeout, qApp, [] { QCoreApplication::exit(99); });
    guard.start(10000);
    QCOMPARE(QCoreApplication::exec(), 0); // quit(), not the guard
    // An exit code of 0 alone could also come from a loop that ended before the click.
    QVERIFY(clicked);
}

QTEST_MAIN(TestPluginLoader)
#include "tst_pluginloader.moc"
