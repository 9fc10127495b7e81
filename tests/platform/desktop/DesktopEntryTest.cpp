// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/desktop/DesktopEntry.h"

#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace tessil {
namespace {

    // Checks three layers of reading desktop entries: the parser on texts given in place, the
    // index of entries on files written to a scratch folder, and the list of folders derived from
    // environment variables. Tables of cases vary one aspect of an entry, such as its program,
    // desktops or locale, by adding lines to a small fixed text. The index tests use real files
    // because ids, precedence and rereading depend on paths and on changes to the folders. Changes
    // to the environment are tied to a scope, so they do not leak into other tests.
    TEST(DesktopEntryTest, ReadsTheDesktopEntryGroupOnly)
    {
        auto entry = parseDesktopEntry("# comment\n"
                                       "[Desktop Entry]\n"
                                       "Type = Application\n"
                                       "Name=Text\\sEditor\\\\One\\;\n"
                                       "Icon=accessories-text-editor\n"
                                       "StartupWMClass=gedit\n"
                                       "NoDisplay=true\n"
                                       "Hidden=false\n"
                                       "\n"
                                       "[Desktop Action new-window]\n"
                                       "Name=New Window\n"
                                       "Icon=other\n");
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->type, "Application");
        EXPECT_EQ(entry->name, "Text Editor\\One\\;");
        EXPECT_EQ(entry->icon, "accessories-text-editor");
        EXPECT_EQ(entry->startupWMClass, "gedit");
        EXPECT_TRUE(entry->noDisplay);
        EXPECT_FALSE(entry->hidden);

        EXPECT_FALSE(parseDesktopEntry("[Desktop Action x]\nName=x\n"));
        EXPECT_FALSE(parseDesktopEntry(""));
        // A key given twice (which the rules forbid): the last, as the desktop's own menus read it.
        EXPECT_EQ(parseDesktopEntry("[Desktop Entry]\nType=Application\nName=One\nName=Two\n")->name, "Two");
    }

    TEST(DesktopEntryTest, UndoesEscapes)
    {
        auto entry = parseDesktopEntry("[Desktop Entry]\nType=Application\n"
                                       R"(Name=a\sb\nc\td\re\\f\;g)"
                                       "\n");
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->name, "a b\nc\td\re\\f\\;g");
    }

    // The keys are appended to the entry's text as they are, so they need their own line ends. The
    // name becomes part of the test's name and may hold just letters, digits and underscores.
    struct ProgramCase {
        const char* name;
        std::string_view keys;
        bool hidden;
    };

    class InstalledProgramTest : public testing::TestWithParam<ProgramCase> { };

    // An entry whose program is not installed names nothing, as it shows in no menu.
    TEST_P(InstalledProgramTest, HidesEntriesWhoseProgramIsMissing)
    {
        // The fixed part leaves out Type, so that a case can choose it, as ALink does.
        auto entry = parseDesktopEntry("[Desktop Entry]\nName=X\n" + std::string(GetParam().keys));
        ASSERT_TRUE(entry);
        // The one flag covers several reasons: Hidden=true in the file, a program that cannot be
        // found, and a type other than Application.
        EXPECT_EQ(entry->hidden, GetParam().hidden);
    }

    // A bare program name such as "sh" is looked up in PATH, and an absolute one is checked as it
    // stands. Arguments such as "-c true" or "%U" are not part of the program's name. In
    // TryExecMissing the Exec program exists, but the failing TryExec is enough to hide the entry.
    INSTANTIATE_TEST_SUITE_P(Programs, InstalledProgramTest,
        testing::Values(ProgramCase { "NoProgramNamed", "Type=Application\n", false },
            ProgramCase { "ExecInPath", "Type=Application\nExec=sh -c true\n", false },
            ProgramCase { "ExecMissing", "Type=Application\nExec=/nonexistent/tessil-test-program %U\n", true },
            ProgramCase { "TryExecMissing", "Type=Application\nTryExec=tessil-no-such-program\nExec=sh\n", true },
            ProgramCase { "TryExecFound", "Type=Application\nTryExec=sh\nExec=sh\n", false },
            ProgramCase { "HiddenByTheUser", "Type=Application\nHidden=true\n", true },
            ProgramCase { "ALink", "Type=Link\nURL=https://example.org/\n", true }),
        [](const testing::TestParamInfo<ProgramCase>& tested) { return tested.param.name; });

    // The order of the desktops matters: the most specific name comes first, as in { "ubuntu",
    // "GNOME" }. An empty list stands for a desktop that is not known.
    struct DesktopCase {
        const char* name;
        std::string_view keys;
        std::vector<std::string> desktops;
        bool shown;
    };

    class ShowInTest : public testing::TestWithParam<DesktopCase> { };

    TEST_P(ShowInTest, FollowsOnlyShowInAndNotShowIn)
    {
        // The empty second argument is the locale, which plays no part here.
        auto entry = parseDesktopEntry(
            "[Desktop Entry]\nType=Application\nName=X\n" + std::string(GetParam().keys), "", GetParam().desktops);
        ASSERT_TRUE(entry);
        // Kept apart from hidden: an entry meant for another desktop is still parsed and can be
        // used, as the window class tests further down rely on.
        EXPECT_EQ(entry->shownHere, GetParam().shown);
    }

    // The first desktop name found in either list decides. In MostSpecificFirst "ubuntu" is in
    // OnlyShowIn, so NotShowIn=GNOME is not reached. In LaterNameDecides "ubuntu" is in neither
    // list, so "GNOME" settles it. If no name is found, the entry is shown unless it has an
    // OnlyShowIn, which is why NotElsewhere gives true and OnlyElsewhere false.
    INSTANTIATE_TEST_SUITE_P(Desktops, ShowInTest,
        testing::Values(DesktopCase { "NoLists", "", { "GNOME" }, true },
            DesktopCase { "NoDesktopKnown", "OnlyShowIn=KDE;\n", {}, false },
            DesktopCase { "OnlyHere", "OnlyShowIn=GNOME;Unity;\n", { "GNOME" }, true },
            DesktopCase { "OnlyElsewhere", "OnlyShowIn=KDE;\n", { "GNOME" }, false },
            DesktopCase { "NotHere", "NotShowIn=KDE;\n", { "KDE" }, false },
            DesktopCase { "NotElsewhere", "NotShowIn=KDE;\n", { "GNOME" }, true },
            DesktopCase { "MostSpecificFirst", "OnlyShowIn=ubuntu;\nNotShowIn=GNOME;\n", { "ubuntu", "GNOME" }, true },
            DesktopCase { "LaterNameDecides", "OnlyShowIn=GNOME;\n", { "ubuntu", "GNOME" }, true }),
        [](const testing::TestParamInfo<DesktopCase>& tested) { return tested.param.name; });

    // The locale is written as in the environment, language_COUNTRY.ENCODING@modifier, with the
    // parts after the language optional.
    struct LocaleCase {
        const char* name;
        std::string_view locale;
        std::string_view expected;
    };

    class LocalizedNameTest : public testing::TestWithParam<LocaleCase> { };

    TEST_P(LocalizedNameTest, PicksTheClosestLocale)
    {
        // The plain Name comes first and the translations follow from general to specific, so
        // taking the first or the last line would fail some of the cases.
        auto entry = parseDesktopEntry("[Desktop Entry]\n"
                                       "Name=Files\n"
                                       "Name[de]=Dateien\n"
                                       "Name[de_CH]=Dateien CH\n"
                                       "Name[sr@latin]=Datoteke\n"
                                       "Name[sr_RS@latin]=Datoteke RS\n",
            GetParam().locale);
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->name, GetParam().expected);
    }

    // The encoding is ignored: "sr_RS.UTF-8@latin" finds the key sr_RS@latin. Parts that do not
    // match are then dropped: "sr_ME@latin" has no key of its own and falls to sr@latin, "de_AT"
    // falls to de, and "fr_FR" ends at the plain Name.
    INSTANTIATE_TEST_SUITE_P(Locales, LocalizedNameTest,
        testing::Values(LocaleCase { "None", "", "Files" }, LocaleCase { "C", "C.UTF-8", "Files" },
            LocaleCase { "LangOnly", "de", "Dateien" },
            LocaleCase { "CountryWithEncoding", "de_CH.UTF-8", "Dateien CH" },
            LocaleCase { "UnknownCountryFallsToLang", "de_AT.UTF-8", "Dateien" },
            LocaleCase { "CountryAndModifier", "sr_RS.UTF-8@latin", "Datoteke RS" },
            LocaleCase { "ModifierWithoutCountryMatch", "sr_ME@latin", "Datoteke" },
            LocaleCase { "UnknownLanguage", "fr_FR.UTF-8", "Files" }),
        [](const testing::TestParamInfo<LocaleCase>& tested) { return tested.param.name; });

    // Without a locale of its own, the user's languages in their order: LANGUAGE before the locale.
    TEST(LocalizedNameTest, FollowsTheLanguageList)
    {
        // Stays set for the whole test, so the first half shows that LANGUAGE goes before it and
        // the second half that it counts once LANGUAGE is gone.
        ScopedEnvironment all("LC_ALL", "sr_RS.UTF-8@latin");
        const char* text = "[Desktop Entry]\nType=Application\nName=Files\nName[de]=Dateien\nName[sr@latin]=Datoteke\n";
        {
            // There is no French name, so the next language is tried: de_AT has no key of its own
            // but falls to de. This happens before sr gets its turn, so a weaker match on an
            // earlier language is preferred.
            ScopedEnvironment language("LANGUAGE", "fr:de_AT:sr");
            EXPECT_EQ(parseDesktopEntry(text)->name, "Dateien");
        }
        // std::nullopt removes the variable, in case the machine running the test has set it. The
        // locale sr_RS@latin then falls to the key sr@latin.
        ScopedEnvironment language("LANGUAGE", std::nullopt);
        EXPECT_EQ(parseDesktopEntry(text)->name, "Datoteke");
    }

    // Builds small trees of application folders. A new fixture is made for each test, so files
    // from one test do not show up in another.
    class DesktopEntriesTest : public testing::Test {
    protected:
        // Gives a path without creating it, which lets a test name a folder that does not exist.
        std::filesystem::path folder(const char* name) { return m_scratch.path() / name / "applications"; }

        void write(const std::filesystem::path& path, std::string_view text)
        {
            std::filesystem::create_directories(path.parent_path());
            // The stream is a temporary, closed at the end of this statement, so the file is
            // complete before the next line of a test reads it.
            std::ofstream(path, std::ios::binary) << text;
        }

        // The extra text is put after the name and has to bring its own line ends.
        static std::string app(std::string_view name, std::string_view extra = {})
        {
            return "[Desktop Entry]\nType=Application\nName=" + std::string(name) + "\n" + std::string(extra);
        }

        ScratchFolder m_scratch;
    };

    TEST_F(DesktopEntriesTest, IdsComeFromThePathAndTheFirstFolderWins)
    {
        write(folder("home") / "editor.desktop", app("Home Editor"));
        write(folder("system") / "editor.desktop", app("System Editor"));
        write(folder("system") / "kde" / "org.example.Kate.desktop", app("Kate"));
        write(folder("system") / "gone.desktop", app("Gone"));
        write(folder("home") / "gone.desktop", app("Gone", "Hidden=true\n"));
        write(folder("system") / "notes.txt", app("Not a desktop file"));
        // The order of the folders is their precedence, with the user's first. The folder
        // "missing" was never written and must be passed over without spoiling the rest.
        DesktopEntries entries({ folder("home"), folder("missing"), folder("system") }, "");

        std::vector<std::string> ids;
        for (const auto& entry : entries.all())
            ids.push_back(entry.id);
        // The id is the path below the folder with "-" for "/", so kde/org.example.Kate.desktop
        // becomes "kde-org.example.Kate.desktop". The list leaves out notes.txt, lists the editor
        // once and drops the hidden entry. The comparison also fixes the order.
        EXPECT_EQ(ids, (std::vector<std::string> { "editor.desktop", "kde-org.example.Kate.desktop" }));
        EXPECT_EQ(entries.byID("editor.desktop")->name, "Home Editor");
        EXPECT_EQ(
            entries.byID("kde-org.example.Kate.desktop")->path, folder("system") / "kde" / "org.example.Kate.desktop");
        // The user's Hidden copy deletes the system's entry.
        EXPECT_FALSE(entries.byID("gone.desktop"));
        // The ".desktop" suffix is part of the id and is not added for the caller.
        EXPECT_FALSE(entries.byID("editor"));
    }

    TEST_F(DesktopEntriesTest, MatchesWindowClassesIgnoringCase)
    {
        // The file name and the StartupWMClass differ here, so the cases below can match this
        // entry by one or the other.
        write(
            folder("a") / "org.example.TextEditor.desktop", app("Text Editor", "StartupWMClass=example-text-editor\n"));
        write(folder("a") / "firefox-esr.desktop", app("Firefox", "StartupWMClass=Firefox-esr\n"));
        write(folder("a") / "xterm.desktop", app("XTerm"));
        DesktopEntries entries({ folder("a") }, "");

        // A window's class has two parts, the instance and the class, and either may lead to the
        // entry. An empty id stands for no match.
        struct Case {
            std::string_view instance, windowClass, id;
        };
        // "Navigator" matches nothing, so the second part, "firefox-esr", has to find the entry.
        // "XTERM" with an empty class is matched by file name, as that entry sets no
        // StartupWMClass. Two empty parts must find nothing, although xterm.desktop has no class
        // either.
        for (const Case& tested :
            { Case { "example-text-editor", "Example-text-editor", "org.example.TextEditor.desktop" },
                Case { "Navigator", "firefox-esr", "firefox-esr.desktop" }, Case { "xterm", "XTerm", "xterm.desktop" },
                Case { "XTERM", "", "xterm.desktop" },
                Case { "org.example.texteditor", "", "org.example.TextEditor.desktop" },
                Case { "unknown", "Unknown", "" }, Case { "", "", "" } }) {
            SCOPED_TRACE(std::string(tested.instance) + " / " + std::string(tested.windowClass));
            auto entry = entries.byWindowClass(tested.instance, tested.windowClass);
            // An absent entry is turned into an empty id, so that cases with and without a match
            // share one comparison and nothing is read through an empty result.
            EXPECT_EQ(entry ? entry->id : "", tested.id);
        }
    }

    TEST_F(DesktopEntriesTest, PrefersThisDesktopsEntryForAWindowClass)
    {
        // The file names put the KDE entry first. A search that took the first match without
        // regard to the desktop would return it for GNOME as well.
        write(folder("a") / "a-kde-settings.desktop",
            app("System Settings", "StartupWMClass=settings\nOnlyShowIn=KDE;\n"));
        write(
            folder("a") / "b-gnome-settings.desktop", app("Settings", "StartupWMClass=settings\nOnlyShowIn=GNOME;\n"));
        // The temporary index lives until the end of the comparison, so reading the id through the
        // returned entry is valid here.
        EXPECT_EQ(DesktopEntries({ folder("a") }, "", { "GNOME" }).byWindowClass("settings", "")->id,
            "b-gnome-settings.desktop");
        EXPECT_EQ(
            DesktopEntries({ folder("a") }, "", { "KDE" }).byWindowClass("settings", "")->id, "a-kde-settings.desktop");
        // Another desktop's entry still names a window that nothing of this one claims.
        EXPECT_EQ(DesktopEntries({ folder("a") }, "", { "XFCE" }).byWindowClass("settings", "")->id,
            "a-kde-settings.desktop");
    }

    TEST_F(DesktopEntriesTest, ReadsAgainWhenAFolderChanges)
    {
        DesktopEntries entries({ folder("home"), folder("system") }, "");
        // Looks up before either folder exists, so the index has already read its folders once.
        // The same object is used to the end, so the later results have to come from reading
        // again.
        EXPECT_FALSE(entries.byID("late.desktop"));

        // A folder that did not exist yet, then a new subfolder, then a file replaced by renaming.
        write(folder("home") / "late.desktop", app("Late"));
        EXPECT_EQ(entries.byID("late.desktop")->name, "Late");
        write(folder("system") / "sub" / "app.desktop", app("Sub"));
        EXPECT_TRUE(entries.byID("sub-app.desktop"));
        // Adding a file to an existing subfolder does not touch the folder above it, so the index
        // has to notice changes in subfolders as well.
        write(folder("system") / "sub" / "other.desktop", app("Other"));
        EXPECT_TRUE(entries.byID("sub-other.desktop"));
        write(folder("home") / "late.desktop.new", app("Renamed"));
        // Replaces the file in one step under the same name, so the set of ids stays as it was and
        // just the content differs.
        std::filesystem::rename(folder("home") / "late.desktop.new", folder("home") / "late.desktop");
        EXPECT_EQ(entries.byID("late.desktop")->name, "Renamed");
        std::filesystem::remove(folder("home") / "late.desktop");
        // A deleted file has to take its entry with it; the index may not keep the last known one.
        EXPECT_FALSE(entries.byID("late.desktop"));
    }

    TEST(ApplicationFoldersTest, FollowTheXdgVariables)
    {
        ScopedEnvironment home("XDG_DATA_HOME", "/home/u/data");
        {
            // "relative" is dropped because it is not an absolute path, and so is the empty item
            // between the two colons. That leaves /opt/share and /usr/share, in their order and
            // after the user's own folder.
            ScopedEnvironment dirs("XDG_DATA_DIRS", "/opt/share:relative::/usr/share");
            EXPECT_EQ(applicationFolders(),
                (std::vector<std::filesystem::path> {
                    "/home/u/data/applications", "/opt/share/applications", "/usr/share/applications" }));
        }
        // With the variable unset, the two standard folders below /usr take its place, while
        // XDG_DATA_HOME from the start of the test still applies.
        ScopedEnvironment dirs("XDG_DATA_DIRS", std::nullopt);
        EXPECT_EQ(applicationFolders(),
            (std::vector<std::filesystem::path> {
                "/home/u/data/applications", "/usr/local/share/applications", "/usr/share/applications" }));
    }

} // namespace
} // namespace tessil
