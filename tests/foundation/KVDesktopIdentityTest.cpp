/*
 * Checks that the application id of each program agrees with the desktop entry and the icon found
 * for it. The id depends on two pieces of global state, the chosen application and the loaded
 * configuration table, so both are set before each lookup. At the end the entries are drawn in a
 * small widget for a screenshot.
 */
#include "foundation/KVDesktopIdentity.h"

#include "KWConfigTable.h"
#include "KWTestSupport.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

// The build tree's desktop entry of an application id, as the desktop reads it.
QMap<QString, QString> desktopEntry(const QString &id)
{
    // A simple reader without regard to groups: lines without "=" are dropped, and a key that
    // occurs twice keeps its last value.
    QMap<QString, QString> values;
    const QString path = QCoreApplication::applicationDirPath() + "/../share/applications/" + id + ".desktop";
    for (const QString &line : QString::fromUtf8(kwtest::readFile(path)).split('\n')) {
        const int equals = line.indexOf('=');
        // Splits at the first "=" only, so a value may contain more of them; a line that starts
        // with "=" has no key and is ignored.
        if (equals > 0)
            values.insert(line.left(equals), line.mid(equals + 1));
    }
    return values;
}

} // namespace

TEST(KVDesktopIdentityTest, EachProgramHasItsIdItsEntryAndItsIcon)
{
    kwtest::TempHome home;
    struct Case
    {
        const char *name;
        SVConfigurationTable::Application app;
        const char *id;
        const char *program;
    };
    const Case cases[] = {
        {"Kavrin Wanderly", SVConfigurationTable::Application::Main, "org.kavrin.wanderly", "kavrin-wanderly"},
        {"Kavrin Wanderly", SVConfigurationTable::Application::Monitor, "org.kavrin.wanderly.monitor",
         "kavrin-wanderly-monitor"},
        {"Kavrin Wanderly", SVConfigurationTable::Application::Uninstaller, "org.kavrin.wanderly.uninstaller",
         "kavrin-wanderly-uninstaller"},
        {"Solvane Wanderly", SVConfigurationTable::Application::Main, "org.solvane.wanderly", "solvane-wanderly"},
        {"Solvane Wanderly", SVConfigurationTable::Application::Monitor, "org.solvane.wanderly.monitor",
         "solvane-wanderly-monitor"},
    };
    for (const Case &c : cases) {
        SVConfigurationTable::setApplication(c.app);
        ASSERT_TRUE(kwtest::useTableWith(home.path(), {{"ApplicationName", c.name}}));
        EXPECT_EQ(KVDesktopIdentity::applicationId(c.app), c.id) << c.name;
        const QMap<QString, QString> entry = desktopEntry(c.id);
        EXPECT_EQ(entry.value("Icon"), c.id);
        // The slash in front makes the whole file name count, so a program whose name merely ends
        // the same way does not pass.
        EXPECT_TRUE(entry.value("Exec").endsWith(QString("/") + c.program)) << c.id;
        const QIcon icon = KVDesktopIdentity::applicationIcon(c.id);
        ASSERT_FALSE(icon.isNull()) << c.id;
        // QIcon does not scale a pixmap up, so a width equal to the request shows that the icon
        // offers that size.
        for (int size : {16, 32, 48, 256})
            EXPECT_EQ(icon.pixmap(size, size).width(), size) << c.id << " at " << size;
    }
    // The loop ends on another application and another table, so both are put back before apply is
    // tested.
    SVConfigurationTable::setApplication(SVConfigurationTable::Application::Main);
    ASSERT_TRUE(kwtest::useTableWith(home.path(), {{"ApplicationName", "Kavrin Wanderly"}}));
    KVDesktopIdentity::apply(SVConfigurationTable::Application::Main);
    EXPECT_EQ(QGuiApplication::desktopFileName(), "org.kavrin.wanderly");
    EXPECT_FALSE(QGuiApplication::windowIcon().isNull());

    // The entries as a desktop's menu shows them: icon, name and comment.
    QWidget menu;
    menu.setObjectName("desktopMenu");
    auto *rows = new QVBoxLayout(&menu);
    for (const Case &c : cases) {
        // Leaves out one of the five cases, so the picture shows four rows.
        if (c.app == SVConfigurationTable::Application::Monitor && QString(c.id).startsWith("org.solvane"))
            continue;
        const QMap<QString, QString> entry = desktopEntry(c.id);
        auto *row = new QHBoxLayout;
        auto *picture = new QLabel;
        picture->setPixmap(KVDesktopIdentity::applicationIcon(c.id).pixmap(48, 48));
        auto *text = new QLabel(QString("<b>%1</b><br>%2")
                                    .arg(entry.value("Name"), entry.value("Comment")));
        row->addWidget(picture);
        row->addWidget(text, 1);
        rows->addLayout(row);
    }
    menu.resize(520, menu.sizeHint().height());
    menu.show();
    EXPECT_FALSE(kwtest::saveScreenshot(&menu, "DesktopMenu").isEmpty());
}
